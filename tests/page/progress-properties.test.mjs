// The launcher page's progress drawing under arbitrary progress events: whatever values the native
// side's events carry (negative, missing, of the wrong type, past the total, huge), in whatever
// order of phases, the ring, the fill, what a screen reader hears and the number lines read as a
// progress between 0 and 100 %, never as a broken value, and the primary button keeps a name.
// Each property drives one real page: a run is a sequence of events sent into it, after an event
// that puts the drawing back to a known start.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import fc from 'fast-check';
import { RING_C, installRecord, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');
const RUNS = 30;
const CANCELLED = 'install: cancelled';

// Ends the rate line, the pause control and the samples of the run before, and draws 0 %.
const RESET = { phase: 'extract', bytes: 0, total: 0, message: null };

// --- what an event can carry --------------------------------------------------------------------

const BROKEN = /NaN|undefined|null|Infinity|\[object/i;
// Texts the page shows as they come (messages, unknown phases) are made without these, so that
// anything broken on screen is the page's own doing.
const writable = (s) => !BROKEN.test(s) && !/-\d|\de[+-]?\d| \/ /i.test(s);

// Not numbers, or numbers in words. The words "NaN" and "Infinity" are a number's place alone: as
// a note or a phase they would be text the native side chose to show.
const notNumber = fc.oneof(
  fc.constant(null),
  fc.constantFrom({}, [], [5], { bytes: 5 }),
  fc.boolean(),
);
const numberWords = fc.constantFrom('NaN', 'Infinity', '-1', '', '12', 'abc', '1e309', '0x10');
const odd = fc.oneof(notNumber, numberWords);
// The JSON bridge carries no NaN or Infinity; they arrive as null, which `odd` covers.
const count = fc.oneof(
  { weight: 4, arbitrary: fc.integer({ min: 0, max: 2e9 }) },
  { weight: 1, arbitrary: fc.integer({ min: -2e9, max: -1 }) },
  { weight: 2, arbitrary: fc.double({ noNaN: true, noDefaultInfinity: true }) },
  {
    weight: 1,
    arbitrary: fc.constantFrom(
      0,
      1,
      999_999,
      Number.MAX_SAFE_INTEGER,
      2 ** 64,
      1e21,
      1.7e307,
      1e300,
      Number.MAX_VALUE,
      5e-324,
    ),
  },
  { weight: 1, arbitrary: odd },
);
const phase = fc.oneof(
  { weight: 6, arbitrary: fc.constantFrom('download', 'verify', 'extract', 'done') },
  {
    weight: 2,
    arbitrary: fc.constantFrom(
      'unpack',
      'DOWNLOAD',
      'patching',
      '검증',
      '',
      ' ',
      '\n\t',
      '\u00a0',
      '\u3000',
    ),
  },
  { weight: 1, arbitrary: fc.string({ maxLength: 8 }).filter(writable) },
  { weight: 2, arbitrary: fc.oneof(notNumber, fc.integer()) },
);
const message = fc.oneof(
  { weight: 3, arbitrary: fc.constant(null) },
  {
    weight: 2,
    arbitrary: fc.constantFrom('다시 시도 중 (2/5)', 'sha256 검증', '압축 해제 중', '', ' '),
  },
  { weight: 1, arbitrary: fc.string({ maxLength: 8 }).filter(writable) },
  {
    weight: 2,
    arbitrary: fc.oneof(notNumber, fc.integer(), fc.constantFrom({ text: 'x' }, ['a', 'b'])),
  },
);
// Sizes past the total, by a factor, alongside the free combinations.
const event = fc.oneof(
  {
    weight: 4,
    arbitrary: fc.record({ phase, bytes: count, total: count, message }, { requiredKeys: [] }),
  },
  {
    weight: 2,
    arbitrary: fc
      .record({
        phase,
        total: fc.oneof(
          fc.integer({ min: 1, max: 2e9 }),
          fc.double({ min: 1e300, max: Number.MAX_VALUE, noNaN: true }),
        ),
        factor: fc.constantFrom(0.5, 0.999, 1, 1.0001, 2, 1000),
        message,
      })
      .map(({ factor, ...e }) => ({ ...e, bytes: Math.round(e.total * factor) })),
  },
  { weight: 1, arbitrary: fc.oneof(odd, fc.constant(undefined), fc.constant('download')) },
);
const emit = (e) => ({ emit: e, [fc.toStringMethod]: () => `emit ${fc.stringify(e)}` });
const wait = (ms) => ({ wait: ms, [fc.toStringMethod]: () => `${ms} ms pass` });
const step = fc.oneof(
  { weight: 4, arbitrary: event.map(emit) },
  { weight: 1, arbitrary: fc.constantFrom(100, 250, 1000, 3000).map(wait) },
);
const steps = fc.array(step, { minLength: 1, maxLength: 12 });

// Runs that once drew something wrong, played before the random ones.
const FOUND = [
  // A blank phase named the button with blanks: no name at all; one that is no text was drawn as
  // "[OBJECT OBJECT]".
  [emit({ phase: '\u3000' })],
  [emit({ phase: {} })],
  // A note that is no text read "[object Object]" beside the sizes.
  [emit({ message: {} }), emit({ phase: 'download', bytes: 1, total: 2, message: { text: 'x' } })],
  // More bytes than the total read as more than all of it.
  [emit({ phase: 'download', bytes: 2, total: 1 })],
  // Counts near the largest double overflowed the percentage to "Infinity%".
  [emit({ phase: 'extract', bytes: 1.797693134862316e306, total: 3.595386269724632e306 })],
  // Sizes past 2^53 and below one byte were written in exponent form, negative ones with a minus.
  [emit({ phase: 'download', bytes: 5e299, total: 1e300 })],
  [emit({ phase: 'download', bytes: 5e-324, total: 'Infinity' })],
  [emit({ phase: 'download', bytes: -5, total: 100 })],
  // Download events a second apart with a size of 1e300: the rate and the time left in exponents.
  [
    emit({ phase: 'download', bytes: 0, total: 1e300 }),
    wait(1000),
    emit({ phase: 'download', bytes: 1e290, total: 1e300 }),
    wait(1000),
  ],
];

// --- what the page shows ------------------------------------------------------------------------

// Installed in the page once: sends each event of a list in turn (none for an empty list) and
// reads back everything drawn, after each of them.
function installProbe() {
  const $ = (id) => document.getElementById(id);
  const read = () => {
    const ring = $('progress-ring');
    return {
      pct: $('progress-pct').textContent,
      fill: $('progress-fill').style.width,
      offset: $('progress-ring-stroke').style.strokeDashoffset,
      valuenow: ring.getAttribute('aria-valuenow'),
      valuetext: ring.getAttribute('aria-valuetext'),
      numbers: $('progress-numbers').textContent,
      rate: $('progress-rate').hidden ? null : $('progress-rate').textContent,
      caption: $('progress-phase').textContent,
      label: $('primary-label').textContent,
      button: $('primary-btn').textContent,
    };
  };
  window.__progressProbe = (events) => {
    if (events.length === 0) return [read()];
    return events.map((e) => {
      window.__standIn.emit('install-progress', e.payload);
      return read();
    });
  };
}

// One round trip for a whole list of events. Each goes as { payload }, so an event that is
// undefined still travels as one.
const probe = (page, events = []) =>
  page.evaluate(
    (list) => window.__progressProbe(list),
    events.map((payload) => ({ payload })),
  );

const UNIT = { B: 1, KB: 1e3, MB: 1e6, GB: 1e9 };
const SIZE = /^(\d+(?:\.\d+)?) (B|KB|MB|GB)$/;
const PERCENT = /^(\d+(?:\.\d+)?)%$/;

// Everything wrong with one reading, as readable lines; none when all is well.
function faults(view) {
  const found = [];
  const percent = (name, text) => {
    const m = PERCENT.exec(text);
    if (!m || Number(m[1]) > 100) found.push(`${name} reads ${JSON.stringify(text)}`);
    return m ? Number(m[1]) : null;
  };
  const shown = {
    pct: view.pct,
    valuetext: view.valuetext,
    numbers: view.numbers,
    rate: view.rate,
    caption: view.caption,
    label: view.label,
  };
  for (const [name, text] of Object.entries(shown)) {
    if (text === null) continue;
    if (BROKEN.test(text)) found.push(`${name} reads ${JSON.stringify(text)}`);
    if (/\de[+-]?\d/i.test(text))
      found.push(`${name} shows a number in exponent form: ${JSON.stringify(text)}`);
  }
  for (const [name, text] of Object.entries({ numbers: view.numbers, rate: view.rate })) {
    if (text !== null && /(^|[^\p{L}\p{N}])-\d/u.test(text))
      found.push(`${name} shows a negative value: ${JSON.stringify(text)}`);
  }

  const pct = percent('the ring', view.pct);
  percent('the fill', view.fill);
  const offset = Number(view.offset);
  if (view.offset === '' || !(offset >= -0.01 && offset <= RING_C + 0.01))
    found.push(`the ring's arc is at offset ${JSON.stringify(view.offset)}`);
  if (!/^\d+$/.test(view.valuenow) || Number(view.valuenow) > 100)
    found.push(`aria-valuenow is ${JSON.stringify(view.valuenow)}`);
  else if (pct !== null && Number(view.valuenow) !== pct)
    found.push(`aria-valuenow ${view.valuenow} is not the ${view.pct} shown`);
  if (!view.valuetext.endsWith(` ${view.valuenow}%`) && view.valuetext !== `${view.valuenow}%`) {
    found.push(
      `aria-valuetext ${JSON.stringify(view.valuetext)} does not end in the value ${view.valuenow}%`,
    );
  }

  // "done / total", maybe with a note after " · ": what is done never reads as more than the total.
  const [sizes] = view.numbers.split(' · ');
  if (sizes.includes(' / ')) {
    const [done, total] = sizes.split(' / ');
    const value = (t) => (SIZE.test(t) ? Number(SIZE.exec(t)[1]) * UNIT[SIZE.exec(t)[2]] : null);
    for (const t of [done, total])
      if (t !== '—' && value(t) === null) found.push(`a size reads ${JSON.stringify(t)}`);
    if (value(done) !== null && value(total) !== null && value(done) > value(total) * 1.001) {
      found.push(`the sizes read more done than there is: ${JSON.stringify(sizes)}`);
    }
  }

  if (view.button.trim() === '')
    found.push(`the primary button has no name (label ${JSON.stringify(view.label)})`);
  return found;
}

// Download events only, for a rate to have something to measure.
function lastDownloadLike() {
  return fc
    .record({ bytes: count, total: count, message }, { requiredKeys: [] })
    .map((e) => ({ phase: 'download', ...e }));
}

// Plays a run into the page, checking the drawing after every step.
async function playRun(app, run) {
  const problems = [];
  const check = (view, after) => {
    for (const f of faults(view)) problems.push(`after ${after}: ${f}`);
  };
  await probe(app.page, [RESET]);
  for (let i = 0; i < run.length && problems.length === 0;) {
    if ('wait' in run[i]) {
      await app.page.clock.runFor(run[i].wait);
      const [view] = await probe(app.page);
      check(view, run[i][fc.toStringMethod]());
      i += 1;
      continue;
    }
    let end = i;
    while (end < run.length && 'emit' in run[end]) end += 1;
    const views = await probe(
      app.page,
      run.slice(i, end).map((s) => s.emit),
    );
    // Only the first fault of a run is told: what follows it may be its consequence.
    for (let k = 0; k < views.length && problems.length === 0; k += 1)
      check(views[k], run[i + k][fc.toStringMethod]());
    i = end;
  }
  return { problems, check };
}

// The snapshot is YAML: a line that would not read as plain YAML comes in single quotes.
async function primaryName(page) {
  let line = (await page.locator('#primary-btn').ariaSnapshot()).split('\n')[0].replace(/^- /, '');
  if (line.startsWith("'") && line.endsWith("'")) line = line.slice(1, -1).replaceAll("''", "'");
  const m = /^button(?: "(.*)")?/.exec(line);
  return m?.[1] === undefined ? '' : JSON.parse(`"${m[1]}"`);
}

const settings = { numRuns: RUNS, includeErrorInReport: true };

describe('progress drawn from arbitrary events', () => {
  test('while an install runs, the ring, the fill, the screen reader value and the number and rate lines stay within 0–100 % and never read broken, and the button keeps a name', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { download_and_install: { hold: true } },
    });
    await app.expectState({ label: 'Install' });
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.page.evaluate(installProbe);

    await fc.assert(
      fc.asyncProperty(steps, async (run) => {
        const { problems } = await playRun(app, run);
        assert.deepEqual(problems, []);
        assert.notEqual(
          await primaryName(app.page),
          '',
          'the primary button has no accessible name',
        );
      }),
      { ...settings, examples: FOUND.map((run) => [run]) },
    );
  });

  test('a file check, whose events carry sizes too, keeps to the same', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { read_install_state: { ok: installRecord() }, verify_install: { hold: true } },
    });
    await app.expectState({ label: '로그인' });
    await app.page.click('#menu-options');
    await app.page.click('#verify-btn');
    await app.waitForHeld('verify_install');
    await app.page.evaluate(installProbe);

    await fc.assert(
      fc.asyncProperty(steps, async (run) => {
        const { problems } = await playRun(app, run);
        assert.deepEqual(problems, []);
      }),
      { ...settings, numRuns: 20, examples: FOUND.map((run) => [run]) },
    );
  });

  test('a pause and the install carried on from it show the last event within the same bounds', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: {
        download_and_install: { hold: true },
        cancel_install: { ok: null, settles: { download_and_install: { err: CANCELLED } } },
      },
    });
    await app.expectState({ label: 'Install' });
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.page.evaluate(installProbe);

    // The last event is a download's, so the pause control is there to press.
    const lastDownload = lastDownloadLike();
    await fc.assert(
      fc.asyncProperty(steps, lastDownload, async (run, last) => {
        const lastStep = { emit: last, [fc.toStringMethod]: () => `emit ${fc.stringify(last)}` };
        const { problems, check } = await playRun(app, [...run, lastStep]);
        assert.deepEqual(problems, []);

        await app.page.click('#pause-btn');
        await app.expectState({ label: '계속', phase: 'PAUSED' });
        check((await probe(app.page))[0], 'the pause');
        await app.page.click('#primary-btn');
        await app.waitForHeld('download_and_install');
        await app.expectState({ disabled: true });
        check((await probe(app.page))[0], 'carrying on');
        assert.deepEqual(problems, []);
        assert.notEqual(
          await primaryName(app.page),
          '',
          'the primary button has no accessible name',
        );
      }),
      { ...settings, numRuns: 15 },
    );
  });

  // The writers themselves, called in the page with values the bridge could never carry too.
  const written = (page, calls) =>
    page.evaluate(async (list) => {
      const m = await import(new URL('format.js', location.href).href);
      return list.map(([name, args]) => m[name](...args));
    }, calls);

  const anyNumber = fc.oneof(
    count,
    fc.double(),
    fc.constantFrom(
      Number.NaN,
      Number.POSITIVE_INFINITY,
      Number.NEGATIVE_INFINITY,
      -0,
      0.5,
      999.5,
      59.5,
      3599.5,
      1e21,
      1e30,
    ),
  );
  const FORMS = {
    humanSize: /^(\d+ B|\d+(\.\d+)? (KB|MB|GB))$/,
    formatRate: /^(\d+ B\/s|\d+\.\d (KB|MB|GB)\/s)$/,
    formatTimeLeft: /^약 (\d+초|\d+분|\d+시간|\d+시간 \d+분) 남음$/,
  };

  test('sizes, rates and times left are written as a plain number and unit, or a dash, for any value, and so is the rate line worked out from any events at any time after them', async (t) => {
    const app = await open(t);
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.tuple(fc.constantFrom(...Object.keys(FORMS)), anyNumber), {
          minLength: 1,
          maxLength: 30,
        }),
        async (calls) => {
          const texts = await written(
            app.page,
            calls.map(([name, v]) => [name, [v]]),
          );
          const wrong = calls
            .map(([name, v], i) => [name, v, texts[i]])
            .filter(([name, , text]) => text !== '—' && !FORMS[name].test(text))
            .map(([name, v, text]) => `${name}(${fc.stringify(v)}) writes ${JSON.stringify(text)}`);
          assert.deepEqual(wrong, []);
        },
      ),
      {
        ...settings,
        numRuns: 150,
        examples: [
          [
            [
              ['formatRate', 1e30],
              ['formatTimeLeft', 1e30],
              ['humanSize', 1e30],
              ['humanSize', 5e-324],
              ['humanSize', -1],
            ],
          ],
        ],
      },
    );

    const rate = `(${FORMS.formatRate.source.slice(1, -1)})`;
    const left = FORMS.formatTimeLeft.source.slice(1, -1);
    const line = new RegExp(`^${rate}( · ${left})?$`);
    const timed = fc.array(
      fc.tuple(fc.oneof(event, lastDownloadLike()), fc.integer({ min: 0, max: 4000 })),
      { minLength: 1, maxLength: 15 },
    );
    await fc.assert(
      fc.asyncProperty(timed, fc.integer({ min: 0, max: 20_000 }), async (events, after) => {
        const texts = await app.page.evaluate(
          async ([list, later]) => {
            const m = await import(new URL('transfer-rate.js', location.href).href);
            let samples = [];
            let at = 0;
            const seen = [];
            for (const [e, dt] of list) {
              at += dt;
              samples = m.addTransferSample(samples, e, at);
              seen.push(m.transferText(samples, at));
            }
            seen.push(m.transferText(samples, at + later));
            return seen;
          },
          [events, after],
        );
        assert.deepEqual(
          texts.filter((text) => text !== '—' && !line.test(text)),
          [],
        );
      }),
      {
        ...settings,
        numRuns: 150,
        examples: [
          [
            [
              [{ phase: 'download', bytes: 0 }, 0],
              [{ phase: 'download', bytes: 1e300, total: 5e-324 }, 1000],
            ],
            0,
          ],
          [
            [
              [{ phase: 'download', bytes: 0 }, 0],
              [{ phase: 'download', bytes: 5e-324, total: 1.7786363250284875e-299 }, 1000],
            ],
            0,
          ],
        ],
      },
    );
  });
});
