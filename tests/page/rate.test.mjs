import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');
const RETRY = '다시 시도 중 (2/5)';

// Download events every `every` ms from `from` to `to` (both included), arriving at `perSecond`
// bytes a second on top of the `bytes` there at `from`.
function stream({ from, to, every = 100, perSecond, bytes = 0, total }) {
  const events = [];
  for (let at = from; at <= to; at += every) {
    const sent = bytes + Math.round((perSecond * (at - from)) / 1000);
    events.push({ at, event: { phase: 'download', bytes: sent, total, message: null } });
  }
  return events;
}

// Plays events and readings in time order through the page's own functions, with the times as the
// only clock; a reading at the time of an event sees that event.
async function playTimeline(page, events, readings) {
  const steps = [
    ...events.map((e) => ({ ...e, kind: 0 })),
    ...readings.map(([at]) => ({ at, kind: 1 })),
  ];
  steps.sort((a, b) => a.at - b.at || a.kind - b.kind);
  return page.evaluate(async (list) => {
    const m = await import(new URL('transfer-rate.js', location.href).href);
    let samples = [];
    const seen = [];
    for (const step of list) {
      if (step.kind === 0) samples = m.addTransferSample(samples, step.event, step.at);
      else seen.push({ at: step.at, text: m.transferText(samples, step.at), kept: samples.length });
    }
    return seen;
  }, steps);
}

// Each input of a table of [input, text] as the page's own formatter `name` writes it.
function writtenBy(page, name, table) {
  return page.evaluate(
    async ({ name, inputs }) => {
      const m = await import(new URL('format.js', location.href).href);
      return inputs.map((input) => [input, m[name](input)]);
    },
    { name, inputs: table.map(([input]) => input) },
  );
}

describe('rate and time left', () => {
  const sequences = [
    {
      name: 'a steady link reads nothing in its first second, then its rate and the time the rest takes',
      events: stream({ from: 0, to: 3000, perSecond: 2e6, total: 100e6 }),
      readings: [
        [0, '—'],
        [999, '—'],
        [1000, '2.0 MB/s · 약 49초 남음'],
        [3000, '2.0 MB/s · 약 47초 남음'],
      ],
    },
    {
      // Averaged over the whole transfer it would read 2.0 MB/s at 15 s.
      name: 'a link that gets faster shows it within the window, not averaged over the whole transfer',
      events: [
        ...stream({ from: 0, to: 10000, perSecond: 1e6, total: 270e6 }),
        ...stream({ from: 10100, to: 15000, perSecond: 4e6, bytes: 10.4e6, total: 270e6 }),
      ],
      readings: [
        [10000, '1.0 MB/s · 약 4분 남음'],
        [12000, '2.2 MB/s · 약 2분 남음'],
        [15000, '4.0 MB/s · 약 1분 남음'],
      ],
    },
    {
      name: 'a stall reads as slowing down although no event says so, down to nothing',
      events: stream({ from: 0, to: 4000, perSecond: 2e6, total: 100e6 }),
      readings: [
        [4000, '2.0 MB/s · 약 46초 남음'],
        [6000, '1.2 MB/s · 약 1분 남음'],
        [9000, '0 B/s'],
      ],
    },
    {
      name: 'a retry reads as unknown until its new attempt has run a second, which alone is measured',
      events: [
        ...stream({ from: 0, to: 3000, perSecond: 2e6, total: 100e6 }),
        { at: 8000, event: { phase: 'download', bytes: 6e6, total: 100e6, message: RETRY } },
        ...stream({ from: 8100, to: 9500, perSecond: 2e6, bytes: 6.2e6, total: 100e6 }),
      ],
      readings: [
        [7000, '400.0 KB/s · 약 4분 남음'],
        [8000, '—'],
        [8500, '—'],
        [9000, '2.0 MB/s · 약 46초 남음'],
      ],
    },
    {
      name: 'a download of unknown size has nothing to count down from',
      events: stream({ from: 0, to: 3000, perSecond: 2e6, total: 0 }),
      readings: [[3000, '—']],
    },
    {
      name: 'a download whose events carry no size at all reads the same',
      events: stream({ from: 0, to: 3000, perSecond: 2e6, total: undefined }),
      readings: [[3000, '—']],
    },
    {
      name: 'a download that starts over from zero is measured from there',
      events: [
        ...stream({ from: 0, to: 3000, perSecond: 2e6, total: 100e6 }),
        ...stream({ from: 3100, to: 5000, perSecond: 2e6, total: 100e6 }),
      ],
      readings: [
        [3500, '—'],
        [4100, '2.0 MB/s · 약 49초 남음'],
      ],
    },
    {
      // Counted from zero, the kept half would read as 26 MB/s.
      name: 'bytes kept from before a pause are not speed',
      events: stream({ from: 0, to: 2000, perSecond: 1e6, bytes: 50e6, total: 100e6 }),
      readings: [[2000, '1.0 MB/s · 약 48초 남음']],
    },
    {
      name: 'a slow link reads in KB/s with hours and minutes left',
      events: stream({ from: 0, to: 2000, perSecond: 1500, total: 10e6 }),
      readings: [[2000, '1.5 KB/s · 약 1시간 51분 남음']],
    },
    {
      // Kept samples are 90 ms apart, so the window's anchor is the one at 990 ms (2.97 MB).
      name: 'chunks by the thousand are merged into few samples without bending the rate',
      events: stream({ from: 0, to: 6000, every: 10, perSecond: 3e6, total: 108e6 }),
      readings: [[6000, '3.0 MB/s · 약 30초 남음']],
      maxKept: 60,
    },
    {
      name: 'any other phase forgets the download',
      events: [
        ...stream({ from: 0, to: 2000, perSecond: 2e6, total: 100e6 }),
        { at: 2100, event: { phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' } },
      ],
      readings: [[2100, '—']],
    },
  ];

  test('over a table of event sequences with a clock of their own', async (t) => {
    const app = await open(t);
    for (const { name, events, readings, maxKept } of sequences) {
      const seen = await playTimeline(app.page, events, readings);
      assert.deepEqual(
        seen.map(({ at, text }) => [at, text]),
        readings,
        name,
      );
      if (maxKept !== undefined) {
        const kept = Math.max(...seen.map((s) => s.kept));
        assert.ok(kept <= maxKept, `${name}: ${kept} samples kept for ${events.length} events`);
      }
    }
  });

  test('rates are written in the decimal units of the sizes, one decimal from KB/s up', async (t) => {
    const rates = [
      [0, '0 B/s'],
      [999, '999 B/s'],
      [999.4, '999 B/s'],
      [1000, '1.0 KB/s'],
      [1549, '1.5 KB/s'],
      [999_949, '999.9 KB/s'],
      [999_999, '1000.0 KB/s'],
      [1e6, '1.0 MB/s'],
      [12_345_678, '12.3 MB/s'],
      [1.5e9, '1.5 GB/s'],
      [-1, '—'],
      [Number.NaN, '—'],
      [null, '—'],
    ];
    const app = await open(t);
    assert.deepEqual(await writtenBy(app.page, 'formatRate', rates), rates);
  });

  test('time left reads in seconds under a minute, then minutes, then hours and minutes', async (t) => {
    const times = [
      [0, '약 0초 남음'],
      [0.3, '약 1초 남음'],
      [42, '약 42초 남음'],
      [59.4, '약 59초 남음'],
      [59.6, '약 1분 남음'],
      [90, '약 2분 남음'],
      [150, '약 3분 남음'],
      [3569, '약 59분 남음'],
      [3570, '약 1시간 남음'],
      [3900, '약 1시간 5분 남음'],
      [7200, '약 2시간 남음'],
      [-1, '—'],
      [Number.POSITIVE_INFINITY, '—'],
    ];
    const app = await open(t);
    assert.deepEqual(await writtenBy(app.page, 'formatTimeLeft', times), times);
  });
});

describe('the rate line', () => {
  test('follows the download events, redrawn on its own beat, and gives way to the step after', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { download_and_install: { hold: true } },
    });
    await app.expectState({ label: 'Install', rate: null });
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.expectState({ rate: null });

    await app.emit({ phase: 'download', bytes: 0, total: 60e6, message: null });
    await app.expectState({ rate: '—', numbers: '0 B / 60.0 MB' });
    await app.page.clock.runFor(1000);
    await app.expectState({ rate: '0 B/s' });

    // An event is not drawn on arrival; the next beat draws what has arrived by then.
    await app.emit({ phase: 'download', bytes: 3e6, total: 60e6, message: null });
    await app.expectState({ numbers: '3.0 MB / 60.0 MB', rate: '0 B/s' });
    await app.page.clock.runFor(1000);
    await app.expectState({ rate: '1.5 MB/s · 약 38초 남음' });

    await app.emit({ phase: 'download', bytes: 9e6, total: 60e6, message: null });
    await app.page.clock.runFor(1000);
    await app.expectState({ rate: '3.0 MB/s · 약 17초 남음', numbers: '9.0 MB / 60.0 MB' });

    // The retry note keeps its place on the sizes line.
    await app.emit({ phase: 'download', bytes: 9e6, total: 60e6, message: RETRY });
    await app.page.clock.runFor(250);
    await app.expectState({ rate: '—', numbers: `9.0 MB / 60.0 MB · ${RETRY}` });

    await app.emit({ phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' });
    await app.expectState({ rate: null, numbers: 'sha256 검증', label: 'VERIFYING' });
  });
});
