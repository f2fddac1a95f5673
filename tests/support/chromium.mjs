// Debian's Chromium, headless, with nothing reaching out to the network on its own: the page
// and lobby suites both drive it through playwright-core.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// A page in a fresh context that keeps every request on the loopback address and fails the test
// when a page script throws, whatever else the test checks.
export async function openLoopbackPage(t, browser, contextOptions) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  t.after(async () => {
    await context.close();
    assert.deepEqual(
      pageErrors.map((e) => e.message),
      [],
      'uncaught errors in the page',
    );
  });
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    return hostname === '127.0.0.1' ? route.fallback() : route.abort('blockedbyclient');
  });
  return { context, page, pageErrors };
}
