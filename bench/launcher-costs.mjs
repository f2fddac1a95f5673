// What a player pays for the launcher window, measured side by side in one run against WebKitGTK's
// MiniBrowser showing the same page:
//   - cold start: wall time from spawning the process to the page's release-manifest GET arriving
//     at the dev backend (the page decides its primary action right after that answer);
//   - memory: PSS and RSS summed over the process tree (the program plus its WebKit processes),
//     idle a few seconds after the decision, and for the launcher also while it installs a large
//     build from loopback.
// Run through bench/launcher-costs, which checks the prerequisites; prints a report and writes
// the raw samples as JSON. Loopback only; every wait is bounded; every process started here runs
// in its own process group and is ended through it.
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { brotliDecompressSync } from 'node:zlib';
import { extname, join, normalize, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { DEV_CONTROL_HEADERS, startDevServer } from '../tools/devserver/server.mjs';
import { startXvfb, xdotool } from '../tests/support/window/display.mjs';
import { allProcesses } from '../tests/support/window/process-tree.mjs';
import { start, stop, withTimeout } from '../tests/support/window/processes.mjs';
import { launcherEnv } from './support/launcher-env.mjs';
import { benchLifetime } from './support/lifetime.mjs';
import { cpuBetween, median, sampleMemory, stats } from './support/tree-costs.mjs';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    'download-mib': { type: 'string', default: '1024' },
    'download-runs': { type: 'string', default: '3' },
    'idle-seconds': { type: 'string', default: '5' },
    // Leaves out MiniBrowser on the page without its background video and with a lighter one.
    'no-attribution': { type: 'boolean', default: false },
    launcher: { type: 'string', default: join(ROOT, 'build-dev', 'bin', 'torva-launcher') },
    minibrowser: {
      type: 'string',
      default: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
    },
    port: { type: 'string', default: '47800' },
    out: { type: 'string', default: join(ROOT, 'test-output', 'bench') },
  },
});
const RUNS = Number(opts.runs);
if (!(RUNS >= 1)) throw new Error('--runs must be at least 1');
const DOWNLOAD_MIB = Number(opts['download-mib']);
const DOWNLOAD_RUNS = Number(opts['download-runs']);
const IDLE_MS = Number(opts['idle-seconds']) * 1000;
const PORT = Number(opts.port);
const OUT = opts.out;
const DEV_ZIP = join(ROOT, 'build-dev', 'devserver', 'torva_dev_mac.zip');
// The whole benchmark ends by this deadline whatever happens.
const DEADLINE_MS = 25 * 60 * 1000;
// Where the primary button sits in the launcher's fixed 1280×720 window, placed at the screen's
// origin by an X server without a window manager (zone-bl: 32 px margins, 240×56 button).
const PRIMARY_BUTTON = { x: 150, y: 660 };
const MANIFEST_KEY = 'GET /manifest/torva-dev.json';
const COMMITTED_MANIFEST_URL = 'https://releases.torva.invalid/manifest/torva-dev.json';
const COMMITTED_LOBBY_URL = 'wss://lobby.torva.invalid/socket/websocket';

const { scratch, cleanup } = benchLifetime('launcher-costs', DEADLINE_MS);

const log = (...a) => console.error('#', ...a);

// --- servers --------------------------------------------------------------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.mp4': 'video/mp4',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain',
};

// A stand-in for the native bridge, enough for the page to reach its first decision.
const STAND_IN_BRIDGE = `<script>
(() => {
  const answers = { current_platform_cmd: 'mac', read_install_state: null, auth_status: null };
  const invoke = (command) => Object.hasOwn(answers, command)
    ? Promise.resolve(answers[command]) : Promise.reject('not in the benchmark stand-in: ' + command);
  const none = () => Promise.resolve(null);
  window.launcherBridge = Object.freeze({
    invoke,
    listen: () => Promise.resolve(() => {}),
    window: { minimize: none, close: none, startDragging: none },
    opener: { openUrl: none },
  });
})();
</script>`;

// The ui/ files over http for MiniBrowser, changed only as the build changes them (the two
// addresses in addresses.js) plus the stand-in bridge in index.html.
function pageFiles(manifestUrl, lobbyUrl) {
  const uiDir = join(ROOT, 'ui');
  const files = new Map();
  const walk = (dir, prefix) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path, `${prefix}${entry.name}/`);
      else files.set(`/${prefix}${entry.name}`, readFileSync(path));
    }
  };
  walk(uiDir, '');
  const addresses = files.get('/addresses.js').toString('utf8');
  if (!addresses.includes(COMMITTED_MANIFEST_URL) || !addresses.includes(COMMITTED_LOBBY_URL)) {
    throw new Error(
      'ui/addresses.js no longer holds the committed addresses this benchmark replaces',
    );
  }
  files.set(
    '/addresses.js',
    Buffer.from(
      addresses.replace(COMMITTED_MANIFEST_URL, manifestUrl).replace(COMMITTED_LOBBY_URL, lobbyUrl),
    ),
  );
  const index = files.get('/index.html').toString('utf8');
  if (!index.includes('<head>'))
    throw new Error('ui/index.html has no <head> for the stand-in bridge');
  files.set('/index.html', Buffer.from(index.replace('<head>', `<head>\n${STAND_IN_BRIDGE}`)));
  return files;
}

// Which served files differ from the copies compiled into the launcher (both as the page sees them).
function compareWithEmbedded(files) {
  const dir = join(ROOT, 'build-dev', 'generated', 'pages');
  const table = readFileSync(join(dir, 'page_table.cpp'), 'utf8');
  const embedded = new Map(
    [...table.matchAll(/\{"([^"]+)", torva_page_(\d+),/g)].map(([, path, n]) => [
      path,
      brotliDecompressSync(readFileSync(join(dir, `page_${n}.br`))),
    ]),
  );
  const differ = [];
  for (const [path, body] of embedded) {
    const served = files.get(path);
    if (path === '/index.html') {
      if (
        !served ||
        served.toString('utf8').replace(`\n${STAND_IN_BRIDGE}`, '') !== body.toString('utf8')
      )
        differ.push(path);
    } else if (!served || !served.equals(body)) differ.push(path);
  }
  for (const path of files.keys())
    if (!embedded.has(path) && !path.endsWith('OFL.txt')) differ.push(`${path} (not embedded)`);
  return differ;
}

function otherWebKitProcesses() {
  return allProcesses()
    .filter((p) => /^(WebKit|MiniBrowser|torva-launcher|chrom)/i.test(p.comm))
    .map((p) => `${p.pid} ${p.comm}`);
}

function listen(server) {
  return new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(0, '127.0.0.1', () => res(server.address().port));
  });
}

async function startPageServer(files) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const body = files.get(path === '/' ? '/index.html' : path);
    if (!body) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers = {
      'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-cache',
    };
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range && (range[1] || range[2])) {
      const first = range[1] ? Number(range[1]) : Math.max(0, body.length - Number(range[2]));
      const last =
        range[1] && range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
      if (first > last || first >= body.length) {
        res.writeHead(416, { 'Content-Range': `bytes */${body.length}` });
        res.end();
        return;
      }
      res.writeHead(206, {
        ...headers,
        'Content-Range': `bytes ${first}-${last}/${body.length}`,
        'Content-Length': last - first + 1,
      });
      res.end(body.subarray(first, last + 1));
      return;
    }
    res.writeHead(200, { ...headers, 'Content-Length': body.length });
    res.end(body);
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

// Serves one large build and says when each transfer started and when its last byte was written.
async function startBuildServer(path, size) {
  const transfers = [];
  const server = createServer((req, res) => {
    const transfer = { start: performance.now(), end: null };
    transfers.push(transfer);
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': size });
    // The client may close its end as soon as it has every byte, before 'finish' is seen here.
    const ended = () => {
      transfer.end ??= performance.now();
    };
    res.on('finish', ended);
    res.on('close', ended);
    createReadStream(path).pipe(res);
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}/torva-large.zip`,
    transfers,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}

// --- one run ----------------------------------------------------------------------------------------

const requests = []; // [{key, t}] seen by the dev backend
function nextRequest(key, after) {
  return (async () => {
    for (;;) {
      const hit = requests.find((r) => r.key === key && r.t >= after);
      if (hit) return hit.t;
      await sleep(5);
    }
  })();
}

function baseEnv(display, home) {
  return launcherEnv(display, home, { rendering: 'off' });
}

function screenshot(display, file) {
  return new Promise((res) =>
    execFile('import', ['-display', display, '-window', 'root', file], { timeout: 15000 }, () =>
      res(file),
    ),
  );
}

// Starts one side with a fresh HOME (or the given one), times spawn → manifest GET, and after
// idleMs samples memory three times half a second apart.
async function coldStart(
  side,
  cmd,
  args,
  display,
  { home, idleMs = IDLE_MS, shot = null, afterDecision = null } = {},
) {
  const ownHome = home ?? mkdtempSync(join(scratch, 'home-'));
  const t0 = performance.now();
  const proc = start(cmd, args, baseEnv(display, ownHome));
  try {
    const decided = await withTimeout(
      Promise.race([
        nextRequest(MANIFEST_KEY, t0),
        proc.exited.then((e) => {
          throw new Error(`${side} exited early (${JSON.stringify(e)}): ${proc.stderr()}`);
        }),
      ]),
      30000,
      `${side}: the manifest request`,
    );
    const result = { side, ms: decided - t0, idle: null };
    if (idleMs > 0) {
      if (afterDecision) result.adjusted = await afterDecision(proc.pid);
      // CPU is counted over the second half of the wait, once the first paint and any resize are over.
      await sleep(idleMs / 2);
      const cpuFrom = sampleMemory(proc.pid);
      await sleep(idleMs / 2);
      result.idleCpu = cpuBetween(cpuFrom, sampleMemory(proc.pid));
      const samples = [];
      for (let i = 0; i < 3; i++) {
        samples.push(sampleMemory(proc.pid));
        await sleep(500);
      }
      const mid = [...samples].sort((a, b) => a.pss - b.pss)[1];
      result.idle = { pss: mid.pss, rss: mid.rss, byName: mid.byName };
    }
    if (shot) result.screenshot = await screenshot(display, shot);
    return result;
  } finally {
    await stop(proc);
    if (!home) rmSync(ownHome, { recursive: true, force: true });
  }
}

async function downloadRun(cmd, display, build, { shot = null } = {}) {
  const home = mkdtempSync(join(scratch, 'home-'));
  const record = join(
    home,
    'Library',
    'Application Support',
    'com.torva.launcher',
    'launcher.json',
  );
  const t0 = performance.now();
  const proc = start(cmd, [], baseEnv(display, home));
  try {
    await withTimeout(nextRequest(MANIFEST_KEY, t0), 30000, 'launcher: the manifest request');
    await sleep(IDLE_MS);
    const before = sampleMemory(proc.pid);
    const transfersBefore = build.transfers.length;
    await xdotool(
      display,
      ['mousemove', String(PRIMARY_BUTTON.x), String(PRIMARY_BUTTON.y), 'click', '1'],
      10000,
    );
    const clicked = performance.now();
    const samples = [];
    let shotTaken = null;
    // Samples every 100 ms until the install record is written (at most 5 minutes).
    for (let i = 0; i < 3000; i++) {
      samples.push(sampleMemory(proc.pid));
      if (existsSync(record)) break;
      if (i === 50 && build.transfers.length === transfersBefore)
        throw new Error('the click on INSTALL did not start a download');
      if (
        shot &&
        !shotTaken &&
        build.transfers.length > transfersBefore &&
        performance.now() - build.transfers.at(-1).start > 1000
      ) {
        shotTaken = screenshot(display, shot);
      }
      if (performance.now() - clicked > 300000)
        throw new Error('the install did not finish in 5 minutes');
      const last = build.transfers[transfersBefore];
      if (last?.end && performance.now() - last.end > 120000)
        throw new Error('no install record 2 minutes after the download ended');
      await sleep(100);
    }
    const done = performance.now();
    const transfer = build.transfers[transfersBefore];
    if (!transfer || transfer.end === null)
      throw new Error(
        `the build download did not complete: ${JSON.stringify({ transfersBefore, transfers: build.transfers, samples: samples.length, done: done - clicked })}`,
      );
    await shotTaken;
    await sleep(IDLE_MS);
    const after = sampleMemory(proc.pid);
    const during = samples.filter((s) => s.t >= transfer.start && s.t <= transfer.end);
    const rest = samples.filter((s) => s.t > transfer.end);
    if (during.length < 2)
      throw new Error('the download was too short to sample; use a larger --download-mib');
    const peakOf = (xs) => xs.reduce((m, s) => (s.pss > m.pss ? s : m), xs[0]);
    const peak = peakOf(during);
    return {
      downloadCpu: cpuBetween(during[0], during.at(-1)),
      downloadMs: transfer.end - transfer.start,
      installMs: done - transfer.start,
      samples: during.length,
      before: { pss: before.pss, rss: before.rss },
      downloadMedianPss: median(during.map((s) => s.pss)),
      downloadMedianRss: median(during.map((s) => s.rss)),
      downloadPeak: { pss: peak.pss, rss: peak.rss, byName: peak.byName },
      afterDownloadPeakPss: rest.length ? peakOf(rest).pss : null,
      afterDownloadPeakByName: rest.length ? peakOf(rest).byName : null,
      idleAfterInstall: { pss: after.pss, rss: after.rss },
    };
  } finally {
    await stop(proc);
    rmSync(home, { recursive: true, force: true });
  }
}

// --- main -----------------------------------------------------------------------------------------

async function main() {
  if (!existsSync(opts.launcher)) throw new Error(`no launcher at ${opts.launcher}`);
  if (!existsSync(opts.minibrowser)) throw new Error(`no MiniBrowser at ${opts.minibrowser}`);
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
  const lobbyUrl = `ws://127.0.0.1:${PORT + 1}/socket/websocket`;
  const files = pageFiles(dev.manifestUrl, lobbyUrl);
  const page = await startPageServer(files);
  const differ = compareWithEmbedded(files);
  const others = otherWebKitProcesses();
  const xvfb = await startXvfb();
  log(`display ${xvfb.display}, dev backend ${dev.base}, MiniBrowser page ${page.url}`);

  // MiniBrowser opens 1024×768 with a 38 px toolbar; once it has decided, its window is made
  // 1280×758 so the page idles at the launcher's 1280×720.
  const resizeMiniBrowser = (pid) =>
    xdotool(
      xvfb.display,
      [
        'search',
        '--sync',
        '--all',
        '--onlyvisible',
        '--pid',
        String(pid),
        '--name',
        '.',
        'windowsize',
        '%@',
        '1280',
        '758',
      ],
      5000,
    ).then(
      () => true,
      () => false,
    );
  const sides = {
    launcher: { cmd: opts.launcher, args: [] },
    minibrowser: { cmd: opts.minibrowser, args: [page.url], afterDecision: resizeMiniBrowser },
  };
  // Variants of MiniBrowser's page that put a figure on the background video: without it, and
  // with a lighter encoding of it (640×360, 15 frames a second, no sound track; needs ffmpeg).
  const variantPages = [];
  let lightVideoBytes = null;
  if (!opts['no-attribution']) {
    const withoutVideo = new Map(files);
    const index = files.get('/index.html').toString('utf8');
    const stripped = index.replace(/<video[\s\S]*?<\/video>\s*/, '');
    if (stripped === index) throw new Error('ui/index.html has no <video> element to leave out');
    withoutVideo.set('/index.html', Buffer.from(stripped));
    variantPages.push(['minibrowser-no-video', await startPageServer(withoutVideo)]);
    const light = join(scratch, 'hero-light.mp4');
    try {
      execFileSync(
        'ffmpeg',
        [
          '-v',
          'error',
          '-i',
          join(ROOT, 'ui', 'assets', 'hero.mp4'),
          '-an',
          '-vf',
          'scale=640:360,fps=15',
          '-c:v',
          'libx264',
          '-crf',
          '26',
          '-pix_fmt',
          'yuv420p',
          '-movflags',
          '+faststart',
          light,
        ],
        { timeout: 120000 },
      );
      const withLightVideo = new Map(files);
      withLightVideo.set('/assets/hero.mp4', readFileSync(light));
      variantPages.push(['minibrowser-light-video', await startPageServer(withLightVideo)]);
      lightVideoBytes = statSync(light).size;
    } catch (e) {
      log(`no lighter video variant (${e.code === 'ENOENT' ? 'ffmpeg is missing' : e.message})`);
    }
    for (const [name, server] of variantPages)
      sides[name] = { cmd: opts.minibrowser, args: [server.url], afterDecision: resizeMiniBrowser };
  }
  const names = Object.keys(sides);
  const report = {
    pageFilesDifferingFromEmbedded: differ,
    otherBrowserProcessesAtStart: others,
    runs: RUNS,
    idleSeconds: IDLE_MS / 1000,
    lightVideoBytes,
    cold: Object.fromEntries(names.map((n) => [n, []])),
    second: Object.fromEntries(names.map((n) => [n, []])),
  };

  // One unmeasured start of each warms the disk cache for both alike.
  for (const [side, s] of Object.entries(sides))
    await coldStart(side, s.cmd, s.args, xvfb.display, { idleMs: 0 });

  for (let i = 0; i < RUNS; i++) {
    // Rotating which side goes first spreads any drift over all of them.
    const order = [...names.slice(i % names.length), ...names.slice(0, i % names.length)];
    for (const side of order) {
      const s = sides[side];
      const home = mkdtempSync(join(scratch, 'home-'));
      const shot = i === RUNS - 1 ? join(OUT, `${side}-idle.png`) : null;
      const first = await coldStart(side, s.cmd, s.args, xvfb.display, {
        home,
        shot,
        afterDecision: s.afterDecision,
      });
      // The same HOME again: what every later start pays once first-run caches exist.
      const again = await coldStart(side, s.cmd, s.args, xvfb.display, { home, idleMs: 0 });
      rmSync(home, { recursive: true, force: true });
      if (first.adjusted === false) throw new Error(`could not resize the ${side} window`);
      report.cold[side].push(first);
      report.second[side].push(again);
      log(
        `run ${i + 1} ${side}: ${first.ms.toFixed(0)} ms (again ${again.ms.toFixed(0)} ms), idle PSS ${(first.idle.pss / 1024).toFixed(1)} MiB`,
      );
    }
  }

  if (DOWNLOAD_RUNS > 0) {
    const dir = join(scratch, 'large');
    mkdirSync(join(dir, 'game', 'Torva.app', 'Contents', 'MacOS'), { recursive: true });
    log(`making a ${DOWNLOAD_MIB} MiB build`);
    execFileSync(
      'bash',
      [
        '-c',
        `head -c ${DOWNLOAD_MIB * 1024 * 1024} /dev/urandom > game/Torva.app/Contents/MacOS/Torva && cd game && zip -q -0 -r ../large.zip . && rm -rf ../game`,
      ],
      { cwd: dir, timeout: 300000 },
    );
    const zipPath = join(dir, 'large.zip');
    const size = statSync(zipPath).size;
    const hash = createHash('sha256');
    for await (const chunk of createReadStream(zipPath)) hash.update(chunk);
    const build = await startBuildServer(zipPath, size);
    const res = await fetch(`${dev.base}/__dev/manifest`, {
      method: 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: JSON.stringify({
        client: {
          mac: {
            downloadUrl: build.url,
            sha256: hash.digest('hex'),
            sizeBytes: size,
            executable: 'Torva.app',
          },
          win64: null,
        },
      }),
    });
    if (!res.ok) throw new Error(`the dev backend refused the manifest override: ${res.status}`);
    report.download = { bytes: size, runs: [] };
    for (let i = 0; i < DOWNLOAD_RUNS; i++) {
      const shot = i === DOWNLOAD_RUNS - 1 ? join(OUT, 'launcher-download.png') : null;
      const r = await downloadRun(opts.launcher, xvfb.display, build, { shot });
      report.download.runs.push(r);
      log(
        `download ${i + 1}: ${(r.downloadMs / 1000).toFixed(2)} s download, ${(r.installMs / 1000).toFixed(2)} s to installed, median PSS ${(r.downloadMedianPss / 1024).toFixed(1)} MiB, peak ${(r.downloadPeak.pss / 1024).toFixed(1)} MiB`,
      );
    }
    build.close();
  }

  page.close();
  for (const [, server] of variantPages) server.close();
  await dev.close();
  await stop(xvfb);
  writeFileSync(join(OUT, 'launcher-costs.json'), JSON.stringify(report, null, 2));
  printReport(report);
}

function printReport(r) {
  const mib = (kib) => (kib / 1024).toFixed(1);
  const fmtMs = (s) =>
    `${s.median.toFixed(0)} ms (min ${s.min.toFixed(0)}, max ${s.max.toFixed(0)})`;
  const fmtMiB = (s) => `${mib(s.median)} MiB (min ${mib(s.min)}, max ${mib(s.max)})`;
  const ratio = (a, b) => (a / b).toFixed(2);
  const L = r.cold.launcher;
  const M = r.cold.minibrowser;
  const coldL = stats(L.map((x) => x.ms));
  const coldM = stats(M.map((x) => x.ms));
  const againL = stats(r.second.launcher.map((x) => x.ms));
  const againM = stats(r.second.minibrowser.map((x) => x.ms));
  const pssL = stats(L.map((x) => x.idle.pss));
  const pssM = stats(M.map((x) => x.idle.pss));
  const rssL = stats(L.map((x) => x.idle.rss));
  const rssM = stats(M.map((x) => x.idle.rss));
  console.log(
    `page files served to MiniBrowser that differ from the launcher's embedded copies: ${r.pageFilesDifferingFromEmbedded.join(', ') || 'none'}`,
  );
  if (r.otherBrowserProcessesAtStart.length)
    console.log(
      `warning: other web engine processes were running (they share library pages, lowering PSS): ${r.otherBrowserProcessesAtStart.join(', ')}`,
    );
  console.log(
    `cold start to the manifest request, fresh HOME, ${r.runs} runs each (median, min, max)`,
  );
  console.log(`  launcher     ${fmtMs(coldL)}`);
  console.log(`  MiniBrowser  ${fmtMs(coldM)}`);
  console.log(`  ratio launcher/MiniBrowser (medians): ${ratio(coldL.median, coldM.median)}`);
  console.log(`second start, same HOME`);
  console.log(`  launcher     ${fmtMs(againL)}`);
  console.log(`  MiniBrowser  ${fmtMs(againM)}`);
  console.log(`  ratio: ${ratio(againL.median, againM.median)}`);
  console.log(`idle memory ${r.idleSeconds} s after the decision, process tree`);
  console.log(`  launcher     PSS ${fmtMiB(pssL)}   RSS ${fmtMiB(rssL)}`);
  console.log(`  MiniBrowser  PSS ${fmtMiB(pssM)}   RSS ${fmtMiB(rssM)}`);
  console.log(
    `  ratio PSS ${ratio(pssL.median, pssM.median)}   RSS ${ratio(rssL.median, rssM.median)}`,
  );
  const byProcess = (byName) =>
    Object.entries(byName)
      .map(([n, v]) => `${n}${v.count > 1 ? `×${v.count}` : ''} ${mib(v.pss)}`)
      .join(', ');
  const cpuL = stats(L.map((x) => x.idleCpu.total));
  const cpuM = stats(M.map((x) => x.idleCpu.total));
  const fmtPct = (s) =>
    `${s.median.toFixed(0)}% (min ${s.min.toFixed(0)}, max ${s.max.toFixed(0)})`;
  const cpuByName = (byName) =>
    Object.entries(byName)
      .map(([n, v]) => `${n} ${v.toFixed(0)}%`)
      .join(', ');
  console.log(
    `  CPU while idle (percent of one core, the last ${r.idleSeconds / 2} s before the samples):`,
  );
  console.log(
    `    launcher ${fmtPct(cpuL)}; MiniBrowser ${fmtPct(cpuM)}; ratio ${ratio(cpuL.median, cpuM.median)}`,
  );
  console.log(
    `    by process (last run): launcher: ${cpuByName(L.at(-1).idleCpu.byName)}; MiniBrowser: ${cpuByName(M.at(-1).idleCpu.byName)}`,
  );
  console.log(`  by process (PSS MiB, last run): launcher: ${byProcess(L.at(-1).idle.byName)}`);
  console.log(`                                  MiniBrowser: ${byProcess(M.at(-1).idle.byName)}`);
  const variants = {
    'minibrowser-no-video': 'without its background <video>',
    'minibrowser-light-video': `with the video re-encoded lighter (640×360, 15 fps, no sound track: ${r.lightVideoBytes} bytes against ${statSync(join(ROOT, 'ui', 'assets', 'hero.mp4')).size})`,
  };
  for (const [name, what] of Object.entries(variants)) {
    const V = r.cold[name];
    if (!V) continue;
    const pssV = stats(V.map((x) => x.idle.pss));
    const cpuV = stats(V.map((x) => x.idleCpu.total));
    console.log(`attribution: MiniBrowser on the same page ${what}`);
    console.log(
      `  cold start   ${fmtMs(stats(V.map((x) => x.ms)))}   second start ${fmtMs(stats(r.second[name].map((x) => x.ms)))}`,
    );
    console.log(
      `  idle         PSS ${fmtMiB(pssV)}   RSS ${fmtMiB(stats(V.map((x) => x.idle.rss)))}   CPU ${fmtPct(cpuV)}`,
    );
    console.log(
      `  against MiniBrowser on the page as shipped (medians): PSS ${mib(pssV.median - pssM.median)} MiB (ratio ${ratio(pssV.median, pssM.median)}), CPU ${(cpuV.median - cpuM.median).toFixed(0)} points of one core`,
    );
    console.log(
      `  by process (PSS MiB, last run): ${byProcess(V.at(-1).idle.byName)}; CPU: ${cpuByName(V.at(-1).idleCpu.byName)}`,
    );
  }
  if (r.download) {
    const D = r.download.runs;
    const med = stats(D.map((x) => x.downloadMedianPss));
    const peak = stats(D.map((x) => x.downloadPeak.pss));
    const medRss = stats(D.map((x) => x.downloadMedianRss));
    const peakRss = stats(D.map((x) => x.downloadPeak.rss));
    console.log(
      `launcher installing a ${(r.download.bytes / 1048576).toFixed(0)} MiB build from loopback, ${D.length} runs (download ${stats(D.map((x) => x.downloadMs / 1000)).median.toFixed(2)} s, to installed ${stats(D.map((x) => x.installMs / 1000)).median.toFixed(2)} s, ${D.map((x) => x.samples).join('/')} samples during the download)`,
    );
    console.log(
      `  just before the click (${r.idleSeconds} s after the decision): PSS ${fmtMiB(stats(D.map((x) => x.before.pss)))}`,
    );
    console.log(`  during the download: median PSS ${fmtMiB(med)}   peak PSS ${fmtMiB(peak)}`);
    console.log(
      `                       median RSS ${fmtMiB(medRss)}   peak RSS ${fmtMiB(peakRss)}`,
    );
    console.log(
      `  ratio to MiniBrowser idle (PSS medians): median ${ratio(med.median, pssM.median)}, peak ${ratio(peak.median, pssM.median)}`,
    );
    const afterPeaks = D.map((x) => x.afterDownloadPeakPss).filter((x) => x !== null);
    if (afterPeaks.length)
      console.log(`  verify and unpack after the download: peak PSS ${fmtMiB(stats(afterPeaks))}`);
    console.log(
      `  idle after the install: PSS ${fmtMiB(stats(D.map((x) => x.idleAfterInstall.pss)))}`,
    );
    console.log(
      `  by process at the download peak (PSS MiB, last run): ${byProcess(D.at(-1).downloadPeak.byName)}`,
    );
    console.log(
      `  CPU during the download (percent of one core): ${fmtPct(stats(D.map((x) => x.downloadCpu.total)))}; by process (last run): ${cpuByName(D.at(-1).downloadCpu.byName)}`,
    );
  }
  console.log(`screenshots and raw samples: ${OUT}`);
}

main().then(
  () => {
    cleanup();
    process.exit(0);
  },
  (e) => {
    console.error(`launcher-costs: ${e.message}`);
    cleanup();
    process.exit(1);
  },
);
