// The download's speed and time left. Pure: every time is handed in, so tests drive them with a
// clock of their own. The rate is measured over the last few seconds rather than the whole
// transfer, so a stall or a faster link shows within seconds, and the bytes a resumed download
// starts with never count as speed.
import { formatRate, formatTimeLeft, hasText, progressNote } from './format.js';

const RATE_WINDOW_MS = 5000;
// Less than this says nothing about the link yet.
const RATE_MIN_SPAN_MS = 1000;
// Chunks arrive far more often than an average over seconds needs; closer samples are merged.
const RATE_SAMPLE_MS = 100;

// Folds one progress event, seen at time `at` (ms), into the samples the rate is worked out from,
// and answers the new list; the one given is left as it was.
export function addTransferSample(samples, event, at, windowMs = RATE_WINDOW_MS) {
  const { phase, bytes, total, message } = event || {};
  if (phase !== 'download' || typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0)
    return [];
  const sample = { at, bytes, total: Number(total) };
  // A message during a download announces a new attempt after a failed one: the time spent
  // failing and waiting is no measure of the link, so the average starts again from here.
  if (hasText(progressNote(message))) return [{ ...sample, retry: true }];
  const last = samples[samples.length - 1];
  // Fewer bytes than before: the server would not continue and the download started over.
  if (!last || bytes < last.bytes) return [sample];
  const merge = samples.length >= 2 && at - samples[samples.length - 2].at < RATE_SAMPLE_MS;
  const next = merge ? samples.slice(0, -1) : samples.slice();
  next.push(sample);
  // Only the newest sample at or before the window's start is still needed, as its anchor.
  let first = 0;
  while (first + 1 < next.length && next[first + 1].at <= at - windowMs) first += 1;
  return first > 0 ? next.slice(first) : next;
}

// Bytes per second over the window ending at `now`, or null while that cannot be told yet.
function transferRate(samples, now, windowMs) {
  if (!Array.isArray(samples) || samples.length === 0) return null;
  const last = samples[samples.length - 1];
  // Nothing has arrived since a retry began: the new attempt may still be connecting.
  if (last.retry) return null;
  const first = samples[0];
  if (now - first.at < RATE_MIN_SPAN_MS) return null;
  const start = Math.max(first.at, now - windowMs);
  // What had arrived by time t: the bytes of the newest sample not later than t. Measured to
  // `now` rather than to the last sample, so a link that stops sending reads as slowing down.
  const bytesAt = (t) => {
    let bytes = first.bytes;
    for (const s of samples) {
      if (s.at > t) break;
      bytes = s.bytes;
    }
    return bytes;
  };
  return ((bytesAt(now) - bytesAt(start)) * 1000) / (now - start);
}

// Seconds until the rest has arrived at this rate, or null when that cannot be told.
function secondsLeft(rate, bytes, total) {
  if (!(rate > 0) || !(total > 0) || !Number.isFinite(bytes)) return null;
  return Math.max(0, total - bytes) / rate;
}

// "12.3 MB/s · 약 2분 남음"; the rate alone while it is zero; a dash while the rate is unknown
// or the size is (nothing to count down from).
export function transferText(samples, now, windowMs = RATE_WINDOW_MS) {
  const last = Array.isArray(samples) ? samples[samples.length - 1] : undefined;
  if (!last || !(last.total > 0)) return '—';
  const rate = transferRate(samples, now, windowMs);
  if (rate === null) return '—';
  // A rate or a time left too large to be told is unknown, rather than "— · 약 0초 남음".
  const rateText = formatRate(rate);
  if (rateText === '—') return '—';
  const left = secondsLeft(rate, last.bytes, last.total);
  const leftText = left === null ? '—' : formatTimeLeft(left);
  return leftText === '—' ? rateText : `${rateText} · ${leftText}`;
}
