// Asking the release host for its manifest and the native side for the install record, then
// deciding the primary button from both.
import { errorText, invoke } from './native.js';
import { fetchManifest } from './release-host.js';

export function createRefresh({ state, view, decide, setInstall, forgetUpdateSize }) {
  // Refreshes can overlap (start-up, 새로고침, 재시도) and their answers arrive in any order; only
  // the latest one's answer or failure may land, or an older manifest or a stale error would
  // replace it.
  let latest = 0;

  return async function refresh() {
    latest += 1;
    const seq = latest;
    // Whatever this refresh brings is offered afresh, its size asked for again; an answer still on
    // its way belongs to the offer being left.
    forgetUpdateSize();
    view.hideError();
    view.setTagline('manifest 확인 중…');
    view.setPrimary('확인 중', true, '');
    view.showRing('checking');
    // Both are waited for even when one fails: an install record read while the release host is
    // down is what still lets the player play.
    const [fetched, read] = await Promise.allSettled([
      fetchManifest(),
      invoke('read_install_state'),
    ]);
    if (seq !== latest) return;
    if (fetched.status === 'fulfilled' && read.status === 'fulfilled') {
      const manifest = fetched.value;
      state.hostDown = false;
      state.manifest = manifest;
      // The kept bytes are of the paused build; once the host offers another, 계속 would not get it.
      if (state.paused && state.paused.args.manifest?.buildId !== manifest?.buildId) {
        state.paused = null;
      }
      setInstall(read.value);
      view.dropStaleVerifyCard();
      decide();
      return;
    }
    const failure = fetched.status === 'rejected' ? fetched.reason : read.reason;
    view.showError(`manifest를 가져오지 못했어요: ${errorText(failure)}`);
    state.hostDown = fetched.status === 'rejected';
    const record = read.status === 'fulfilled' ? read.value : null;
    if (state.hostDown && record) {
      setInstall(record);
      view.dropStaleVerifyCard();
      view.showHostDownNote();
      decide();
    } else {
      view.showRetry('retry');
    }
  };
}
