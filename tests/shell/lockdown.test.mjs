// The page in the real launcher window holds a native bridge, so it gets no more than the
// launcher needs: its own scheme and the build's two addresses to talk to, no windows, no
// permissions, and a content process in WebKit's sandbox (or a clear word where there is none).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDisplay } from '../support/window/display.mjs';
import { ROOT, startLauncher } from '../support/window/launcher-driver.mjs';
import { processTree } from '../support/window/process-tree.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const UNSANDBOXED = /torva: the web content runs without its sandbox: \S/;

// The addresses this build was configured with, as the page got them.
function buildSetting(name) {
  const line = readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${name}:`));
  assert.ok(line, `${name} in ${BUILD}/CMakeCache.txt`);
  return line.slice(line.indexOf('=') + 1);
}

// A loopback server that would answer any page (CORS open to all) and counts what reaches it.
async function startForeignServer() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('foreign');
  });
  server.on('upgrade', (req, socket) => {
    seen.push(req.url);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function bubblewrap(args) {
  const run = spawnSync('/usr/bin/bwrap', args, { encoding: 'utf8' });
  return run.status === 0 ? null : (run.stderr || String(run.error)).trim();
}

// What WebKit's sandbox needs of bubblewrap, as the launcher tries it.
const SANDBOX_PROBE = [
  '--die-with-parent',
  '--unshare-pid',
  '--unshare-net',
  '--unshare-uts',
  '--ro-bind',
  '/',
  '/',
  '--dev',
  '/dev',
  '--proc',
  '/proc',
  'true',
];
// Null when this machine can give them, or what bubblewrap said.
const sandboxUnavailable = () => bubblewrap(SANDBOX_PROBE);

const namespaceOf = (pid, kind) => readlinkSync(`/proc/${pid}/ns/${kind}`);

describe('the page in the launcher window', () => {
  let display;
  let launcher;
  let foreign;
  before(async () => {
    display = await startDisplay();
    foreign = await startForeignServer();
    launcher = await startLauncher({ display: display.display });
    await launcher.waitFor('return document.readyState === "complete" && !!window.launcherBridge');
  });
  after(async () => {
    await launcher?.close();
    await display?.stop();
    await foreign?.close();
  });

  it("connects only to its own scheme and the build's manifest and lobby origins", async () => {
    const manifestUrl = buildSetting('TORVA_MANIFEST_URL');
    const lobbyUrl = buildSetting('TORVA_LOBBY_URL');
    const foreignUrl = `http://${foreign.origin}/manifest.json`;
    // The allowed ones go first: a refusal of any of them would be reported before the
    // refusals of the foreign ones, which the page waits for.
    const cases = [
      { kind: 'fetch', url: 'torva://localhost/assets/logo.png', refused: false },
      { kind: 'fetch', url: manifestUrl, refused: false },
      { kind: 'socket', url: lobbyUrl, refused: false },
      { kind: 'fetch', url: foreignUrl, refused: true },
      { kind: 'socket', url: `ws://${foreign.origin}/socket/websocket`, refused: true },
    ];
    // Every attempt settles; a refusal is also reported, and those reports are waited for unless
    // a foreign address was reached, which no report can follow.
    const result = await launcher.run(
      `const [cases, done] = arguments;
      const refusals = [];
      const expected = cases.filter((c) => c.refused).length;
      let outcomes = null;
      const finish = () => {
        const through = outcomes && cases.some((c, i) => c.refused && outcomes[i].status !== undefined);
        if (outcomes && (refusals.length >= expected || through)) done({ refusals, outcomes });
      };
      document.addEventListener('securitypolicyviolation', (e) => {
        refusals.push({ url: e.blockedURI, directive: e.effectiveDirective });
        finish();
      });
      const attempt = (c) => {
        if (c.kind === 'fetch') {
          return fetch(c.url, { cache: 'no-store' })
            .then((r) => ({ url: c.url, status: r.status }), () => ({ url: c.url, rejected: true }));
        }
        return new Promise((settle) => {
          try {
            const socket = new WebSocket(c.url);
            socket.onopen = () => socket.close();
            socket.onclose = () => settle({ url: c.url, closed: true });
          } catch (e) { settle({ url: c.url, threw: e.name }); }
        });
      };
      Promise.all(cases.map(attempt)).then((settled) => { outcomes = settled; finish(); });`,
      cases,
    );
    assert.deepEqual(
      result.refusals,
      cases.filter((c) => c.refused).map((c) => ({ url: c.url, directive: 'connect-src' })),
    );
    const outcome = (url) => result.outcomes.find((o) => o.url === url);
    assert.deepEqual(outcome('torva://localhost/assets/logo.png'), {
      url: 'torva://localhost/assets/logo.png',
      status: 200,
    });
    assert.deepEqual(outcome(foreignUrl), { url: foreignUrl, rejected: true });
    assert.deepEqual(foreign.seen, [], 'nothing reached the foreign server');
  });

  it('keeps the lobby preview working under the policy: its inline style and avatar hues apply', async () => {
    await launcher.navigate('torva://localhost/lobby-preview.html');
    try {
      await launcher.waitFor(
        'return document.readyState === "complete" && document.querySelectorAll(".lb-mini-avatar").length > 1',
      );
      const look = await launcher.eval(`return {
        background: getComputedStyle(document.body).backgroundColor,
        hues: new Set([...document.querySelectorAll('.lb-mini-avatar')].map((a) => getComputedStyle(a).backgroundColor)).size,
      }`);
      assert.equal(look.background, 'rgb(5, 7, 13)');
      assert.ok(look.hues > 1, `avatars in ${look.hues} hue(s)`);
    } finally {
      await launcher.navigate('torva://localhost/index.html');
      await launcher.waitFor(
        'return document.readyState === "complete" && !!window.launcherBridge',
      );
    }
  });

  // A real click, so neither the popup blocker nor a missing user gesture is what refuses.
  // `body` runs in the click handler (the page's policy allows no eval, so it is part of the
  // script itself) and hands its answer to done().
  const clickThen = async (body) => {
    await launcher.eval(`const done = (value) => { window.__lockdownProbe = value; };
      const button = document.createElement('button');
      button.id = 'lockdown-probe';
      button.textContent = 'probe';
      button.style.cssText = 'position:fixed;left:320px;top:320px;width:120px;height:48px;z-index:2147483647';
      button.addEventListener('click', () => { ${body} }, { once: true });
      document.body.append(button);`);
    await launcher.click('#lockdown-probe');
    const value = await launcher.waitFor('return window.__lockdownProbe');
    await launcher.eval(
      'document.getElementById("lockdown-probe").remove(); delete window.__lockdownProbe;',
    );
    return value;
  };

  // Every frame of the view can post to the bridge's message handler, and the engine does not
  // say which frame posted: only the bridge script in the page's top frame may be answered.
  it('answers only the bridge script of its own top frame, not a frame inside the page', async () => {
    const call = JSON.stringify({ command: 'current_platform_cmd', args: {} });
    const answers = await launcher.run(
      `const [call, done] = arguments;
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const handler = frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers.torva;
      const post = (text) => (handler ? handler.postMessage(text) : Promise.resolve('no handler in the frame'))
        .then((answer) => answer, (failure) => 'rejected: ' + failure);
      Promise.all([post(call), post('0'.repeat(64) + ' ' + call), window.launcherBridge.invoke('current_platform_cmd')])
        .then((settled) => { frame.remove(); done(settled); });`,
      call,
    );
    const refused = JSON.stringify({
      error: "the launcher bridge answers only the launcher's own pages",
    });
    assert.deepEqual(answers, [refused, refused, 'mac']);
  });

  it('opens no window, even from a click', async () => {
    const before = await launcher.windowHandles();
    const opened = await clickThen(`
      const link = document.createElement('a');
      link.href = 'torva://localhost/lobby-preview.html';
      link.target = '_blank';
      document.body.append(link);
      link.click();
      link.remove();
      done({
        ours: String(window.open('torva://localhost/lobby-preview.html')),
        blank: String(window.open('about:blank', '_blank')),
        named: String(window.open('', 'second')),
      });`);
    assert.deepEqual(opened, { ours: 'null', blank: 'null', named: 'null' });
    assert.deepEqual(await launcher.windowHandles(), before);
  });

  it('has every permission request denied', async () => {
    const answers = await clickThen(`
      const answers = {};
      const settle = (name, value) => {
        answers[name] = value;
        if (Object.keys(answers).length === 3) done(answers);
      };
      const target = document.getElementById('lockdown-probe');
      document.addEventListener('pointerlockchange', () => settle('pointerLock', document.pointerLockElement ? 'granted' : 'released'), { once: true });
      document.addEventListener('pointerlockerror', () => settle('pointerLock', 'denied'), { once: true });
      Promise.resolve(target.requestPointerLock()).catch(() => {});
      Notification.requestPermission().then((answer) => settle('notifications', answer));
      navigator.geolocation.getCurrentPosition(() => settle('geolocation', 'granted'),
        (error) => settle('geolocation', error.code === error.PERMISSION_DENIED ? 'denied' : 'error ' + error.code));`);
    assert.deepEqual(answers, {
      pointerLock: 'denied',
      notifications: 'denied',
      geolocation: 'denied',
    });
  });

  it('runs its web content in its own mount and network namespaces', async (t) => {
    const unavailable = sandboxUnavailable();
    if (unavailable) return t.skip(`this machine cannot start bubblewrap: ${unavailable}`);
    const [shell] = processTree(launcher.driverPid).filter((p) => p.comm === 'torva-launcher');
    assert.ok(shell, 'the launcher process');
    const content = processTree(shell.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
    assert.ok(content.length > 0, 'a web content process');
    for (const { pid } of content) {
      for (const kind of ['mnt', 'net']) {
        assert.notEqual(namespaceOf(pid, kind), namespaceOf(shell.pid, kind), `${kind} of ${pid}`);
      }
    }
    assert.doesNotMatch(launcher.errors(), UNSANDBOXED);
  });
});

describe('the launcher on a machine that cannot start the sandbox', () => {
  // Without privileges, in a user namespace that may create no further ones: bubblewrap cannot
  // make its namespaces, as on machines that turn user namespaces off.
  const NO_NAMESPACES = [
    '/usr/bin/bwrap',
    '--dev-bind',
    '/',
    '/',
    '--unshare-user',
    '--disable-userns',
    '--cap-drop',
    'ALL',
    '--die-with-parent',
    '--',
  ];
  let display;
  let launcher;
  let unusable;
  before(async () => {
    unusable = bubblewrap([...NO_NAMESPACES.slice(1), 'true']);
    if (!unusable && !bubblewrap([...NO_NAMESPACES.slice(1), '/usr/bin/bwrap', ...SANDBOX_PROBE])) {
      unusable = 'bubblewrap still starts inside a namespace that forbids new ones';
    }
    if (unusable) return;
    display = await startDisplay();
    launcher = await startLauncher({ display: display.display, wrap: NO_NAMESPACES });
  });
  after(async () => {
    await launcher?.close();
    await display?.stop();
  });

  it('still shows its page and says on standard error that it runs unsandboxed', async (t) => {
    if (unusable) return t.skip(`no such machine can be made here: ${unusable}`);
    await launcher.waitFor('return document.readyState === "complete" && !!window.launcherBridge');
    assert.deepEqual(await launcher.invoke('current_platform_cmd'), { ok: 'mac' });
    assert.match(launcher.errors(), UNSANDBOXED);
  });
});
