// The login form, the remembered name and logging out.
import { manifestLink } from './manifest-links.js';
import { errorText, invoke, openUrl } from './native.js';
import { isLoggedIn } from './page-state.js';
import { loginStartsGame } from './primary-action.js';
import { storageGet, storageRemove, storageSet } from './storage.js';

const REMEMBER_KEY = 'torva.rememberedUser';

export function createAccount({ state, els, view, decide }, { play }) {
  function renderAuth(name) {
    state.username = name ?? null;
    const heldFocus = isLoggedIn(state) && els.authBox.contains(document.activeElement);
    view.showAccount();
    if (state.manifest || state.hostDown) decide();
    if (heldFocus) view.passFocusOn();
  }

  async function restoreAuth() {
    let name;
    try {
      name = await invoke('auth_status');
    } catch {
      name = null;
    }
    renderAuth(name);
  }

  async function routeIntoGame() {
    if (loginStartsGame(state)) {
      await play();
    } else {
      decide();
    }
  }

  async function login() {
    if (state.authBusy) return;
    const username = els.authUsername.value.trim();
    const password = els.authPassword.value;
    if (!username || !password) {
      view.setStatus('아이디와 비밀번호를 입력해주세요');
      return;
    }
    state.authBusy = true;
    view.setStatus('로그인 중…');
    try {
      let name;
      try {
        name = await invoke('auth_login', { username, password });
      } catch (err) {
        renderAuth(null);
        const text = errorText(err);
        view.setStatus(
          text.includes('invalid_credentials')
            ? '아이디 또는 비밀번호가 올바르지 않습니다'
            : `로그인 실패: ${text}`,
        );
        return;
      }
      els.authPassword.value = '';
      if (els.authRemember.checked) {
        storageSet(REMEMBER_KEY, name ?? username);
      } else {
        storageRemove(REMEMBER_KEY);
      }
      renderAuth(name);
      // Held until the launch ends so a second Enter cannot start a second game.
      await routeIntoGame();
    } finally {
      state.authBusy = false;
    }
  }

  // The native session is left alone on purpose: there is no logout command, so a reload inside a
  // running launcher shows the account logged in again.
  function logout() {
    storageRemove(REMEMBER_KEY);
    state.username = null;
    renderAuth(null);
    els.authUsername.focus();
  }

  function wire() {
    const onEnter = (event) => {
      // Enter that only commits a Hangul composition is not a submit.
      if (event.key !== 'Enter' || event.isComposing) return;
      event.preventDefault();
      login();
    };
    els.authUsername.addEventListener('keydown', onEnter);
    els.authPassword.addEventListener('keydown', onEnter);
    els.authLogout.addEventListener('click', (event) => {
      event.preventDefault();
      logout();
    });
    els.authForgot.addEventListener('click', (event) => {
      event.preventDefault();
      const url = manifestLink(state.manifest, 'feedback');
      if (!url) {
        view.setStatus('비밀번호 찾기는 포털에서 진행해주세요');
        return;
      }
      openUrl(url).catch((err) => view.showError(errorText(err)));
    });
    const remembered = storageGet(REMEMBER_KEY);
    if (remembered) {
      els.authUsername.value = remembered;
      els.authRemember.checked = true;
    }
  }

  return { login, logout, restoreAuth, wire };
}
