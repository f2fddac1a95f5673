// 파일 검사: hashing the installed files against the build's file list, and what it found.
import { phaseLabel } from './format.js';
import { errorText, invoke } from './native.js';

function fileCount(value) {
  const n = Number(value);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// Entries the build's list does not name: said as a count, never as names, since they are the
// player's own (saves, mods, notes) and no damage.
function extraCount(result) {
  const extra = Array.isArray(result.extra) ? result.extra : [];
  return extra.filter((p) => typeof p === 'string').length;
}

function extraNote(count) {
  return count > 0 ? ` · 목록에 없는 항목 ${count}개` : '';
}

export function createFileCheck({ state, view, decide, setBusy }) {
  function showVerifyResult(result) {
    // A build installed by an older launcher has no file list to check against.
    if (result === null || result === undefined) {
      view.showVerifyCard({
        title: '이 설치는 검사할 수 없어요. 다시 설치할까요?',
        detail:
          '이전 런처로 설치되어 파일 목록이 없어요. 다시 설치하면 빌드 전체를 새로 내려받아요.',
        offer: 'reinstall',
      });
      return;
    }
    const checked = fileCount(result.checked);
    const damaged = fileCount(result.damaged);
    const missing = fileCount(result.missing);
    const broken = damaged + missing;
    const extra = extraNote(extraCount(result));
    if (broken === 0) {
      const text = `파일 ${checked}개 확인, 문제 없음${extra}`;
      view.flashTagline(text);
      view.announce(text);
      return;
    }
    // The native side lists only the first few; the rest are counted, not named.
    const paths = (Array.isArray(result.paths) ? result.paths : [])
      .filter((p) => typeof p === 'string')
      .slice(0, broken);
    view.showVerifyCard({
      title: `파일 ${broken}개에 문제가 있어요`,
      detail: `손상 ${damaged}개 · 없음 ${missing}개${extra}`,
      paths,
      more: broken - paths.length,
      offer: 'repair',
    });
  }

  return async function verifyFiles() {
    if (state.busy || !state.install) return;
    setBusy('verify');
    view.hideError();
    view.hideVerifyCard();
    view.setTagline('설치된 파일을 검사하는 중…');
    view.beginProgress('검사 중', phaseLabel('verify'));
    try {
      const result = await invoke('verify_install');
      decide();
      showVerifyResult(result);
    } catch (err) {
      decide();
      const text = errorText(err);
      view.showError(text);
      view.announce(text);
    } finally {
      setBusy(null);
    }
  };
}
