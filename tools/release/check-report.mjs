// The report of a release check: one line per check, "ok", "problem" with what it costs a
// player, or "note", and the verdict the worst cost gives.

// What a problem costs a player, worst first.
export const COST = { refused: 'refused', full: 'full', tables: 'tables' };
const VERDICTS = {
  refused: () => "a player's launcher would not install this release",
  full: (size) =>
    `a player's launcher would install this release, but every update is a full download of ${bytesText(size)}`,
  tables: () =>
    "a player's launcher would update by range, but go without chunk tables: a changed large file is fetched whole",
  none: () => "a player's launcher would install this release and update it by range",
};

export const counted = (n, thing) => `${n} ${thing}${n === 1 ? '' : 's'}`;

export function bytesText(n) {
  if (!Number.isSafeInteger(n)) return 'the whole zip';
  if (n < 1024 * 1024) return `${n} bytes`;
  return `${n} bytes (${(n / (1024 * 1024)).toFixed(1)} MiB)`;
}

// One line per check: { check, status: 'ok' | 'problem' | 'note', text, cost? }.
export class Report {
  constructor() {
    this.checks = [];
  }
  ok(check, text) {
    this.checks.push({ check, status: 'ok', text });
  }
  note(check, text) {
    this.checks.push({ check, status: 'note', text });
  }
  problem(check, text, cost) {
    this.checks.push({ check, status: 'problem', text, cost });
  }
  finish(manifestUrl, platform, zipSize) {
    const costs = new Set(this.checks.map((c) => c.cost).filter(Boolean));
    const worst = ['refused', 'full', 'tables'].find((cost) => costs.has(cost)) ?? 'none';
    return {
      manifestUrl,
      platform,
      checks: this.checks,
      verdict: VERDICTS[worst](zipSize),
      exitStatus: worst === 'none' ? 0 : 1,
    };
  }
}

// What a player pays for every update once the range road is closed.
export function fullDownload(build) {
  return `every update is a full download of ${bytesText(build.sizeBytes)}`;
}
