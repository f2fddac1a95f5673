// A launcher stays open for weeks, so its backend must give back whatever each command takes: a
// short soak of one torva-invoke session (tests/tools/support/session-soak.mjs) against the plain
// build and against the build under ASan and UBSan, whose leak check at exit fails the run for
// memory nobody freed. The long soak is bench/soak.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import { startDevServer } from '../../tools/devserver/server.mjs';
import {
  ROOT,
  counts,
  privateTmpfsRefusal,
  runSoak,
  sessionFigures,
} from './support/session-soak.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const BIN = process.env.TORVA_BIN_DIR ?? join(BUILD, 'bin');
const ASAN_BIN = process.env.TORVA_ASAN_BIN_DIR ?? join(ROOT, 'build-asan', 'bin');
const ZIP = join(BUILD, 'devserver', 'torva_dev_mac.zip');
const ROUNDS = 5;

const missing = (dir) =>
  ['torva-invoke', 'ditto'].map((name) => join(dir, name)).find((file) => !existsSync(file));
const tmpfsRefusal = privateTmpfsRefusal();

describe("the soak's look at a process", () => {
  const started = [];
  const start = (name, script) => {
    const marker = `TORVA_SOAK=probe-${name}-${process.pid}`;
    const child = spawn('sh', ['-c', script], {
      env: { PATH: process.env.PATH, TORVA_SOAK: marker.slice('TORVA_SOAK='.length) },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    started.push({ child, marker });
    return { pid: child.pid, marker };
  };
  // Looks until `done` holds; the deadline is a hang guard only, the shells get there at once.
  const settled = async ({ pid, marker }, done) => {
    const deadline = Date.now() + 60_000;
    for (;;) {
      const figures = sessionFigures(pid, marker);
      if (done(figures) || Date.now() > deadline) return figures;
      await sleep(10);
    }
  };
  after(() => {
    for (const { child, marker } of started) {
      for (const pid of sessionFigures(child.pid, marker).strays) process.kill(pid, 'SIGKILL');
      child.kill('SIGKILL');
    }
  });

  // The same shell twice, once holding one descriptor more, running a child and leaving a process
  // behind that it no longer knows (the subshell that started it is gone).
  it('counts the descriptor, the child and the process left elsewhere that a process gains', async () => {
    const plain = await settled(start('plain', 'read line'), () => true);
    const leaky = await settled(
      start('leaky', 'exec 7</dev/null; sleep 60 & (setsid sleep 61 &); read line'),
      (f) => f.children.length === 1 && f.strays.length === 1,
    );
    assert.deepEqual(counts(plain), { fds: plain.fds, threads: 1, children: 0, strays: 0 });
    assert.deepEqual(counts(leaky), { fds: plain.fds + 1, threads: 1, children: 1, strays: 1 });
    assert.ok(leaky.rssKiB > 0);
  });
});

const builds = [
  {
    name: 'the plain build',
    binDir: BIN,
    sanitized: false,
    absent: `set TORVA_BIN_DIR or build ${BIN}`,
  },
  {
    name: 'the build under ASan and UBSan',
    binDir: ASAN_BIN,
    sanitized: true,
    absent: `set TORVA_ASAN_BIN_DIR to build-asan/bin, or build it as tools/test.sh does (BUILD_TARGETS="torva_tests torva-invoke ditto torva-report-game" bash tools/scripts/build.sh build-asan -DTORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)`,
  },
];

const skipAll = !existsSync(ZIP)
  ? `no sample game zip at ${ZIP}; build first (or set TORVA_BUILD_DIR)`
  : tmpfsRefusal
    ? `${tmpfsRefusal} (the soak needs root to give the session a small disk of its own)`
    : false;

describe('a launcher backend living across many rounds', { skip: skipAll }, () => {
  let dev;
  before(async () => {
    dev = await startDevServer({ zipPath: ZIP, port: 0 });
  });
  after(() => dev?.close());

  for (const build of builds) {
    const absent = missing(build.binDir);
    it(
      `${build.name}: every round ends with the descriptors, threads and processes of the first, and the session exits clean`,
      { skip: absent ? `no ${absent}: ${build.absent}` : false },
      async () => {
        const run = await runSoak({
          binDir: build.binDir,
          rounds: ROUNDS,
          sanitized: build.sanitized,
          dev,
        });
        assert.equal(run.rounds.length, ROUNDS);
        const { baseline } = run;
        assert.deepEqual(
          { children: baseline.children, strays: baseline.strays },
          { children: [], strays: [] },
          'a backend at rest runs no process',
        );
        // The pool starts with the backend; anything more at rest would be a thread a round left.
        assert.ok(baseline.threads >= 2, `threads at rest: ${baseline.threads}`);
        const seen = run.rounds.map((r) => ({ round: r.round, ...counts(r) }));
        const wanted = run.rounds.map((r) => ({ round: r.round, ...counts(baseline) }));
        const changed = run.rounds.find((r) => r.descriptors);
        assert.deepEqual(
          seen,
          wanted,
          changed
            ? `round ${changed.round} holds descriptors ${changed.descriptors.join(', ')}; after the warm-up ${baseline.descriptors.join(', ')}`
            : undefined,
        );
        assert.doesNotMatch(run.exit.stderr, /LeakSanitizer|AddressSanitizer|runtime error:/);
        assert.deepEqual(
          { code: run.exit.code, signal: run.exit.signal },
          { code: 0, signal: null },
          run.exit.stderr,
        );
      },
    );
  }
});
