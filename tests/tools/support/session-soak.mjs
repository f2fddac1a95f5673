// One long-lived launcher backend (a torva-invoke session, the launcher's own dispatcher, handlers
// and worker pool) put through the same round of what a player's launcher does, again and again:
// install, verify, log in, play, a game that fails at start, update by range, repair, installs
// that fail every way a real host, disk and unpacker make them fail, and uninstall. After each
// round the process is read from /proc: its open descriptors, its threads, its child processes,
// the processes it left behind elsewhere and its resident memory. Whatever a round forgets to give
// back shows as a count that grows.
//
// The session's home is a small tmpfs of its own (a private mount namespace, gone with the
// process), so a build too big for the disk and a disk that fills under the unpacker are real.
// The unpacker is reached through a stand-in first on the search path that stops itself while
// asked to, so the soak can kill it, or fill the disk under it, at a known point of the install.
//
//   node tests/tools/support/session-soak.mjs --bin-dir build/bin [--rounds 200] [--minutes M]
//        [--sanitized] [--zip build/devserver/torva_dev_mac.zip] [--trace]
// prints one line per round and the figures the bench reports (--trace: every answer checked).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statfsSync,
  unlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';

import {
  DEMO_PASSWORD,
  DEMO_USER,
  DEV_CONTROL_HEADERS,
  startDevServer,
} from '../../../tools/devserver/server.mjs';

export const ROOT = resolve(new URL('../../..', import.meta.url).pathname);

// Room for two small builds and their downloads, far too little for the large build (64 MiB).
const HOME_DISK_MIB = 32;
// What the sanitizers are told in every run: a leak at exit and any undefined behaviour end the
// process with a report on standard error, as in the native tests under them.
const SANITIZER_ENV = {
  ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1',
  UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
};
// Hang guards only: how long a command, a change the soak waits for, and the session's exit
// (a sanitized one scans its heap for leaks first) may take before the run is called stuck.
const COMMAND_LIMIT_MS = 120_000;
const SETTLE_LIMIT_MS = 30_000;
const EXIT_LIMIT_MS = 120_000;

// The /proc/PID/stat state of a process, or null once it is gone.
function processState(pid) {
  const stat = readOr(`/proc/${pid}/stat`, null);
  return stat === null ? null : stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
}

function readOr(path, fallback) {
  try {
    return readFileSync(path, 'latin1');
  } catch {
    return fallback;
  }
}

function commandLine(pid) {
  return readOr(`/proc/${pid}/cmdline`, '').split('\0').filter(Boolean);
}

// The children of every thread of `pid`: a child belongs to the thread that started it, and the
// backend starts them from its workers.
function childrenOf(pid) {
  const children = new Set();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    for (const child of readOr(`/proc/${pid}/task/${task}/children`, '').split(/\s+/)) {
      if (child) children.add(Number(child));
    }
  }
  return [...children].sort((a, b) => a - b);
}

// Every process other than `pid` and its children whose environment holds `marker`: what the
// session started that went on without it (a stream drainer, an orphaned game or unpacker).
function strayProcesses(pid, marker, children) {
  const strays = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const other = Number(name);
    if (other === pid || children.includes(other)) continue;
    const environment = readOr(`/proc/${name}/environ`, null);
    if (environment !== null && environment.split('\0').includes(marker)) strays.push(other);
  }
  return strays;
}

// What the descriptors of `pid` point at, for a report that says which kind leaked.
function descriptorTargets(pid) {
  const targets = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      targets.push(`${fd} -> ${readlinkSync(`/proc/${pid}/fd/${fd}`)}`);
    } catch {
      // closed between the listing and the look
    }
  }
  return targets;
}

// The figures one look at the session gives.
export function sessionFigures(pid, marker) {
  const children = childrenOf(pid);
  const rss = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'latin1'));
  return {
    fds: readdirSync(`/proc/${pid}/fd`).length,
    threads: readdirSync(`/proc/${pid}/task`).length,
    children,
    strays: strayProcesses(pid, marker, children),
    rssKiB: rss ? Number(rss[1]) : null,
  };
}

// The part of the figures that must come back exactly after every round.
export const counts = ({ fds, threads, children, strays }) => ({
  fds,
  threads,
  children: children.length,
  strays: strays.length,
});
const sameCounts = (a, b) => JSON.stringify(counts(a)) === JSON.stringify(counts(b));

// Whether this machine lets us give a process a tmpfs of its own (root, mount namespaces).
export function privateTmpfsRefusal() {
  const probe = mkdtempSync(join(tmpdir(), 'torva-soak-probe-'));
  try {
    const run = spawnSync(
      'unshare',
      [
        '--mount',
        '--propagation',
        'private',
        'sh',
        '-c',
        'mount -t tmpfs -o size=1m tmpfs "$0"',
        probe,
      ],
      {
        encoding: 'utf8',
      },
    );
    if (run.error) return `unshare cannot run: ${run.error.message}`;
    return run.status === 0
      ? null
      : `a private tmpfs cannot be mounted here: ${(run.stderr || `status ${run.status}`).trim()}`;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}

// The session's output read line by line: events kept in order, the answer to the one command
// running handed to whoever sent it.
class Session {
  constructor(child, home) {
    this.child = child;
    this.pid = child.pid;
    this.home = home;
    this.events = [];
    this.stderr = '';
    this.waiters = new Set();
    this.answer = null;
    this.exited = new Promise((done) =>
      child.once('exit', (code, signal) => done({ code, signal })),
    );
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      this.stderr += text;
    });
    createInterface({ input: child.stdout }).on('line', (line) => this.#read(line));
    this.exited.then((end) => {
      const waiting = [...this.waiters, ...(this.answer ? [this.answer] : [])];
      for (const waiter of waiting)
        waiter.fail(new Error(`the session ended (${JSON.stringify(end)}): ${this.stderr.trim()}`));
    });
  }

  #read(line) {
    let parsed;
    try {
      parsed = JSON.parse(line);
    } catch {
      parsed = { unreadable: line };
    }
    if (parsed.event !== undefined) {
      this.events.push(parsed);
      for (const waiter of this.waiters) waiter.check();
    } else if (parsed.open === undefined && this.answer) {
      const { done } = this.answer;
      this.answer = null;
      done(parsed);
    }
  }

  // The session's own answer ({ok} or {error}) to one command line.
  send(command, args = {}) {
    if (this.answer) throw new Error(`${command} sent while another command runs`);
    return new Promise((done, fail) => {
      const timer = setTimeout(
        () => fail(new Error(`${command} had no answer within ${COMMAND_LIMIT_MS} ms`)),
        COMMAND_LIMIT_MS,
      );
      this.answer = {
        done: (answer) => {
          clearTimeout(timer);
          done(answer);
        },
        fail: (e) => {
          clearTimeout(timer);
          fail(e);
        },
      };
      this.child.stdin.write(`${command} ${JSON.stringify(args)}\n`);
    });
  }

  // The first event from index `from` on that `matches`.
  eventFrom(from, matches, what) {
    return new Promise((done, fail) => {
      const waiter = {
        check: () => {
          const found = this.events.slice(from).find(matches);
          if (!found) return;
          this.waiters.delete(waiter);
          clearTimeout(timer);
          done(found);
        },
        fail: (e) => {
          clearTimeout(timer);
          fail(e);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        fail(new Error(`no ${what} within ${SETTLE_LIMIT_MS} ms`));
      }, SETTLE_LIMIT_MS);
      this.waiters.add(waiter);
      waiter.check();
    });
  }

  // Ends the session as the launcher ends: no more commands, then its own exit.
  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), EXIT_LIMIT_MS);
    const end = await this.exited;
    clearTimeout(timer);
    return { ...end, stderr: this.stderr };
  }
}

// Waits for `found` to give something, looking every few milliseconds; a hang guard, not a timing.
async function poll(found, what) {
  const deadline = Date.now() + SETTLE_LIMIT_MS;
  for (;;) {
    const value = found();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${SETTLE_LIMIT_MS} ms`);
    await sleep(5);
  }
}

// Set by the caller who wants every answer the soak checks written to standard error.
let traceAnswers = false;

function expectAnswer(step, answer, check) {
  if (traceAnswers) process.stderr.write(`  ${step}: ${JSON.stringify(answer)}\n`);
  if (!check(answer)) throw new Error(`${step}: unexpected answer ${JSON.stringify(answer)}`);
  return answer;
}

// A whole-archive install of `manifest`: without its file list, so the unpacker runs even with
// another build installed.
function wholeArchive(manifest, changes = {}) {
  const copy = structuredClone(manifest);
  // Released anew after everything the dev backend serves, as a rolled-back build is, so the
  // launcher takes it as an update and fails where each step means it to.
  copy.releasedAt = '2027-01-01T00:00:00Z';
  delete copy.client.mac.files;
  Object.assign(copy.client.mac, changes);
  return copy;
}

// A loopback port nobody listens on just now.
function closedPort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// The manifests the soak installs from, each made by the dev backend as it would offer it.
async function releaseManifests(dev) {
  const offer = async (build) => {
    const res = await fetch(`${dev.base}/__dev/release`, {
      method: 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: JSON.stringify({ build }),
    });
    if (!res.ok)
      throw new Error(
        `the dev backend would not offer build ${build}: ${res.status} ${await res.text()}`,
      );
    return res.json();
  };
  const large = await offer('large');
  const second = await offer(2);
  const first = await offer(1);
  return { first, second, large };
}

// Starts one session against `dev` with its home on a tmpfs of its own.
async function openSession({ binDir, dev, work, sanitized, marker }) {
  const home = join(work, 'home');
  const control = join(work, 'control');
  const wrappers = join(work, 'bin');
  for (const dir of [home, control, wrappers]) mkdirSync(dir, { recursive: true });
  const hold = join(control, 'hold-unpacker');
  // The launcher looks for its unpacker on the search path (build folders have no libexec).
  writeFileSync(
    join(wrappers, 'ditto'),
    [
      '#!/bin/sh',
      '# The real unpacker, stopped first while the soak asks it to hold.',
      `if [ -e '${hold}' ]; then kill -STOP $$; fi`,
      `exec '${join(binDir, 'ditto')}' "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(join(wrappers, 'ditto'), 0o755);
  const env = {
    PATH: `${wrappers}:${process.env.PATH}`,
    HOME: home,
    LANG: 'C.UTF-8',
    TORVA_SOAK: marker.slice('TORVA_SOAK='.length),
    ...(sanitized ? SANITIZER_ENV : {}),
  };
  // The mount is made in the session's own mount namespace and goes with it; the session is
  // the very process spawned here (unshare and sh exec into it), so its pid is child.pid.
  const child = spawn(
    'unshare',
    [
      '--mount',
      '--propagation',
      'private',
      'sh',
      '-c',
      'mount -t tmpfs -o size="$1",mode=0700 tmpfs "$2" && shift 2 && exec "$@"',
      'sh',
      `${HOME_DISK_MIB}m`,
      home,
      join(binDir, 'torva-invoke'),
      '--account-url',
      dev.accountUrl,
      // A refused connection is tried again five times; waits of a few milliseconds keep the
      // retries in every round without the minutes the player's patience would cost.
      '--retry-unit-ms',
      '1',
    ],
    { env, stdio: ['pipe', 'pipe', 'pipe'] },
  );
  const session = new Session(child, home);
  session.hold = hold;
  session.marker = marker;
  // Seen from here through the session's own root: the tmpfs exists only in its namespace.
  session.disk = `/proc/${child.pid}/root${home}`;
  const answer = await session.send('current_platform_cmd');
  expectAnswer('current_platform_cmd', answer, (a) => a.ok === 'mac');
  // mountinfo: the fifth field is the mount point, the file system type follows " - ".
  const tmpfsAt = (pid) =>
    readOr(`/proc/${pid}/mountinfo`, '')
      .split('\n')
      .some((line) => line.split(' ')[4] === home && line.includes(' - tmpfs '));
  if (!tmpfsAt(child.pid) || tmpfsAt('self'))
    throw new Error(`the session's home ${home} is not a tmpfs of its own`);
  return session;
}

// Starts an install and waits for its unpacker to hold, stopped; the install's answer to come.
async function installWithHeldUnpacker(session, manifest, manifestUrl) {
  writeFileSync(session.hold, '');
  let answered;
  try {
    answered = session.send('download_and_install', { manifest, manifestUrl });
    answered.catch(() => {});
    const unpacker = await poll(
      () =>
        childrenOf(session.pid).find(
          (pid) =>
            processState(pid) === 'T' && commandLine(pid).some((arg) => arg.endsWith('/ditto')),
        ),
      'held unpacker',
    );
    return { unpacker, answered };
  } finally {
    unlinkSync(session.hold);
  }
}

// Fills the session's disk to the last block.
function fillDisk(session) {
  const filler = join(session.disk, 'filler');
  const { bavail, bsize } = statfsSync(session.disk);
  execFileSync('fallocate', ['-l', String(bavail * bsize), filler]);
  return filler;
}

// One round; throws when a step does not end as it must.
async function playRound(session, { dev, manifests }) {
  const { first, second, large, closedPort: refusing } = manifests;
  const url = dev.manifestUrl;
  const install = (manifest) =>
    session.send('download_and_install', { manifest, manifestUrl: url });
  const installed = (version) => (a) => a.ok?.installedVersion === version;
  const whole = (a) => a.ok && a.ok.checked > 0 && a.ok.damaged === 0 && a.ok.missing === 0;

  const fresh = expectAnswer('install', await install(first), installed(first.latestVersion));
  expectAnswer('verify_install', await session.send('verify_install'), whole);
  expectAnswer(
    'open_install_folder',
    await session.send('open_install_folder'),
    (a) => a.ok === null,
  );
  expectAnswer(
    'auth_login with a wrong password',
    await session.send('auth_login', { username: DEMO_USER, password: `${DEMO_PASSWORD}-not` }),
    (a) => a.error === 'auth: invalid_credentials',
  );
  expectAnswer(
    'auth_login',
    await session.send('auth_login', { username: DEMO_USER, password: DEMO_PASSWORD }),
    (a) => a.ok === DEMO_USER,
  );
  expectAnswer('auth_status', await session.send('auth_status'), (a) => a.ok === DEMO_USER);

  // The game runs past the launch watch, then the player ends it; its end reaches the backend.
  const launched = session.events.length;
  expectAnswer('launch_game', await session.send('launch_game'), (a) => a.ok === null);
  await session.eventFrom(
    launched,
    (e) => e.event === 'game-state' && e.payload.running === 1,
    'game-state running 1',
  );
  const game = childrenOf(session.pid).find((pid) =>
    commandLine(pid).some((arg) => arg.includes('Torva.app/Contents/MacOS/')),
  );
  if (!game) throw new Error('launch_game: the game is not running');
  if (traceAnswers)
    process.stderr.write(
      `  while the game runs: ${JSON.stringify(sessionFigures(session.pid, session.marker))}\n`,
    );
  const ended = session.events.length;
  process.kill(game, 'SIGTERM');
  await session.eventFrom(
    ended,
    (e) => e.event === 'game-state' && e.payload.running === 0,
    'game-state running 0',
  );

  // A game that gives up at once, with a word on its error stream; the update below fetches the
  // real program again, as it no longer is the file the install placed.
  const program = join(
    `/proc/${session.pid}/root${fresh.ok.installPath}`,
    'Torva.app/Contents/MacOS/Torva',
  );
  writeFileSync(program, '#!/bin/sh\necho "no display for the soak" >&2\nexit 3\n');
  expectAnswer(
    'launch_game of a game that fails at start',
    await session.send('launch_game'),
    (a) => a.error === 'launch: exited early (status=Some(3)): no display for the soak',
  );

  const updated = expectAnswer(
    'update by range',
    await install(second),
    installed(second.latestVersion),
  );

  // A file of the installed build damaged behind the launcher's back, found and fetched again.
  const damaged = join(
    `/proc/${session.pid}/root${updated.ok.installPath}`,
    'Torva.app/Contents/Info.plist',
  );
  writeFileSync(damaged, 'damaged');
  expectAnswer(
    'verify_install of a damaged build',
    await session.send('verify_install'),
    (a) => a.ok?.damaged === 1 && a.ok.missing === 0,
  );
  expectAnswer(
    'repair',
    await session.send('download_and_install', {
      manifest: second,
      manifestUrl: url,
      repair: true,
    }),
    installed(second.latestVersion),
  );
  expectAnswer('verify_install after the repair', await session.send('verify_install'), whole);

  const flipped = `${first.client.mac.sha256[0] === '0' ? '1' : '0'}${first.client.mac.sha256.slice(1)}`;
  expectAnswer(
    'install with a wrong digest',
    await install(wholeArchive(first, { sha256: flipped })),
    (a) => /^integrity: expected sha256 /.test(a.error),
  );
  expectAnswer(
    'install of a download the host does not have',
    await install(wholeArchive(first, { downloadUrl: `${dev.base}/builds/gone.zip` })),
    (a) => /^http: HTTP status client error \(404 /.test(a.error),
  );
  expectAnswer(
    'install from a host that refuses the connection',
    await install(wholeArchive(first, { downloadUrl: `http://127.0.0.1:${refusing}/torva.zip` })),
    (a) => /^http: Couldn't connect to server/.test(a.error),
  );
  expectAnswer('install too big for the disk', await install(large), (a) =>
    /not enough free space/.test(a.error),
  );

  // The disk fills between the free-space check and the unpacking.
  {
    const { unpacker, answered } = await installWithHeldUnpacker(session, wholeArchive(first), url);
    const filler = fillDisk(session);
    try {
      process.kill(unpacker, 'SIGCONT');
      expectAnswer('install onto a disk that fills', await answered, (a) =>
        /^install: extraction failed \(exit Some\(\d+\)\)/.test(a.error),
      );
    } finally {
      unlinkSync(filler);
    }
  }
  {
    const { unpacker, answered } = await installWithHeldUnpacker(session, wholeArchive(first), url);
    process.kill(unpacker, 'SIGKILL');
    expectAnswer('install whose unpacker is killed', await answered, (a) =>
      /^install: extraction failed \(exit None\)/.test(a.error),
    );
  }

  // None of the failures touched the build installed before them.
  expectAnswer('verify_install after the failures', await session.send('verify_install'), whole);
  expectAnswer('uninstall_game', await session.send('uninstall_game'), (a) => a.ok === null);
  expectAnswer(
    'read_install_state',
    await session.send('read_install_state'),
    (a) => a.ok === null,
  );
}

// Looks at the session until its counts are `want`'s, or, for the baseline, until three looks
// in a row agree with nothing running; the last look when that does not come within the guard.
async function settledFigures(session, marker, want) {
  const deadline = Date.now() + SETTLE_LIMIT_MS;
  let agreeing = 0;
  let last = null;
  for (;;) {
    const figures = sessionFigures(session.pid, marker);
    if (want) {
      if (sameCounts(figures, want)) return figures;
    } else {
      agreeing =
        last &&
        sameCounts(figures, last) &&
        figures.children.length === 0 &&
        figures.strays.length === 0
          ? agreeing + 1
          : 0;
      if (agreeing >= 2) return figures;
    }
    last = figures;
    if (Date.now() > deadline) return figures;
    await sleep(want ? 20 : 100);
  }
}

// Runs the soak. `rounds` rounds, or fewer when `minutes` pass first (the first round is always
// played and is the warm-up whose figures are the baseline); `onRound` sees each round's figures.
// Answers the baseline, every round's figures, and how the session ended.
export async function runSoak({
  binDir,
  rounds,
  minutes = Infinity,
  sanitized = false,
  zipPath = join(ROOT, 'build', 'devserver', 'torva_dev_mac.zip'),
  onRound = () => {},
  dev: givenDev = null,
  trace = false,
}) {
  traceAnswers = trace;
  const work = mkdtempSync(join(tmpdir(), 'torva-soak-'));
  const marker = `TORVA_SOAK=${randomBytes(8).toString('hex')}`;
  const dev = givenDev ?? (await startDevServer({ zipPath, port: 0 }));
  let session = null;
  try {
    const manifests = await releaseManifests(dev);
    manifests.closedPort = await closedPort();
    session = await openSession({ binDir, dev, work, sanitized, marker });
    const started = Date.now();
    const results = [];
    let baseline = null;
    for (let round = 1; round <= rounds; round += 1) {
      if (round > 1 && Date.now() - started > minutes * 60_000) break;
      const roundStart = Date.now();
      await playRound(session, { dev, manifests });
      const figures = await settledFigures(session, marker, baseline);
      const result = { round, ...figures, seconds: (Date.now() - roundStart) / 1000 };
      if (!baseline) baseline = { ...figures, descriptors: descriptorTargets(session.pid) };
      else if (!sameCounts(figures, baseline)) result.descriptors = descriptorTargets(session.pid);
      results.push(result);
      onRound(result, baseline);
    }
    const exit = await session.close();
    session = null;
    return { baseline, rounds: results, exit, seconds: (Date.now() - started) / 1000 };
  } finally {
    if (session) {
      for (const pid of childrenOf(session.pid)) process.kill(pid, 'SIGKILL');
      session.child.kill('SIGKILL');
      await session.exited;
    }
    if (!givenDev) await dev.close();
    rmSync(work, { recursive: true, force: true });
  }
}

// What is wrong with a run: rounds whose counts are not the baseline's, a backend at rest that
// still runs something, an unclean exit or a sanitizer's report.
function soakFaults({ baseline, rounds, exit }) {
  const faults = [];
  if (baseline.children.length || baseline.strays.length) {
    faults.push(
      `after the warm-up the session still ran processes: children ${baseline.children}, elsewhere ${baseline.strays}`,
    );
  }
  for (const result of rounds.slice(1)) {
    if (!sameCounts(result, baseline)) {
      faults.push(
        `round ${result.round}: ${JSON.stringify(counts(result))} against the baseline ${JSON.stringify(counts(baseline))}` +
          `; descriptors now ${JSON.stringify(result.descriptors)}, after the warm-up ${JSON.stringify(baseline.descriptors)}`,
      );
    }
  }
  if (exit.code !== 0 || exit.signal)
    faults.push(`the session exited with ${exit.code ?? exit.signal}`);
  if (/LeakSanitizer|AddressSanitizer|runtime error:/.test(exit.stderr))
    faults.push(`a sanitizer reported:\n${exit.stderr}`);
  return faults;
}

const MIB = 1024;
// RSS growth from round `from` to round `to`, in KiB, or null when the run did not get that far.
function rssGrowth(rounds, from, to) {
  const a = rounds.find((r) => r.round === from);
  const b = rounds.find((r) => r.round === to);
  return a && b ? b.rssKiB - a.rssKiB : null;
}

async function main() {
  const { values } = parseArgs({
    options: {
      'bin-dir': { type: 'string' },
      rounds: { type: 'string', default: '200' },
      minutes: { type: 'string' },
      sanitized: { type: 'boolean', default: false },
      zip: { type: 'string', default: join(ROOT, 'build', 'devserver', 'torva_dev_mac.zip') },
      trace: { type: 'boolean', default: false },
    },
  });
  const rounds = Number(values.rounds);
  if (!values['bin-dir'] || !Number.isSafeInteger(rounds) || rounds < 1) {
    console.error(
      'usage: session-soak.mjs --bin-dir DIR [--rounds N] [--minutes M] [--sanitized] [--zip ZIP]',
    );
    process.exit(2);
  }
  for (const file of [
    join(values['bin-dir'], 'torva-invoke'),
    join(values['bin-dir'], 'ditto'),
    values.zip,
  ]) {
    if (!existsSync(file)) {
      console.error(`session-soak: missing ${file}`);
      process.exit(1);
    }
  }
  const refusal = privateTmpfsRefusal();
  if (refusal) {
    console.error(`session-soak: ${refusal}`);
    process.exit(1);
  }
  console.log('round  fds threads children strays   rss(KiB)  seconds');
  const run = await runSoak({
    binDir: values['bin-dir'],
    rounds,
    minutes: values.minutes === undefined ? Infinity : Number(values.minutes),
    sanitized: values.sanitized,
    zipPath: values.zip,
    trace: values.trace,
    onRound: (r, base) => {
      const mark = sameCounts(r, base) ? '' : '   <- not the baseline';
      console.log(
        `${String(r.round).padStart(5)} ${String(r.fds).padStart(4)} ${String(r.threads).padStart(7)} ${String(r.children.length).padStart(8)}` +
          ` ${String(r.strays.length).padStart(6)} ${String(r.rssKiB).padStart(10)} ${r.seconds.toFixed(2).padStart(8)}${mark}`,
      );
    },
  });
  const last = run.rounds.at(-1);
  const at = (n) => run.rounds.find((r) => r.round === n);
  console.log(
    `\nbaseline (after round 1): ${JSON.stringify(counts(run.baseline))}; descriptors ${run.baseline.descriptors.join(', ')}`,
  );
  console.log(
    `rounds played: ${run.rounds.length} in ${run.seconds.toFixed(1)} s (${(run.seconds / run.rounds.length).toFixed(2)} s a round)`,
  );
  for (const n of [1, 20, 200])
    if (at(n)) console.log(`VmRSS after round ${n}: ${at(n).rssKiB} KiB`);
  if (![1, 20, 200].includes(last.round))
    console.log(`VmRSS after round ${last.round} (the last): ${last.rssKiB} KiB`);
  const growth = rssGrowth(run.rounds, 20, Math.min(200, last.round));
  let memoryFault = null;
  if (growth !== null && last.round > 20) {
    const within = growth <= 8 * MIB;
    console.log(
      `VmRSS growth, round 20 to ${Math.min(200, last.round)}: ${(growth / MIB).toFixed(2)} MiB (bound 8 MiB${values.sanitized ? '; informational under ASan, whose quarantine holds freed memory' : ''}): ${within ? 'within' : 'OVER'}`,
    );
    if (!within && !values.sanitized) memoryFault = 'resident memory grew by more than 8 MiB';
  }
  console.log(
    `session exit: ${run.exit.code ?? run.exit.signal}${run.exit.stderr.trim() ? `; standard error:\n${run.exit.stderr.trim()}` : ', standard error empty'}`,
  );
  const faults = soakFaults(run);
  if (memoryFault) faults.push(memoryFault);
  for (const fault of faults) console.log(`FAULT: ${fault}`);
  console.log(
    faults.length ? 'soak: FAILED' : 'soak: every round came back to the baseline; exit clean',
  );
  process.exit(faults.length ? 1 : 0);
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
