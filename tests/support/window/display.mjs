// The X server a window test or a benchmark draws on, and xdotool on it.
import { execFile } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { firstLine, start, stop, withTimeout } from './processes.mjs';

// An X server of our own. Without -noreset the server resets whenever its last client leaves, and
// refuses a client that connects meanwhile: a check run just as a stopped launcher lets go would
// fail to open the display.
export async function startXvfb() {
  const xvfb = start(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    process.env,
    { stdout: 'pipe' },
  );
  let number;
  try {
    // A hang guard only: the server names its display as soon as it listens.
    number = await withTimeout(firstLine(xvfb.child, 'Xvfb'), 60_000, 'Xvfb');
  } catch (e) {
    await stop(xvfb);
    throw new Error(`${e.message}: ${xvfb.stderr()}`, { cause: e });
  }
  return { ...xvfb, display: `:${number}`, stop: () => stop(xvfb) };
}

// One X server for a whole test file: the caller's DISPLAY when there is one, else our own.
export async function startDisplay() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: async () => {} };
  return startXvfb();
}

// xdotool on `display`; its output as a list of lines. A window that goes away while xdotool
// walks the window tree (a launcher closing, a toolkit's short-lived windows) stops it with an X
// error and no output. That says nothing about the windows asked for, so the call is made again.
// A `search` that finds nothing answers 1 with no output: an empty list.
export async function xdotool(display, args, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const { error, out, err } = await new Promise((done) =>
      execFile(
        'xdotool',
        args,
        {
          env: { ...process.env, DISPLAY: display },
          timeout: Math.max(1, deadline - Date.now()),
          killSignal: 'SIGKILL',
        },
        (e, stdout, stderr) => done({ error: e, out: stdout, err: stderr }),
      ),
    );
    if (!error) return out.split('\n').filter(Boolean);
    if (/BadWindow|BadDrawable/.test(err) && Date.now() < deadline) {
      await sleep(50);
      continue;
    }
    if (args[0] === 'search' && error.code === 1 && out === '' && err === '') return [];
    throw new Error(`xdotool ${args.join(' ')}: ${err.trim() || error.message}`);
  }
}
