// Switching between the launcher view and the lobby view. lobby.js is loaded only here, so the
// launcher keeps working in builds that do not ship it.
import { LOBBY_WS_URL } from './addresses.js';
import { errorText, invoke } from './native.js';

export function createLobbyEntry({ state, els, view, decide }, { logout, openLink, video }) {
  let mounted = false;

  async function enter() {
    const container = document.getElementById('lobby-view');
    if (!container) return;
    if (!mounted) {
      const { mountLobby } = await import('./lobby.js');
      mountLobby(container, {
        onExit: () => exit(),
        onLogout: () => logout(),
        onLink: (key) => openLink(key),
        lobbyUrl: LOBBY_WS_URL,
        getToken: () => invoke('auth_session_token').catch(() => null),
        playerName: state.username,
        onLaunch: () => invoke('launch_game').catch((err) => view.showError(errorText(err))),
      });
      mounted = true;
    }
    els.launcherView.hidden = true;
    if (els.dragStrip) els.dragStrip.hidden = true;
    container.hidden = false;
    video.setLobbyShown(true);
  }

  function exit() {
    const container = document.getElementById('lobby-view');
    if (container) container.hidden = true;
    els.launcherView.hidden = false;
    if (els.dragStrip) els.dragStrip.hidden = false;
    video.setLobbyShown(false);
    if (state.manifest || state.hostDown) decide();
  }

  return { enter, exit };
}
