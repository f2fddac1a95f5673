// What the launcher page and the lobby view are checked with for assistive technology and the
// keyboard: axe-core run inside the page, and a walk with Tab that notes every stop.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

// The findings that keep someone from using the page at all; lesser ones are advice.
const BLOCKING = ['serious', 'critical'];

// The findings of axe-core over the page as it is now, one line per element, so a failed check
// names the rule, the element and what is wrong with it. rules: only these (all by default);
// impacts: only findings of these (all when null); clock: the page runs on Playwright's paused clock.
export async function axeFindings(page, { rules = null, impacts = null, clock = false } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object')))
    await page.addScriptTag({ path: AXE });
  // A colour still on its way (a button's background easing in as it turns on) is judged as it
  // ends up, not by the frame axe happens to catch; what loops for ever is taken as it is.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  const run = page.evaluate(
    async ({ rules, impacts }) => {
      const options = { resultTypes: ['violations'] };
      if (rules) options.runOnly = { type: 'rule', values: rules };
      const { violations } = await window.axe.run(document, options);
      return violations.flatMap((v) =>
        v.nodes
          .filter((n) => !impacts || impacts.includes(n.impact ?? v.impact))
          .map(
            (n) => `${v.id} (${n.impact ?? v.impact}) ${n.target.join(' ')}: ${n.failureSummary}`,
          ),
      );
    },
    { rules, impacts },
  );
  if (clock) {
    // axe hands each rule's result on through a zero-delay timer, which a paused clock never
    // fires: the clock is moved on a millisecond at a time until the answer is in, far short of
    // any timer of the page's own.
    let done = false;
    run.then(
      () => (done = true),
      () => (done = true),
    );
    for (let ms = 0; !done && ms < 1000; ms += 1) await page.clock.runFor(1);
  }
  return run;
}

export const blockingFindings = (page, options = {}) =>
  axeFindings(page, { ...options, impacts: BLOCKING });

// Where focus is, as the player sees it: the element (by id), whether it can be seen, and whether
// a focus ring is drawn. A control too small or too faint to see itself (the checkbox under the box
// its label draws) counts as seen when its label shows the ring instead.
export function focusStop(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return null;
    const ringed = (node) => {
      const s = getComputedStyle(node);
      return (
        s.outlineStyle !== 'none' &&
        parseFloat(s.outlineWidth) >= 2 &&
        s.outlineColor !== 'rgba(0, 0, 0, 0)'
      );
    };
    const seen = (node) => {
      const r = node.getBoundingClientRect();
      return (
        r.width >= 4 &&
        r.height >= 4 &&
        node.checkVisibility({ opacityProperty: true, visibilityProperty: true })
      );
    };
    const name = el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`;
    if (!el.checkVisibility({ visibilityProperty: true }) || el.closest('[hidden]')) {
      return { name, shown: false, ring: false };
    }
    if (seen(el)) return { name, shown: true, ring: ringed(el) };
    const stand = [...(el.labels?.[0]?.querySelectorAll('*') ?? [])].filter(seen);
    return { name, shown: stand.length > 0, ring: stand.some(ringed) };
  });
}

// Presses Tab until focus comes round to where it first stopped, and answers the stops in the
// order Tab took them, starting from `first`: where the walk starts depends on what was clicked
// last, the order round the page does not.
export async function tabRound(page, first, limit = 60) {
  const stops = [];
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const stop = await focusStop(page);
    // Between the last control and the first, focus may rest on the document itself.
    if (stop === null) continue;
    if (stops.length > 0 && stop.name === stops[0].name) break;
    stops.push(stop);
  }
  const at = stops.findIndex((s) => s.name === first);
  return at < 0 ? stops : [...stops.slice(at), ...stops.slice(0, at)];
}

// The [role, name] pairs of `named` that do not name exactly one element of the page, each with
// how many it names: empty when every control is found by the name a screen reader gives it.
export async function unmatchedNames(page, named) {
  const unmatched = [];
  for (const [role, name] of named) {
    const count = await page.getByRole(role, { name, exact: true }).count();
    if (count !== 1) unmatched.push([role, name, count]);
  }
  return unmatched;
}
