// Starting the installed game.
import { errorText, invoke } from './native.js';

export function createLaunch({ view, setBusy }) {
  return async function play() {
    setBusy('play');
    view.setPrimary('실행 중', true, '');
    try {
      await invoke('launch_game');
    } catch (err) {
      view.showError(`실행 실패: ${errorText(err)}`);
    } finally {
      view.setPrimary('Play', false, 'play');
      setBusy(null);
    }
  };
}
