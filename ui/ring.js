// The progress ring: its arc, its percentage, the caption under it and what a screen reader hears.
import { hasText } from './format.js';

// 2π × 42, the arc's dash length in the ring's SVG; the two must agree or the ring never closes.
const RING_C = 263.89;

const RING_STATES = {
  checking: { ratio: 0, caption: 'CHECKING' },
  install: { ratio: 0, caption: 'INSTALL READY' },
  update: { ratio: 0, caption: 'UPDATE READY' },
  play: { ratio: 1, caption: 'PLAY READY' },
  unsupported: { ratio: 0, caption: 'UNSUPPORTED' },
  error: { ratio: 0, caption: 'ERROR' },
};

// The captions are drawn in English capitals; a screen reader hears the step in the page's language.
const RING_WORDS = {
  DOWNLOADING: '다운로드',
  VERIFYING: '검증',
  EXTRACTING: '압축 해제',
  READY: '완료',
  REPAIRING: '복구',
  PAUSED: '일시 정지',
  CHECKING: '확인 중',
  'INSTALL READY': '설치 대기',
  'UPDATE READY': '업데이트 대기',
  'PLAY READY': '실행 준비 완료',
  UNSUPPORTED: '미지원',
  ERROR: '오류',
};

export function setRingOffset(els, ratio) {
  els.ringStroke.style.strokeDashoffset = String(RING_C * (1 - ratio));
}

// Read back from what the ring shows rather than handed in, so every road that draws it (events,
// decisions, a pause) is heard exactly as it is seen.
export function syncRingAria(els) {
  const caption = els.progressPhase.textContent.trim();
  const word = Object.hasOwn(RING_WORDS, caption) ? RING_WORDS[caption] : caption;
  const pct = Number.parseInt(els.progressPct.textContent, 10);
  const now = Number.isFinite(pct) ? Math.min(100, Math.max(0, pct)) : 0;
  els.progressRing.setAttribute('aria-valuenow', String(now));
  els.progressRing.setAttribute('aria-valuetext', word ? `${word} ${now}%` : `${now}%`);
}

// One of the resting states, naming the build it is about.
export function setRingState(els, key, buildId) {
  const ring = Object.hasOwn(RING_STATES, key) ? RING_STATES[key] : RING_STATES.checking;
  setRingOffset(els, ring.ratio);
  els.progressPct.textContent = `${Math.round(ring.ratio * 100)}%`;
  els.progressNumbers.textContent = hasText(buildId) ? `BUILD #${buildId}` : 'BUILD —';
  els.progressPhase.textContent = ring.caption;
  syncRingAria(els);
}
