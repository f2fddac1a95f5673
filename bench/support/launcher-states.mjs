// What the launcher's process tree costs in the states a player's machine leaves it in, each in
// the rendering modes asked for (default: as a player gets it, the launcher choosing; and
// composited through WebKit's own variable, WebKit's default, which is what a player without a
// GPU got before the launcher chose): CPU in percent of one core over a fixed window and PSS at
// its end. Runs on its own X server with a real window manager (openbox), so that iconifying and
// moving the focus to another window behave as on a desktop.
//   node bench/support/launcher-states.mjs [--rounds N] [--settle-seconds S] [--window-seconds S]
//                                          [--states NAME,...] [--modes default,composited,off]
// Run through bench/launcher-costs (--states-only for this section alone), which checks the
// prerequisites. Each measurement starts the dev build's launcher with a fresh HOME and the dev
// backend (and its lobby) on 127.0.0.1:47800/47801; every wait is bounded; every process started
// here runs in its own process group and is ended through it, the games the launcher starts
// (each in a session of its own) included.
import { execFileSync } from 'node:child_process';
import diagnostics from 'node:diagnostics_channel';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { DEMO_PASSWORD, DEMO_USER, startDevServer } from '../../tools/devserver/server.mjs';
import { startLobbyServer } from '../../tools/devserver/lobby-server.mjs';
import { startWindowManager } from '../../tests/support/window/desktop.mjs';
import { startXvfb } from '../../tests/support/window/display.mjs';
import { startLauncher } from '../../tests/support/window/launcher-driver.mjs';
import { allProcesses, executableOf } from '../../tests/support/window/process-tree.mjs';
import {
  adoptGroup,
  killGroup,
  output,
  start,
  stop,
  waitUntil,
  withTimeout,
} from '../../tests/support/window/processes.mjs';
import { launcherEnv } from './launcher-env.mjs';
import { benchLifetime } from './lifetime.mjs';
import { cpuBetween, sampleMemory, stats } from './tree-costs.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const { values: opts } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    // A comma-separated subset of the states, in their order (for trying one out).
    states: { type: 'string' },
    // A comma-separated subset of the rendering modes, in their order.
    modes: { type: 'string', default: 'default,composited' },
    'settle-seconds': { type: 'string', default: '3' },
    'window-seconds': { type: 'string', default: '10' },
    launcher: { type: 'string', default: join(ROOT, 'build-dev', 'bin', 'torva-launcher') },
    port: { type: 'string', default: '47800' },
    out: { type: 'string', default: join(ROOT, 'test-output', 'bench') },
  },
});
const ROUNDS = Number(opts.rounds);
if (!(ROUNDS >= 1)) throw new Error('--rounds must be at least 1');
const SETTLE_MS = Number(opts['settle-seconds']) * 1000;
const WINDOW_MS = Number(opts['window-seconds']) * 1000;
const LAUNCHER = opts.launcher;
const PORT = Number(opts.port);
const OUT = opts.out;
const DEV_ZIP = join(ROOT, 'build-dev', 'devserver', 'torva_dev_mac.zip');
const MANIFEST_KEY = 'GET /manifest/torva-dev.json';
// Points in the launcher's fixed 1280×720 window (zone-bl: 32 px margins), relative to the window.
const USERNAME_FIELD = { x: 150, y: 444 };
const PRIMARY_BUTTON = { x: 150, y: 660 };
// The whole section ends by this deadline whatever happens.
const DEADLINE_MS = (5 + 15 * ROUNDS) * 60 * 1000;

const MODES = {
  default: { label: 'default (no variable: the launcher chooses)' },
  composited: { label: 'composited (WEBKIT_FORCE_COMPOSITING_MODE=1)' },
  off: { label: 'not composited (WEBKIT_DISABLE_COMPOSITING_MODE=1)' },
};
const MODE_ORDER = opts.modes.split(',');
for (const m of MODE_ORDER)
  if (!MODES[m]) throw new Error(`--modes: ${m} is none of ${Object.keys(MODES).join(', ')}`);

const { scratch, cleanup } = benchLifetime('launcher-states', DEADLINE_MS);

const log = (...a) => console.error('#', ...a);

// --- the backend ----------------------------------------------------------------------------------

const requests = []; // [{key, t}] seen by the dev backend
function nextRequest(key, after, ms, what) {
  return waitUntil(() => requests.find((r) => r.key === key && r.t >= after)?.t, ms, what, 20);
}

// How the dev backend answered, seen from outside it: [{key, status, t}].
const answers = [];
diagnostics.subscribe('http.server.response.finish', ({ request, response }) => {
  if (request.socket.localPort !== PORT) return;
  answers.push({
    key: `${request.method} ${new URL(request.url, 'http://x').pathname}`,
    status: response.statusCode,
    t: performance.now(),
  });
});
function nextAnswer(key, after, ms, what) {
  return waitUntil(() => answers.find((r) => r.key === key && r.t >= after), ms, what, 20);
}

// --- one launcher -----------------------------------------------------------------------------------

// One launcher with a fresh HOME, on the page after its first decision, its window focused.
// `driven` starts it under WebKitWebDriver with --automation instead of directly.
async function openLauncher(ctx, mode, { driven = false } = {}) {
  const home = mkdtempSync(join(scratch, 'home-'));
  const env = launcherEnv(ctx.display, home, { rendering: mode });
  const t0 = performance.now();
  const run = { home, env, t0, teardown: [] };
  try {
    if (driven) {
      run.driven = await startLauncher({
        display: ctx.display,
        home,
        env,
        binary: LAUNCHER,
        timeouts: { pageLoad: 30000, script: 30000 },
      });
      run.pid = run.driven.launcherPid;
      run.teardown.push(() => run.driven.close());
      run.exited = new Promise(() => {});
    } else {
      const proc = start(LAUNCHER, [], env);
      run.pid = proc.pid;
      run.teardown.push(() => stop(proc));
      run.exited = proc.exited.then((e) => {
        throw new Error(`the launcher exited (${JSON.stringify(e)}): ${proc.stderr()}`);
      });
    }
    await Promise.race([
      nextRequest(MANIFEST_KEY, t0, 60000, "the launcher's manifest request"),
      run.exited,
    ]);
    run.window = await ctx.desktop.windowOf(run.pid, 'the launcher');
    await ctx.desktop.activate(run.window, 'the launcher');
    // The games this launcher starts live under its HOME; they are not part of its cost.
    run.prune = (p) => (executableOf(p.pid) ?? '').startsWith(`${home}/`);
    return run;
  } catch (e) {
    await closeLauncher(run);
    throw e;
  }
}

// Opens a launcher and takes it into a state through `steps`, which answers { run, held }; a
// failure on the way closes the launcher again.
async function openedInto(ctx, mode, options, steps) {
  const run = await openLauncher(ctx, mode, options);
  try {
    return await steps(run);
  } catch (e) {
    await closeLauncher(run);
    throw e;
  }
}

async function closeLauncher(run) {
  for (const step of run.teardown.reverse()) await step().catch(() => {});
  rmSync(run.home, { recursive: true, force: true, maxRetries: 3 });
}

// Types the demo account into the page's form, as a player does, until the account service has
// accepted it. A key typed while the field is still taking the focus can be lost on a busy
// machine, so a refused attempt is typed again over what the fields hold.
async function logIn(ctx, run) {
  let refused = 0;
  for (let attempt = 0; attempt < 3; attempt++) {
    const t = performance.now();
    await ctx.desktop.click(run.window, USERNAME_FIELD.x, USERNAME_FIELD.y, 'the username field');
    await sleep(300);
    await ctx.desktop.key('ctrl+a', "to select the user name field's text");
    await ctx.desktop.type(DEMO_USER, 'the user name');
    await ctx.desktop.key('Tab', 'to the password field');
    await ctx.desktop.key('ctrl+a', "to select the password field's text");
    await ctx.desktop.type(DEMO_PASSWORD, 'the password');
    await ctx.desktop.key('Return', 'to log in');
    const answer = await nextAnswer(
      'POST /auth/login',
      t,
      20000,
      'the login answer after typing the demo account',
    );
    if (answer.status === 200) return;
    refused++;
  }
  throw new Error(`the account service refused the typed demo account ${refused} times`);
}

// Presses INSTALL and waits until the install record is written.
async function installThroughPage(ctx, run) {
  const record = join(
    run.home,
    'Library',
    'Application Support',
    'com.torva.launcher',
    'launcher.json',
  );
  const t = performance.now();
  await ctx.desktop.click(run.window, PRIMARY_BUTTON.x, PRIMARY_BUTTON.y, 'INSTALL');
  await nextRequest(
    'GET /builds/torva_dev_mac.zip',
    t,
    10000,
    'the build download after pressing INSTALL',
  );
  await waitUntil(() => existsSync(record), 60000, 'the install record after the download');
  // The page decides its button again once the install command has answered.
  await sleep(1000);
}

// The page under WebDriver shows the account logged in (its logout button).
async function shownLoggedIn(run) {
  try {
    await waitUntil(
      () => run.driven.eval('return !document.getElementById("auth-logout-btn").hidden'),
      20000,
      'the page to show the demo account logged in',
    );
  } catch (e) {
    const form = await run.driven
      .eval(
        `return [document.getElementById('auth-status-text').textContent,
      document.getElementById('auth-username').value, document.getElementById('auth-password').value.length]`,
      )
      .catch(String);
    throw new Error(`${e.message} (status, user name, password length: ${JSON.stringify(form)})`, {
      cause: e,
    });
  }
}

// A game this launcher started: the only programs that run from under its HOME.
const gameOf = (run) => allProcesses().find((p) => run.prune(p));

// --- the states ---------------------------------------------------------------------------------------

// Each state: `enter` leaves a launcher in it and answers what the measurement needs: the run, and
// `held`, which answers null while the state holds or what has changed.
const STATES = {
  visible: {
    label: 'visible and idle',
    how: 'started directly (no arguments); after its manifest request its window is focused (`xdotool windowactivate`, checked with `getactivewindow`); launcher page, INSTALL offered, not logged in',
    async enter(ctx, mode) {
      const run = await openLauncher(ctx, mode);
      return { run, held: () => focusedAndShown(ctx, run.window, 'the launcher') };
    },
  },
  iconified: {
    label: 'iconified',
    how: 'as visible, then `xdotool windowminimize`; measured once openbox has set WM_STATE to Iconic (the window is unmapped)',
    async enter(ctx, mode) {
      return openedInto(ctx, mode, {}, async (run) => {
        await ctx.desktop.minimize(run.window, 'the launcher');
        return {
          run,
          held: async () =>
            (await ctx.desktop.wmState(run.window)) === 'Iconic'
              ? null
              : 'the launcher is no longer iconified',
        };
      });
    },
  },
  lobby: {
    label: 'behind the lobby view',
    how: "started by WebKitWebDriver with --automation (the driver is the launcher's parent and not measured); demo account typed into the page with xdotool (click on the user name field, ctrl+a, type, Tab, ctrl+a, type, Return) and accepted by the dev backend; then the page's own enterLobby() (exported by main.js; no control on the page calls it) run through WebDriver; lobby view shown, launcher view hidden, lobby socket connected to the dev lobby; window focused",
    async enter(ctx, mode) {
      return openedInto(ctx, mode, { driven: true }, async (run) => {
        await logIn(ctx, run);
        await shownLoggedIn(run);
        const connected = ctx.lobby.clients().length;
        const shown = await run.driven.run(`const done = arguments[arguments.length - 1];
          import(new URL('main.js', location.href).href).then((m) => m.enterLobby())
            .then(() => done(!document.getElementById('lobby-view').hidden), (e) => done(String(e)));`);
        if (shown !== true) throw new Error(`the lobby view did not show: ${shown}`);
        await waitUntil(
          () => ctx.lobby.clients().length > connected,
          10000,
          'the lobby socket to connect',
        );
        await ctx.desktop.activate(run.window, 'the launcher');
        return { run, held: () => lobbyShown(ctx, run) };
      });
    },
  },
  'driven-visible': {
    label: 'control: visible, under WebDriver',
    how: 'as "behind the lobby view" (WebKitWebDriver, --automation, logged in) without enterLobby(): the launcher page shown, window focused',
    async enter(ctx, mode) {
      return openedInto(ctx, mode, { driven: true }, async (run) => {
        await logIn(ctx, run);
        await shownLoggedIn(run);
        await ctx.desktop.activate(run.window, 'the launcher');
        return { run, held: () => focusedAndShown(ctx, run.window, 'the launcher') };
      });
    },
  },
  game: {
    label: 'unfocused, its game running',
    how: "started directly; demo account typed in as above; INSTALL clicked (dev build downloaded, install record written); PLAY clicked (launch ticket requested; the launcher starts Torva.app, the sample game, in a session of its own); the game's window focused with `xdotool windowactivate`, checked with `getactivewindow`; the game's processes (executables under the run's HOME) left out of the tree",
    async enter(ctx, mode) {
      return openedInto(ctx, mode, {}, async (run) => {
        await logIn(ctx, run);
        await installThroughPage(ctx, run);
        const t = performance.now();
        await ctx.desktop.click(run.window, PRIMARY_BUTTON.x, PRIMARY_BUTTON.y, 'PLAY');
        await nextRequest(
          'POST /auth/ticket',
          t,
          10000,
          'the launch ticket request after pressing PLAY (is the demo account logged in?)',
        );
        const game = await waitUntil(
          () => gameOf(run),
          15000,
          'the game process the launcher starts',
        );
        // The game runs in a session of its own, so it outlives the launcher unless ended here.
        adoptGroup(game.pgid);
        run.teardown.push(async () => killGroup(game.pgid));
        const gameWindow = await ctx.desktop.windowOf(game.pid, 'the game');
        await ctx.desktop.activate(gameWindow, 'the game');
        return {
          run,
          held: async () => {
            if (!gameOf(run)) return 'the game has exited';
            return await focusedElsewhere(ctx, run.window, gameWindow, 'the game');
          },
        };
      });
    },
  },
  unfocused: {
    label: 'unfocused, no game',
    how: 'as "its game running" up to the install (logged in, PLAY offered, nothing launched), then another program\'s window (xmessage, 480×200) opened and focused the same way',
    async enter(ctx, mode) {
      return openedInto(ctx, mode, {}, async (run) => {
        await logIn(ctx, run);
        await installThroughPage(ctx, run);
        const other = start('xmessage', ['-geometry', '480x200+400+260', 'another program'], {
          ...process.env,
          DISPLAY: ctx.display,
        });
        run.teardown.push(() => stop(other));
        const otherWindow = await waitUntil(
          async () => (await ctx.desktop.search(['--onlyvisible', '--class', '^Xmessage$']))[0],
          10000,
          'the xmessage window',
          200,
        );
        await ctx.desktop.activate(otherWindow, 'the other window');
        return {
          run,
          held: () => focusedElsewhere(ctx, run.window, otherWindow, 'the other window'),
        };
      });
    },
  },
};
const STATE_ORDER = ['visible', 'iconified', 'lobby', 'driven-visible', 'game', 'unfocused'].filter(
  (name) => !opts.states || opts.states.split(',').includes(name),
);
if (!STATE_ORDER.length)
  throw new Error(`--states names none of ${Object.keys(STATES).join(', ')}`);

async function focusedAndShown(ctx, window, what) {
  if ((await ctx.desktop.wmState(window)) !== 'Normal') return `${what} is not shown`;
  return focusedOn(ctx, window, what);
}

async function focusedElsewhere(ctx, launcherWindow, other, what) {
  if ((await ctx.desktop.wmState(launcherWindow)) !== 'Normal') return 'the launcher is not shown';
  return focusedOn(ctx, other, what);
}

async function focusedOn(ctx, window, what) {
  const active = await ctx.desktop.activeWindow();
  if (active === window) return null;
  return `${what} lost the focus to ${active ? await ctx.desktop.describe(active) : 'no window'}`;
}

async function lobbyShown(ctx, run) {
  const shown = await run.driven
    .eval(
      `return !document.getElementById('lobby-view').hidden &&
    document.getElementById('launcher-view').hidden`,
    )
    .catch((e) => String(e));
  if (shown !== true) return `the lobby view is no longer shown (${shown})`;
  return focusedAndShown(ctx, run.window, 'the launcher');
}

// --- measuring ----------------------------------------------------------------------------------------

// Whether a heavy build (a compiler or `cmake --build`) ran at any of the checks while `during`
// ran: one check at its start, then every 2 s, and one at its end.
async function watchBuilds(during) {
  let seen = false;
  let checks = 0;
  const check = async () => {
    checks++;
    if ((await output('pgrep', ['-f', 'cc1plus|cmake --build'], { timeout: 5000 }))?.trim())
      seen = true;
  };
  await check();
  let running = true;
  const poller = (async () => {
    while (running) {
      await sleep(2000);
      if (running) await check();
    }
  })();
  try {
    return { value: await during(), seen, checks };
  } finally {
    running = false;
    await poller;
    await check();
  }
}

// Web engine processes outside the measured tree: they share library pages with it, which
// lowers its PSS, so a window that saw any is marked.
function otherEngines(tree) {
  return allProcesses()
    .filter(
      (p) =>
        !tree.has(p.pid) &&
        /^(WebKitWebProces|WebKitNetworkPr|MiniBrowser|torva-launcher|chrom)/i.test(p.comm),
    )
    .map((p) => `${p.pid} ${p.comm}`);
}

async function measureState(ctx, name, mode, shot = null) {
  const state = STATES[name];
  const { run, held } = await withTimeout(
    state.enter(ctx, mode),
    120000,
    `entering the state ${name}`,
  );
  try {
    await sleep(SETTLE_MS);
    const before = await held();
    if (before) throw new Error(`${name}: ${before} before the measurement`);
    const watched = await watchBuilds(async () => {
      const a = sampleMemory(run.pid, run.prune);
      const others = new Set(otherEngines(a.perPid));
      await sleep(WINDOW_MS);
      const b = sampleMemory(run.pid, run.prune);
      for (const p of otherEngines(b.perPid)) others.add(p);
      return { cpu: cpuBetween(a, b), end: b, others: [...others] };
    });
    const after = await held();
    if (after) throw new Error(`${name}: ${after} by the end of the measurement`);
    if (shot) await ctx.desktop.run('import', ['-window', 'root', shot], 15000);
    const { cpu, end, others } = watched.value;
    return {
      state: name,
      mode,
      cpu: cpu.total,
      cpuByName: cpu.byName,
      pss: end.pss,
      rss: end.rss,
      pssByName: Object.fromEntries(Object.entries(end.byName).map(([n, v]) => [n, v.pss])),
      processes: end.perPid.size,
      otherEngines: others,
      buildSeen: watched.seen,
      buildChecks: watched.checks,
    };
  } finally {
    await closeLauncher(run);
  }
}

// --- main ---------------------------------------------------------------------------------------------

async function main() {
  if (!existsSync(LAUNCHER)) throw new Error(`no launcher at ${LAUNCHER}`);
  mkdirSync(OUT, { recursive: true });
  const dev = await startDevServer({
    zipPath: DEV_ZIP,
    port: PORT,
    onRequest: (key) => requests.push({ key, t: performance.now() }),
  }).catch((e) => {
    throw new Error(
      `the dev backend could not listen on 127.0.0.1:${PORT} (${e.code ?? e}); the dev build's addresses point there`,
    );
  });
  const lobby = await startLobbyServer({ port: PORT + 1 }).catch((e) => {
    throw new Error(`the lobby could not listen on 127.0.0.1:${PORT + 1} (${e.code ?? e})`);
  });
  const xvfb = await startXvfb();
  const { wm, desktop } = await startWindowManager(xvfb.display, join(scratch, 'wm-home'));
  const ctx = { display: xvfb.display, desktop, lobby };
  const openboxVersion = execFileSync('dpkg-query', ['-W', '-f=${Version}', 'openbox'])
    .toString()
    .trim();
  log(
    `display ${xvfb.display} with openbox ${openboxVersion}, dev backend ${dev.base}, lobby ${lobby.url}`,
  );

  // One unmeasured start warms the disk cache.
  const warm = await openLauncher(ctx, MODE_ORDER[0]);
  await closeLauncher(warm);

  const results = [];
  for (let round = 0; round < ROUNDS; round++) {
    // Rotating the order of the states and of the modes spreads any drift over all of them.
    const states = [
      ...STATE_ORDER.slice(round % STATE_ORDER.length),
      ...STATE_ORDER.slice(0, round % STATE_ORDER.length),
    ];
    const modes = [
      ...MODE_ORDER.slice(round % MODE_ORDER.length),
      ...MODE_ORDER.slice(0, round % MODE_ORDER.length),
    ];
    for (const mode of modes) {
      for (const name of states) {
        // The last round leaves a picture of the screen at the end of each window, to check by eye.
        const shot = round === ROUNDS - 1 ? join(OUT, `state-${name}-${mode}.png`) : null;
        const r = await measureState(ctx, name, mode, shot);
        r.round = round + 1;
        results.push(r);
        log(
          `round ${round + 1} ${mode} ${name}: CPU ${r.cpu.toFixed(0)}%, PSS ${(r.pss / 1024).toFixed(1)} MiB${r.buildSeen ? ' (a build was running)' : ''}${r.otherEngines.length ? ` (other web engine processes: ${r.otherEngines.join(', ')})` : ''}`,
        );
      }
    }
  }

  await stop(wm);
  await stop(xvfb);
  await lobby.close();
  await dev.close();
  const report = {
    rounds: ROUNDS,
    settleSeconds: SETTLE_MS / 1000,
    windowSeconds: WINDOW_MS / 1000,
    openbox: openboxVersion,
    results,
  };
  writeFileSync(join(OUT, 'launcher-states.json'), JSON.stringify(report, null, 2));
  printReport(report);
}

function printReport(r) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  const cell = (xs, fmt) => {
    const s = stats(xs);
    return `${fmt(s.median)} (${fmt(s.min)}–${fmt(s.max)})`;
  };
  const pct = (x) => x.toFixed(0);
  console.log(
    `launcher process tree (launcher, WebKitNetworkProcess, WebKitWebProcess; a game it started left out) per state,`,
  );
  console.log(
    `on Xvfb with openbox ${r.openbox}; each measurement a fresh launcher and HOME, the state entered, ${r.settleSeconds} s to settle,`,
  );
  console.log(
    `CPU (utime+stime, % of one core) over the next ${r.windowSeconds} s, PSS at its end; median of ${r.rounds} round(s) (min–max)`,
  );
  const width = 38;
  console.log(`${''.padEnd(width)}${MODE_ORDER.map((m) => MODES[m].label.padEnd(46)).join('')}`);
  console.log(
    `${'state'.padEnd(width)}${MODE_ORDER.map(() => `${'CPU %'.padEnd(16)}${'PSS MiB'.padEnd(30)}`).join('')}`,
  );
  for (const name of STATE_ORDER) {
    let line = STATES[name].label.padEnd(width);
    for (const mode of MODE_ORDER) {
      const rows = r.results.filter((x) => x.state === name && x.mode === mode);
      const busy = rows.filter((x) => x.buildSeen).length;
      line += `${cell(
        rows.map((x) => x.cpu),
        pct,
      )}${busy ? '*' : ''}`.padEnd(16);
      const shared = rows.filter((x) => x.otherEngines.length).length;
      const pss = `${cell(
        rows.map((x) => x.pss),
        mib,
      )}${shared ? '†' : ''}`;
      line += pss.padEnd(30);
    }
    console.log(line);
  }
  const busy = r.results.filter((x) => x.buildSeen);
  console.log(
    `heavy build (pgrep -f 'cc1plus|cmake --build') seen during ${busy.length} of ${r.results.length} measuring windows` +
      (busy.length
        ? ` (marked *: ${busy.map((x) => `round ${x.round} ${x.mode} ${x.state}`).join(', ')}); those figures are not final`
        : ''),
  );
  const shared = r.results.filter((x) => x.otherEngines.length);
  console.log(
    `other web engine processes (not this tree's) running during ${shared.length} of ${r.results.length} measuring windows` +
      (shared.length
        ? ' (marked †): they share library pages with the tree and lower its PSS'
        : ''),
  );
  console.log(
    'every measuring window (round, rendering, state: CPU %, PSS MiB, heavy build seen at any of the checks 2 s apart, other web engine processes at its start or end):',
  );
  for (const x of r.results) {
    console.log(
      `  ${x.round} ${x.mode.padEnd(10)} ${STATES[x.state].label.padEnd(width)}${pct(x.cpu).padStart(4)} %  ${mib(x.pss).padStart(6)} MiB  build: ${x.buildSeen ? 'YES' : 'no '}  others: ${x.otherEngines.join(', ') || 'none'}`,
    );
  }
  console.log('how each state is reached:');
  for (const name of STATE_ORDER) console.log(`  ${STATES[name].label}: ${STATES[name].how}`);
  console.log('by process, last round (CPU % / PSS MiB):');
  for (const name of STATE_ORDER) {
    for (const mode of MODE_ORDER) {
      const last = r.results.filter((x) => x.state === name && x.mode === mode).at(-1);
      const parts = Object.keys(last.pssByName).map(
        (n) => `${n} ${pct(last.cpuByName[n] ?? 0)}% / ${mib(last.pssByName[n])}`,
      );
      console.log(`  ${STATES[name].label}, ${mode}: ${parts.join(', ')}`);
    }
  }
  console.log(
    `raw samples: ${join(OUT, 'launcher-states.json')}; screenshots at the end of each window of the last round: ${join(OUT, 'state-*.png')}`,
  );
}

main().then(
  () => {
    cleanup();
    process.exit(0);
  },
  (e) => {
    console.error(`launcher-states: ${e.message}`);
    cleanup();
    process.exit(1);
  },
);
