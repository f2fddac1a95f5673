// The chunk scenario of bench/update: an update of a 1 GiB build whose large files changed a
// little inside (see chunk-builds.mjs), by chunks, against what it is measured by:
//  1. bytes the host sends for the update, against 1.05 x (the compressed bytes of the chunks the
//     installed build holds nowhere + the file list + the changed entries' chunk tables); the same
//     update by whole files (planned from the lists); an `xdelta3 -9` patch of the changed files;
//  2. time to installed, against a full install of the new build (goal: 0.2 x or less);
//  3. the packed zip's size and packing time, against `zip -6 -r` of the same folder (goal: 1.01 x
//     the size or less);
//  4. the repair of one flipped byte in the 512 MiB pack: bytes sent (goal: 1.1 MiB or less).
//   node bench/support/update-chunks.mjs [ROUNDS]   (bench/update chunks [ROUNDS]; default 3)
// TORVA_BENCH_RATE=BYTES_PER_SECOND holds the host to one line of that speed (all connections
// together), where unset it serves as fast as loopback goes and the times are disk and CPU alone.
// The figures of 1 (planned), 3 and the delta need only Node and xdelta3; the launcher's need a
// build of it: torva-invoke and the ditto stand-in from $TORVA_BIN_DIR (default build/bin), run
// against whatever road that build takes. Without one they are left out and said so.
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { open, writeFile } from 'node:fs/promises';
import { availableParallelism, cpus, totalmem } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { makeRelease } from '../../tools/release/make-manifest.mjs';
import { decodeChunkTable } from '../../tools/release/chunking.mjs';
import { packFolder } from '../../tools/release/pack-folder.mjs';
import { makeChunkBuilds, STORED_PACK } from './chunk-builds.mjs';
import { benchLifetime } from './lifetime.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const run = promisify(execFile);
const rounds = Number(process.argv[2] ?? 3);
const binFrom = process.env.TORVA_BIN_DIR ?? join(ROOT, 'build', 'bin');
const MIB = 1 << 20;
// The launcher joins ranges closer than this into one (install/fetch/byte_range.hpp).
const RANGE_MERGE_GAP = 256 * 1024;

const { scratch } = benchLifetime('update-chunks', 3 * 3600 * 1000);
const log = (text) => process.stderr.write(`${text}\n`);
const seconds = (ns) => Number(ns) / 1e9;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const fixed = (value, digits = 3) => value.toFixed(digits);
const bytes = (n) => `${n.toLocaleString('en-US')} B`;
const verdict = (value, goal) => (value <= goal ? 'met' : 'MISSED');
const timed = async (work) => {
  const start = process.hrtime.bigint();
  const value = await work();
  return { value, seconds: seconds(process.hrtime.bigint() - start) };
};

// Others may rebuild the build folder while this runs: copies of the launcher taken at the start.
const bin = join(scratch, 'bin');
const haveLauncher =
  existsSync(join(binFrom, 'torva-invoke')) && existsSync(join(binFrom, 'ditto'));
let built = null;
if (haveLauncher) {
  mkdirSync(bin, { recursive: true });
  for (const name of ['torva-invoke', 'ditto']) copyFileSync(join(binFrom, name), join(bin, name));
  built = statSync(join(binFrom, 'torva-invoke')).mtime.toISOString().slice(0, 19);
}

const trees = join(scratch, 'trees');
const srv = join(scratch, 'srv');
mkdirSync(srv, { recursive: true });
log(`making two builds of about 1 GiB in ${trees} ...`);
const changes = await makeChunkBuilds(trees);

// 3. Packing, by the release tool and by zip -6 -r, of the second build.
const zips = {};
const tables = {};
const packTimes = {};
for (const [tree, version] of [
  ['one', '1.0.0'],
  ['two', '1.0.1'],
]) {
  log(`packing ${tree} ...`);
  const zip = join(srv, `torva_${version}_mac.zip`);
  const packed = await timed(() => packFolder(join(trees, tree), zip));
  zips[tree] = zip;
  tables[tree] = packed.value.chunkTables;
  packTimes[tree] = packed.seconds;
}
log('zip -6 -r of two ...');
const zip6 = join(scratch, 'zip6.zip');
const zipped = await timed(() =>
  run('zip', ['-q', '-6', '-r', zip6, 'Torva.app'], { cwd: join(trees, 'two') }),
);
const zip6Bytes = statSync(zip6).size;
rmSync(zip6);

// The server's address is in the lists' URLs, so it listens before the releases are made.
const serverLog = join(scratch, 'server.json');
const portFile = join(scratch, 'port');
const host = spawn(
  'python3',
  [
    join(ROOT, 'bench/support/range_server.py'),
    '--root',
    srv,
    '--port-file',
    portFile,
    '--log',
    serverLog,
    ...(process.env.TORVA_BENCH_RATE ? ['--rate', process.env.TORVA_BENCH_RATE] : []),
  ],
  { stdio: 'ignore' },
);
process.on('exit', () => host.kill());
while (!existsSync(portFile) || readFileSync(portFile, 'utf8').trim() === '') await sleep(100);
const base = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;

const releases = {};
for (const [tree, version, buildId] of [
  ['one', '1.0.0', 'b1'],
  ['two', '1.0.1', 'b2'],
]) {
  const made = await makeRelease({
    zip: zips[tree],
    chunkTables: tables[tree],
    project: 'torva',
    channel: 'bench',
    latestVersion: version,
    buildId,
    releasedAt: `2026-12-1${tree === 'one' ? 6 : 7}T00:00:00Z`,
    baseUrl: base,
    executable: 'Torva.app',
    server: { name: 's', host: '127.0.0.1', port: 1 },
  });
  const listName = new URL(made.manifest.client.mac.files.url).pathname.slice(1);
  await writeFile(join(srv, listName), made.fileListBytes);
  if (made.fileList.chunkTables) {
    const companion = new URL(made.fileList.chunkTables.url).pathname.slice(1);
    await writeFile(join(srv, companion), made.chunkTablesBytes);
  }
  releases[tree] = made;
}

// 1. What the update must fetch, from the lists and the tables alone.
const fileEntries = (made) => made.fileList.entries.filter((e) => e.type === 'file');
const oldFiles = new Set(fileEntries(releases.one).map((e) => `${e.path}\0${e.sha256}\0${e.size}`));
// What the file road fetches whole: every file the installed build lacks at that path.
const changed = fileEntries(releases.two).filter(
  (e) => !oldFiles.has(`${e.path}\0${e.sha256}\0${e.size}`),
);
const recordsOf = (tree, path) => {
  const table = tables[tree].get(path);
  return table ? decodeChunkTable(table) : null;
};
const installedChunks = new Set();
for (const path of tables.one.keys())
  for (const r of recordsOf('one', path)) installedChunks.add(`${r.sha256}\0${r.length}`);
const listBytes = releases.two.fileListBytes.length;
let unmatched = 0;
let tableBytes = 0;
let fileRoad = 0;
let chunksFetched = 0;
let chunksKept = 0;
// Every piece the chunk road fetches, by its offset in the archive, to see what joined ranges add.
const pieces = [];
for (const entry of changed) {
  fileRoad += entry.data.length;
  const records = recordsOf('two', entry.path);
  if (!records) {
    unmatched += entry.data.length;
    pieces.push([entry.data.offset, entry.data.length]);
    continue;
  }
  tableBytes += records.length * 40;
  let at = entry.data.offset;
  for (const r of records) {
    if (installedChunks.has(`${r.sha256}\0${r.length}`)) chunksKept += 1;
    else {
      unmatched += r.compressedLength;
      chunksFetched += 1;
      pieces.push([at, r.compressedLength]);
    }
    at += r.compressedLength;
  }
}
pieces.sort((a, b) => a[0] - b[0]);
let merged = 0;
let ranges = 0;
for (let i = 0, last = -Infinity; i < pieces.length; i++) {
  const [offset, length] = pieces[i];
  if (offset - last - 1 < RANGE_MERGE_GAP) merged += offset + length - 1 - last;
  else {
    merged += length;
    ranges += 1;
  }
  last = offset + length - 1;
}
const chunkNeed = unmatched + listBytes + tableBytes;
const chunkGoal = Math.round(1.05 * chunkNeed);

// The same change as a binary delta of each changed file against the file it came from.
log('xdelta3 -9 of the changed files ...');
let deltaBytes = 0;
const delta = await timed(async () => {
  for (const { path, from } of changes.changed) {
    const patch = join(scratch, 'patch.vcdiff');
    await run('xdelta3', [
      '-9',
      '-e',
      '-f',
      '-s',
      join(trees, 'one', from),
      join(trees, 'two', path),
      patch,
    ]);
    deltaBytes += statSync(patch).size;
    rmSync(patch);
  }
});
rmSync(trees, { recursive: true, force: true });

// 2 and 4: the launcher, when there is one.
const launcher = {};
if (haveLauncher) Object.assign(launcher, await measureLauncher());
host.kill();

// What the host sent since the request numbered `since`, by kind; with the span of a launcher
// run (epoch seconds), when its first request came and its last answer ended, in seconds from
// its start.
function served(since, span = null) {
  const { requests } = JSON.parse(readFileSync(serverLog, 'utf8'));
  const out = { requests: 0, archive: 0, list: 0, companion: 0, ranges: [] };
  const mine = requests.slice(since);
  if (span && mine.length > 0) {
    const last = Math.max(...mine.map((r) => r.at + r.seconds));
    out.timeline = {
      firstRequest: Number(fixed(mine[0].at - span.start)),
      lastAnswered: Number(fixed(last - span.start)),
      exit: Number(fixed(span.end - span.start)),
    };
  }
  for (const r of mine) {
    out.requests += 1;
    if (r.path.endsWith('.zip')) {
      out.archive += r.bodyBytes;
      out.ranges.push(r.range);
    } else if (r.path.endsWith('.files.json')) out.list += r.bodyBytes;
    else out.companion += r.bodyBytes;
  }
  out.total = out.archive + out.list + out.companion;
  return out;
}
function logged() {
  return existsSync(serverLog) ? JSON.parse(readFileSync(serverLog, 'utf8')).requests.length : 0;
}
// The server logs a request once its body is out, which may be a moment after the client has it:
// the count of requests logged once it has held still for a tenth of a second (for two seconds
// at most).
async function settled() {
  let count = -1;
  for (let i = 0; i < 20 && logged() !== count; i++) {
    count = logged();
    await sleep(100);
  }
  return count;
}
async function servedSince(before, span) {
  await settled();
  return served(before, span);
}

async function measureLauncher() {
  const manifest = (tree, extra = {}) =>
    JSON.stringify({ manifest: releases[tree].manifest, manifestUrl: 'bench', ...extra });
  const usage = join(scratch, 'usage');
  // One command of the launcher with its own HOME: its answer, wall time, span (epoch seconds)
  // and CPU time and peak memory (its children's included).
  const invoke = async (home, command, args) => {
    const start = process.hrtime.bigint();
    const span = { start: Date.now() / 1000 };
    const { stdout } = await run(
      '/usr/bin/time',
      ['-f', '%U %S %M', '-o', usage, join(bin, 'torva-invoke'), command, args],
      {
        env: { ...process.env, HOME: home, PATH: `${bin}:${process.env.PATH}` },
        maxBuffer: 1 << 30,
      },
    );
    const wall = seconds(process.hrtime.bigint() - start);
    span.end = Date.now() / 1000;
    const answer = JSON.parse(stdout.trim().split('\n').at(-1));
    if (!('ok' in answer)) throw new Error(`${command}: ${JSON.stringify(answer)}`);
    const [user, system, peakKiB] = readFileSync(usage, 'utf8').trim().split(/\s+/).map(Number);
    const cpu = `user ${user} s, sys ${system} s, peak RSS ${Math.round(peakKiB / 1024)} MiB`;
    return { wall, span, cpu, answer: answer.ok };
  };
  const fresh = async (home) => {
    rmSync(home, { recursive: true, force: true });
    mkdirSync(home, { recursive: true });
    await run('sync');
  };
  const update = [];
  const full = [];
  let updateServed;
  let fullServed;
  let updateCpu;
  let fullCpu;
  let told;
  let installPath;
  const homeUpdate = join(scratch, 'home-update');
  const homeFull = join(scratch, 'home-full');
  log('warming up: one full install of the second build ...');
  await fresh(homeFull);
  await invoke(homeFull, 'download_and_install', manifest('two'));
  for (let i = 0; i < rounds; i++) {
    log(`round ${i + 1} of ${rounds}: update, full install ...`);
    await fresh(homeUpdate);
    await invoke(homeUpdate, 'download_and_install', manifest('one'));
    // What the page would tell the player before the update, where the launcher has the command;
    // its own requests are not the update's.
    told = await invoke(homeUpdate, 'update_download_size', manifest('two')).then(
      ({ answer }) => answer?.downloadBytes ?? null,
      (e) => `not answered (${e.message.split('\n')[0]})`,
    );
    await run('sync');
    let before = await settled();
    const updated = await invoke(homeUpdate, 'download_and_install', manifest('two'));
    update.push(updated.wall);
    updateCpu = updated.cpu;
    installPath = updated.answer.installPath;
    updateServed = await servedSince(before, updated.span);
    await fresh(homeFull);
    before = await settled();
    const installed = await invoke(homeFull, 'download_and_install', manifest('two'));
    full.push(installed.wall);
    fullCpu = installed.cpu;
    fullServed = await servedSince(before, installed.span);
  }
  rmSync(homeFull, { recursive: true, force: true });

  // One byte flipped in the middle of the big stored pack, found by verify, then repaired.
  const target = join(installPath, STORED_PACK);
  const handle = await open(target, 'r+');
  const middle = Math.floor((await handle.stat()).size / 2);
  const byte = Buffer.alloc(1);
  await handle.read(byte, 0, 1, middle);
  byte[0] ^= 0xff;
  await handle.write(byte, 0, 1, middle);
  await handle.close();
  const found = (await invoke(homeUpdate, 'verify_install', '{}')).answer;
  await run('sync');
  const before = await settled();
  const repair = await invoke(
    homeUpdate,
    'download_and_install',
    manifest('two', { repair: true }),
  );
  const repairServed = await servedSince(before, repair.span);
  const after = (await invoke(homeUpdate, 'verify_install', '{}')).answer;
  rmSync(homeUpdate, { recursive: true, force: true });
  return {
    update,
    full,
    updateCpu,
    fullCpu,
    told,
    updateServed,
    fullServed,
    found,
    repair,
    repairServed,
    after,
  };
}

// The report.
const row = (...cells) => console.log(`| ${cells.join(' | ')} |`);
const cores = availableParallelism();
console.log(
  `machine: ${cpus()[0].model}, ${cores} cores for this run, ${Math.round(totalmem() / 2 ** 30)} GiB; scratch ${scratch}`,
);
const size = (tree) => statSync(zips[tree]).size;
console.log(
  `builds: first archive ${bytes(size('one'))}, second ${bytes(size('two'))} (${releases.two.fileList.entries.length} entries, ${tables.two.size} chunked), its list ${bytes(listBytes)}, its companion ${bytes(releases.two.chunkTablesBytes?.length ?? 0)}`,
);
console.log(
  `the change: ${changes.edits.length} edits in the stored pack (${bytes(changes.editedBytes)} of new bytes), 1 KiB before the words, one small file, one 64 MiB file renamed`,
);
console.log(
  `planned: ${changed.length} entries changed for the file road; chunks fetched ${chunksFetched}, kept ${chunksKept}; ${ranges} ranges, ${bytes(merged)} with what joined ranges carry between pieces`,
);
console.log();
row('what', 'measured', 'against', 'ratio', 'goal');
row('---', '---', '---', '---', '---');
if (launcher.updateServed) {
  const sent = launcher.updateServed.total;
  row(
    '1. bytes the host sent for the update (archive + list + tables)',
    `${bytes(sent)} (archive ${bytes(launcher.updateServed.archive)}, list ${bytes(launcher.updateServed.list)}, tables ${bytes(launcher.updateServed.companion)}; ${launcher.updateServed.ranges.length} archive requests)`,
    `1.05 x (${bytes(unmatched)} + ${bytes(listBytes)} + ${bytes(tableBytes)}) = ${bytes(chunkGoal)}`,
    fixed(sent / chunkNeed),
    `<= 1.05: ${verdict(sent, chunkGoal)}`,
  );
} else {
  row(
    '1. bytes the chunk road needs (planned, no launcher run)',
    bytes(chunkNeed),
    `x 1.05 = ${bytes(chunkGoal)}`,
    '-',
    '-',
  );
}
row(
  '... the same update by whole files (planned: changed entries + list)',
  bytes(fileRoad + listBytes),
  `chunk road's need ${bytes(chunkNeed)}`,
  fixed((fileRoad + listBytes) / chunkNeed, 1),
  '-',
);
row(
  '... an `xdelta3 -9` patch of the 4 changed files',
  bytes(deltaBytes),
  `chunk road's ${launcher.updateServed ? 'bytes sent' : 'need'}`,
  `${fixed((launcher.updateServed?.total ?? chunkNeed) / deltaBytes, 2)} (chunks / delta)`,
  `-; xdelta3 took ${fixed(delta.seconds, 1)} s`,
);
if (launcher.update) {
  const u = median(launcher.update);
  const f = median(launcher.full);
  row(
    '2. update, start to installed',
    `${fixed(u)} s [${launcher.update.map((t) => fixed(t)).join(' ')}]`,
    `full install of the new build ${fixed(f)} s [${launcher.full.map((t) => fixed(t)).join(' ')}]`,
    fixed(u / f),
    `<= 0.2: ${verdict(u / f, 0.2)}`,
  );
}
row(
  '3. packed zip of the second build',
  bytes(size('two')),
  `zip -6 -r: ${bytes(zip6Bytes)}`,
  fixed(size('two') / zip6Bytes, 4),
  `<= 1.01: ${verdict(size('two') / zip6Bytes, 1.01)}`,
);
row(
  '... packing time',
  `${fixed(packTimes.two, 1)} s (first build ${fixed(packTimes.one, 1)} s), ${cores} threads`,
  `zip -6 -r: ${fixed(zipped.seconds, 1)} s (one thread)`,
  fixed(packTimes.two / zipped.seconds, 2),
  '-',
);
if (launcher.repairServed) {
  row(
    '4. repair of one flipped byte in the 512 MiB pack: bytes sent',
    `${bytes(launcher.repairServed.total)} (archive ${bytes(launcher.repairServed.archive)}, list ${bytes(launcher.repairServed.list)}, tables ${bytes(launcher.repairServed.companion)}) in ${fixed(launcher.repair.wall)} s`,
    '1.1 MiB = 1,153,434 B',
    `${fixed(launcher.repairServed.total / (1.1 * MIB), 2)} of it`,
    `<= 1.1 MiB: ${verdict(launcher.repairServed.total, 1.1 * MIB)}`,
  );
}
console.log();
// Which road the launcher took, from what it asked for: less of the archive than the files it
// had to mend hold whole is chunks.
const road = (asked, wholeFiles) => {
  if (asked.ranges.includes(null)) return 'the whole archive';
  return asked.archive < wholeFiles ? 'chunks' : 'whole files';
};
const storedPackBytes = changed.find((e) => e.path === STORED_PACK).data.length;
if (haveLauncher) {
  console.log(`launcher: ${binFrom}/torva-invoke built ${built} (copied at the start)`);
  console.log(
    `road taken: update ${road(launcher.updateServed, fileRoad)}, repair ${road(launcher.repairServed, storedPackBytes)}`,
  );
  console.log(
    `update_download_size before the last update: ${launcher.told}; the update's archive ranges and tables: ${launcher.updateServed.archive + launcher.updateServed.companion}`,
  );
  console.log(`last update: ${JSON.stringify(launcher.updateServed)}; ${launcher.updateCpu}`);
  console.log(
    `last full install: ${JSON.stringify({ ...launcher.fullServed, ranges: undefined })}; ${launcher.fullCpu}`,
  );
  console.log(
    `repair: verify before ${JSON.stringify(launcher.found)}; requests ${JSON.stringify(launcher.repairServed)}; ${launcher.repair.cpu}; verify after ${JSON.stringify(launcher.after)}`,
  );
} else {
  console.log(`no launcher at ${binFrom} (TORVA_BIN_DIR): figures 1 (sent), 2 and 4 not taken`);
}
