// How the page writes sizes, rates, times, steps and failures. Pure: the property tests call these
// with values no event would carry, and every answer must still read as a number and unit or a dash.

const PHASE_LABELS = {
  download: 'DOWNLOADING',
  verify: 'VERIFYING',
  extract: 'EXTRACTING',
  done: 'READY',
};

export function hasText(v) {
  return v !== undefined && v !== null && v !== '';
}

export function orDash(v) {
  return hasText(v) ? String(v) : '—';
}

export function humanSize(bytes) {
  // No size is negative, and none is past 2^53, where a double stops counting whole bytes (and
  // toFixed starts writing "1e+21"): such a count is as unknown as a missing one.
  if (typeof bytes !== 'number' || !(bytes >= 0 && bytes <= Number.MAX_SAFE_INTEGER)) return '—';
  // The unit is picked before rounding, so 999,999 reads "1000 KB" rather than jumping to MB.
  if (bytes / 1e9 >= 1) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes / 1e6 >= 1) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes / 1e3 >= 1) return `${(bytes / 1e3).toFixed(0)} KB`;
  // Whole bytes: a fraction of one would print as "0.30000000000000004 B", or "5e-324 B".
  return `${Math.round(bytes)} B`;
}

// Only text names a step. Anything else, or text that is all blanks, is no step: drawn, it would
// read "[OBJECT OBJECT]" or leave the primary button with no name at all.
export function phaseLabel(phase) {
  if (typeof phase !== 'string') return '';
  const key = phase.trim();
  return Object.hasOwn(PHASE_LABELS, key) ? PHASE_LABELS[key] : key.toUpperCase();
}

// The native side's note on a step (a retry, what is being checked) is text; anything else in its
// place is no note, rather than "[object Object]" beside the sizes.
export function progressNote(message) {
  return typeof message === 'string' ? message : '';
}

export function formatInstallError(text) {
  // Not a damaged download, so trying again will not help: the release is not the studio's.
  if (text.startsWith('integrity: release signature')) {
    return `이 빌드는 스튜디오 서명을 확인할 수 없어 설치하지 않았습니다.\n${text}`;
  }
  if (text.startsWith('integrity:')) {
    return `다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.\n${text}`;
  }
  if (text.startsWith('http:')) return `다운로드 실패: ${text}`;
  return text;
}

// Progress as percent of the total, worked out from the integer counts rather than from a ratio
// so that an exact half (145 of 1000) stays a half and rounds up instead of drifting below it.
export function progressPercent(bytes, total) {
  const t = Number(total);
  const b = Number(bytes);
  if (!(t > 0) || !Number.isFinite(t) || !Number.isFinite(b) || b <= 0) {
    return { ratio: 0, pct: 0, tenths: 0 };
  }
  if (b >= t) return { ratio: 1, pct: 100, tenths: 1000 };
  // Near the largest doubles the product overflows to Infinity; the ratio is then as exact as any.
  const scaled = (k) => (Number.isFinite(b * k) ? (b * k) / t : (b / t) * k);
  return {
    ratio: b / t,
    pct: Math.round(scaled(100)),
    tenths: Math.round(scaled(1000)),
  };
}

// The same decimal units as humanSize, also picked before rounding; whole bytes below a kilobyte,
// since a tenth of a byte means nothing to anyone.
export function formatRate(bytesPerSecond) {
  const r = bytesPerSecond;
  // Past 2^53 bytes a second no link is measured, and toFixed would write "1e+21 GB/s".
  if (typeof r !== 'number' || !(r >= 0 && r <= Number.MAX_SAFE_INTEGER)) return '—';
  if (r / 1e9 >= 1) return `${(r / 1e9).toFixed(1)} GB/s`;
  if (r / 1e6 >= 1) return `${(r / 1e6).toFixed(1)} MB/s`;
  if (r / 1e3 >= 1) return `${(r / 1e3).toFixed(1)} KB/s`;
  return `${Math.round(r)} B/s`;
}

export function formatTimeLeft(seconds) {
  const s = seconds;
  // Past 2^53 seconds the hours would be written as "1e+21"; nobody waits that long anyway.
  if (typeof s !== 'number' || !(s >= 0 && s <= Number.MAX_SAFE_INTEGER)) return '—';
  const whole = Math.round(s);
  // Something left never reads as nothing left.
  if (whole < 60) return `약 ${s > 0 ? Math.max(1, whole) : 0}초 남음`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `약 ${minutes}분 남음`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `약 ${hours}시간 남음` : `약 ${hours}시간 ${rest}분 남음`;
}
