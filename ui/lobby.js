// Lobby view: presence lists (LOBBY, PRACTICE) and one global chat.
// Runs on built-in sample data until a live connection to the lobby server opens.
import { connectLobby } from './lobby-net.js';

const CHAT_SCOPE = 'GLOBAL';
const CHAT_TOPIC = `chat:${CHAT_SCOPE}`;

const PLAYER = { name: 'PLAYER' };

const SAMPLE_PRESENCE = [
  ['m1', 'BLAZE_RUNNER', 'lobby'],
  ['m2', 'NOVA_SHADOW', 'lobby'],
  ['m3', 'KAI_ZEN', 'practice'],
  ['m4', 'VELOX_09', 'lobby'],
  ['m5', 'SHADOWSTRIKE', 'practice'],
];

const SAMPLE_CHAT = [
  { t: '10:42', u: 'BLAZE_RUNNER', msg: 'gg wp!' },
  { t: '10:42', u: 'NOVA_SHADOW', msg: 'insane movement 🔥' },
  { t: '10:43', u: 'SYSTEM', msg: 'Welcome to the lobby.', sys: true },
];

const TOAST_MS = 2000;
const TOAST_FADE_MS = 240;

// A Map keeps insertion order, so "the first entry with my name" is stable
// and numeric-looking presence ids are not reordered as object keys would be.
const state = {
  presence: new Map(),
  chat: [],
};

let root = null;
let socket = null;
let lobbyChan = null;
let chatChan = null;
let online = false;
let liveStarted = false;
let built = false;
let toastWrap = null;

// ---------------------------------------------------------------- icons

const svg = (body, width = 1.8, extra = '') =>
  `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="${width}" ` +
  `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"${extra}>${body}</svg>`;

const ICONS = {
  cog: svg(
    '<path d="M18.69 9.95L21.38 10.51L21.38 13.49L18.69 14.05L18.18 15.29L19.69 17.58L17.58 19.69' +
      'L15.29 18.18L14.05 18.69L13.49 21.38L10.51 21.38L9.95 18.69L8.71 18.18L6.42 19.69L4.31 17.58' +
      'L5.82 15.29L5.31 14.05L2.62 13.49L2.62 10.51L5.31 9.95L5.82 8.71L4.31 6.42L6.42 4.31L8.71 5.82' +
      'L9.95 5.31L10.51 2.62L13.49 2.62L14.05 5.31L15.29 5.82L17.58 4.31L19.69 6.42L18.18 8.71Z"/>' +
      '<circle cx="12" cy="12" r="3"/>',
    1.8,
  ),
  send: svg(
    '<path d="M21.5 2.5L10.8 13.2"/><path d="M21.5 2.5L14.8 21.5L10.8 13.2L2.5 9.2Z"/>',
    1.9,
  ),
  target: svg(
    '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5"/>' +
      '<circle cx="12" cy="12" r="1.4" fill="currentColor" stroke="none"/>',
    1.9,
  ),
  back: svg('<path d="M19 12H5"/><path d="M11 18l-6-6 6-6"/>', 1.9),
  logout: svg(
    '<path d="M10 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h4"/><path d="M15 16.5L19.5 12L15 7.5"/><path d="M19.5 12H9.5"/>',
    1.9,
  ),
  minimize: svg('<path d="M5 12h14"/>', 2),
  close: svg('<path d="M6 6l12 12"/><path d="M18 6L6 18"/>', 2),
};

// ---------------------------------------------------------------- text helpers

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function initials(name) {
  const kept = String(name ?? '').replace(/[^A-Za-z0-9]/g, '');
  return kept ? kept[0].toUpperCase() : '?';
}

function avatarHue(name) {
  let h = 0;
  for (const ch of String(name ?? '')) {
    h = (h * 31 + ch.charCodeAt(0)) % 4294967296;
  }
  return h % 360;
}

function isMe(name) {
  return name === PLAYER.name;
}

function sortUsers(users) {
  return users.sort((a, b) => {
    const am = isMe(a.name);
    const bm = isMe(b.name);
    if (am !== bm) return am ? -1 : 1;
    return String(a.name).localeCompare(String(b.name));
  });
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

function toClientMsg(m) {
  const src = m || {};
  return { t: src.t, u: src.u, msg: src.msg, me: src.u === PLAYER.name, sys: Boolean(src.sys) };
}

// ---------------------------------------------------------------- markup

function topbarHTML() {
  return `
<header class="lb-topbar" data-drag-region>
  <div class="lb-brand">
    <img class="lb-brand-logo" src="assets/logo.png" alt="Torva" draggable="false">
    <div class="lb-brand-text">
      <span class="lb-brand-mark">TORVA</span>
      <span class="lb-brand-sub">LOBBY</span>
    </div>
  </div>
  <div class="lb-topbar-spacer" data-drag-region></div>
  <div class="lb-icons">
    <button type="button" id="lb-settings-btn" class="lb-iconbtn" title="설정" aria-label="설정" aria-haspopup="menu" aria-expanded="false">${ICONS.cog}</button>
    <button type="button" id="lb-min" class="lb-iconbtn lb-winbtn" title="최소화" aria-label="최소화">${ICONS.minimize}</button>
    <button type="button" id="lb-close" class="lb-iconbtn lb-winbtn close" title="닫기" aria-label="닫기">${ICONS.close}</button>
  </div>
</header>`;
}

function bodyHTML() {
  return `
<main class="lb-body">
  <section class="lb-col lb-presence">
    <div class="lb-panel lb-userpanel">
      <div class="lb-panel-head">
        <span class="lb-panel-title"><span class="lb-title-mark" aria-hidden="true">◆</span>LOBBY</span>
        <span id="lb-lobby-count" class="lb-panel-meta">0</span>
      </div>
      <div id="lb-lobby-list" class="lb-userlist lb-scroll" role="list" aria-label="로비 접속자" tabindex="0"></div>
    </div>
    <div class="lb-panel lb-userpanel">
      <div class="lb-panel-head">
        <span class="lb-panel-title">${ICONS.target}PRACTICE</span>
        <span id="lb-practice-count" class="lb-panel-meta">0</span>
        <button type="button" id="lb-practice-toggle" class="lb-practice-toggle">입장</button>
      </div>
      <div id="lb-practice-list" class="lb-userlist lb-scroll" role="list" aria-label="연습 중인 접속자" tabindex="0"></div>
    </div>
  </section>
  <section class="lb-col lb-chatcol">
    <div class="lb-panel lb-chat">
      <div class="lb-panel-head">
        <span class="lb-panel-title">CHATTING</span>
        <span id="lb-conn" class="lb-panel-meta">오프라인</span>
      </div>
      <div id="lb-chatlog" class="lb-chat-log lb-scroll" role="log" aria-label="채팅 기록" tabindex="0"></div>
      <div class="lb-chat-input">
        <input id="lb-chatinput" type="text" aria-label="채팅 메시지" placeholder="Type a message..." spellcheck="false" autocomplete="off">
        <button type="button" id="lb-chatsend" class="lb-chat-send" title="Send" aria-label="보내기">${ICONS.send}</button>
      </div>
    </div>
  </section>
</main>`;
}

function userRowHTML(user) {
  const me = isMe(user.name);
  const dot = user.status === 'practice' ? 'practice' : 'lobby';
  return (
    `<div class="lb-user${me ? ' me' : ''}" role="listitem">` +
    `<div class="lb-mini-avatar" aria-hidden="true" style="--avh:${avatarHue(user.name)}">${escapeHtml(initials(user.name))}` +
    `<span class="dot ${dot}"></span></div>` +
    `<div class="lb-user-name">${escapeHtml(user.name)}</div>` +
    (me ? '<span class="lb-user-tag">YOU</span>' : '') +
    `</div>`
  );
}

function chatLineHTML(line) {
  const who = line.sys ? ' sys' : line.me ? ' me' : '';
  return (
    `<div class="lb-chat-line">` +
    `<span class="t">[${escapeHtml(line.t)}]</span>` +
    `<span class="u${who}">${escapeHtml(line.u)}:</span>` +
    `<span class="msg">${escapeHtml(line.msg)}</span>` +
    `</div>`
  );
}

// ---------------------------------------------------------------- drawing

function $(id) {
  return root ? root.querySelector(`#${id}`) : null;
}

function selfEntry() {
  for (const entry of state.presence.values()) {
    if (entry.name === PLAYER.name) return entry;
  }
  return null;
}

function inPractice() {
  const me = selfEntry();
  return Boolean(me && me.status === 'practice');
}

function fillList(el, users) {
  if (!el) return;
  el.innerHTML = users.length
    ? users.map(userRowHTML).join('')
    : '<div class="lb-users-empty" role="listitem">아무도 없습니다.</div>';
}

function renderPresence() {
  if (!root) return;
  const all = [...state.presence].map(([id, p]) => ({ id, name: p.name, status: p.status }));
  const lobby = sortUsers(all.filter((u) => u.status !== 'practice'));
  const practice = sortUsers(all.filter((u) => u.status === 'practice'));

  fillList($('lb-lobby-list'), lobby);
  fillList($('lb-practice-list'), practice);
  const lobbyCount = $('lb-lobby-count');
  const practiceCount = $('lb-practice-count');
  if (lobbyCount) lobbyCount.textContent = String(lobby.length);
  if (practiceCount) practiceCount.textContent = String(practice.length);

  const toggle = $('lb-practice-toggle');
  if (toggle) {
    const on = inPractice();
    toggle.textContent = on ? '나가기' : '입장';
    toggle.classList.toggle('on', on);
  }
}

// The log is a live region: lines only added to the chat it shows are appended, so a screen
// reader hears the new line rather than the whole log again. A new history is drawn afresh.
let drawnChat = null;
let drawnLines = 0;

function renderChat() {
  const log = $('lb-chatlog');
  if (!log) return;
  if (
    drawnChat === state.chat &&
    drawnLines <= state.chat.length &&
    log.children.length === drawnLines
  ) {
    log.insertAdjacentHTML('beforeend', state.chat.slice(drawnLines).map(chatLineHTML).join(''));
  } else {
    log.innerHTML = state.chat.map(chatLineHTML).join('');
  }
  drawnChat = state.chat;
  drawnLines = state.chat.length;
  log.scrollTop = log.scrollHeight;
}

function setConn(text) {
  const el = $('lb-conn');
  if (el) el.textContent = text;
}

// A live region is only heard once it is in the page before what it announces, so the holder is
// put in place at mount, ahead of the first toast.
function toastHolder() {
  if (!toastWrap || !toastWrap.isConnected) {
    toastWrap = document.createElement('div');
    toastWrap.className = 'lb-toast-wrap';
    toastWrap.setAttribute('role', 'status');
    toastWrap.setAttribute('aria-live', 'polite');
    document.body.appendChild(toastWrap);
  }
  return toastWrap;
}

function toast(text) {
  toastHolder();
  const el = document.createElement('div');
  el.className = 'lb-toast';
  el.innerHTML = escapeHtml(text);
  toastWrap.appendChild(el);
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  }, TOAST_MS);
}

// ---------------------------------------------------------------- settings popover

function settingsButton() {
  return $('lb-settings-btn');
}

// Focus inside a popover as it goes would drop to the top of the page: it goes back to the gear,
// unless the gear itself went away with the view (the classic launcher took over).
function closePopovers({ returnFocus = false } = {}) {
  const pops = [...document.querySelectorAll('.lb-pop')];
  const heldFocus = pops.some((p) => p.contains(document.activeElement));
  pops.forEach((p) => p.remove());
  const gear = settingsButton();
  if (!gear) return;
  gear.setAttribute('aria-expanded', 'false');
  if ((heldFocus || (returnFocus && pops.length > 0)) && gear.getClientRects().length > 0)
    gear.focus();
}

// Items stay out of the Tab order; arrows move between them, Tab leaves from the gear.
function onPopKey(e) {
  const items = [...e.currentTarget.querySelectorAll('[role="menuitem"]')];
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (e.key === 'ArrowDown') next = items[at + 1 < items.length ? at + 1 : 0];
  else if (e.key === 'ArrowUp') next = items[at > 0 ? at - 1 : items.length - 1];
  else if (e.key === 'Home') next = items[0];
  else if (e.key === 'End') next = items[items.length - 1];
  else if (e.key === 'Tab') closePopovers({ returnFocus: true });
  if (!next) return;
  e.preventDefault();
  next.focus();
}

function runHook(name) {
  const fn = window.TorvaLobby && window.TorvaLobby[name];
  if (typeof fn === 'function') fn();
}

function openSettings(anchor, focusItem = null) {
  closePopovers();
  const pop = document.createElement('div');
  pop.className = 'lb-pop';
  pop.setAttribute('role', 'menu');
  pop.setAttribute('aria-label', '설정');
  pop.innerHTML =
    `<button type="button" class="lb-pop-item" data-action="classic" role="menuitem" tabindex="-1">${ICONS.back}<span>클래식 런처로</span></button>` +
    `<button type="button" class="lb-pop-item danger" data-action="logout" role="menuitem" tabindex="-1">${ICONS.logout}<span>로그아웃</span></button>`;
  // In the top bar beside its gear, so the menu is read where it opens and sits in a landmark.
  const bar = root && root.querySelector('.lb-topbar');
  (bar || document.body).appendChild(pop);
  // The top bar moves the window when pressed; pressing the menu must not.
  pop.addEventListener('mousedown', (e) => e.stopPropagation());

  if (anchor) {
    const r = anchor.getBoundingClientRect();
    pop.style.top = `${r.bottom + 4}px`;
    pop.style.right = `${Math.max(8, window.innerWidth - r.right)}px`;
  } else {
    pop.style.top = '56px';
    pop.style.right = '12px';
  }
  const gear = settingsButton();
  if (gear) gear.setAttribute('aria-expanded', 'true');
  const items = pop.querySelectorAll('[role="menuitem"]');
  if (focusItem === 'first') items[0].focus();
  else if (focusItem === 'last') items[items.length - 1].focus();
  pop.addEventListener('keydown', onPopKey);

  pop.addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('[data-action]') : null;
    const action = item ? item.getAttribute('data-action') : null;
    try {
      if (action === 'classic') runHook('onExit');
      else if (action === 'logout') runHook('onLogout');
    } finally {
      closePopovers();
    }
  });
}

// ---------------------------------------------------------------- actions

function togglePractice() {
  const next = inPractice() ? 'lobby' : 'practice';
  const me = selfEntry();
  if (me) {
    me.status = next;
    renderPresence();
  }
  if (online && lobbyChan) {
    // The server's presence diff is the real answer; a refused status keeps the local move until then.
    lobbyChan.push('set_status', { status: next }).catch(() => {});
  }
  toast(next === 'practice' ? '연습 모드 입장' : '로비로 복귀');
}

function sendChat() {
  const input = $('lb-chatinput');
  if (!input) return;
  const text = input.value.trim();
  if (!text) return;
  input.value = '';

  if (online && chatChan) {
    // No local echo: the server broadcasts the line back as new_msg.
    chatChan.push('say', { msg: text }).catch(() => toast('메시지 전송 실패'));
    return;
  }
  const now = new Date();
  state.chat.push({
    t: `${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}`,
    u: PLAYER.name,
    msg: text,
    me: true,
    sys: false,
  });
  renderChat();
}

function callWindow(op) {
  const win = window.launcherBridge && window.launcherBridge.window;
  if (!win || typeof win[op] !== 'function') return;
  try {
    Promise.resolve(win[op]()).catch(() => {});
  } catch {
    // A refused window operation leaves the view as it is.
  }
}

function wire() {
  root.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    if (target.closest('#lb-practice-toggle')) {
      togglePractice();
    } else if (target.closest('#lb-chatsend')) {
      sendChat();
    } else if (target.closest('#lb-settings-btn')) {
      // Kept from the document handler, which would close the popover this click opens.
      e.stopPropagation();
      // A click with no pointer behind it came from Enter or Space: the first item takes focus.
      openSettings(target.closest('#lb-settings-btn'), e.detail === 0 ? 'first' : null);
    } else if (target.closest('#lb-min')) {
      callWindow('minimize');
    } else if (target.closest('#lb-close')) {
      callWindow('close');
    }
  });

  document.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target && target.closest('.lb-pop')) return;
    closePopovers();
  });

  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closePopovers({ returnFocus: true });
  });

  const gear = settingsButton();
  if (gear) {
    gear.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      openSettings(gear, e.key === 'ArrowUp' ? 'last' : 'first');
    });
  }

  const input = $('lb-chatinput');
  if (input) {
    input.addEventListener('keydown', (e) => {
      // Korean input goes through an IME: the Enter that commits a syllable is not a send.
      if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      sendChat();
    });
  }

  const logo = root.querySelector('.lb-brand-logo');
  if (logo) {
    const hide = () => {
      logo.hidden = true;
    };
    logo.addEventListener('error', hide);
    if (logo.complete && logo.naturalWidth === 0 && logo.getAttribute('src')) hide();
  }
}

// ---------------------------------------------------------------- presence and chat state

function presenceRecord(id, entry) {
  const metas = entry && Array.isArray(entry.metas) ? entry.metas : [];
  const meta = metas[0] || {};
  return {
    name: meta.username != null ? String(meta.username) : id,
    status: meta.status || 'lobby',
  };
}

function setPresenceState(payload) {
  state.presence.clear();
  for (const [id, entry] of Object.entries(payload || {})) {
    state.presence.set(id, presenceRecord(id, entry));
  }
  renderPresence();
}

function applyPresenceDiff(payload) {
  const joins = (payload && payload.joins) || {};
  const leaves = (payload && payload.leaves) || {};
  for (const id of Object.keys(leaves)) {
    if (!Object.prototype.hasOwnProperty.call(joins, id)) state.presence.delete(id);
  }
  for (const [id, entry] of Object.entries(joins)) {
    state.presence.set(id, presenceRecord(id, entry));
  }
  renderPresence();
}

function seed() {
  state.presence.clear();
  for (const [id, name, status] of SAMPLE_PRESENCE) state.presence.set(id, { name, status });
  state.presence.set('self', { name: PLAYER.name, status: 'lobby' });
  state.chat = SAMPLE_CHAT.map(toClientMsg);
}

// ---------------------------------------------------------------- live connection

async function connectToLobby(hooks) {
  if (!hooks || !hooks.lobbyUrl || typeof hooks.getToken !== 'function') return;
  if (hooks.playerName) PLAYER.name = hooks.playerName;

  let token;
  try {
    token = await hooks.getToken();
  } catch {
    token = null;
  }

  socket = connectLobby({ url: hooks.lobbyUrl, token, name: PLAYER.name });
  socket.onStatus((status) => {
    const was = online;
    online = status === 'open';
    setConn(online ? '온라인' : '오프라인');
    if (!was && online) toast('로비 서버 연결됨');
    else if (was && !online) toast('로비 오프라인 — 로컬 모드');
  });

  lobbyChan = socket.channel('lobby');
  lobbyChan.on('presence_state', setPresenceState).on('presence_diff', applyPresenceDiff);
  try {
    await lobbyChan.join({});
  } catch {
    // The sample presence stays until the server sends a presence_state.
  }

  const chat = socket.channel(CHAT_TOPIC);
  chatChan = chat;
  chat
    .on('history', (payload) => {
      const messages = payload && Array.isArray(payload.messages) ? payload.messages : [];
      state.chat = messages.map(toClientMsg);
      renderChat();
    })
    .on('new_msg', (payload) => {
      state.chat.push(toClientMsg(payload));
      renderChat();
    });
  chat.join({}).catch(() => {
    // The client keeps rejoining this channel after reconnects, but "say" would go to a
    // channel the server may not know, so own lines are echoed locally from now on.
    if (chatChan === chat) chatChan = null;
  });
}

// ---------------------------------------------------------------- mount

export function mountLobby(container, hooks = {}) {
  const h = hooks || {};
  root = container;
  if (h.playerName) PLAYER.name = h.playerName;

  window.TorvaLobby = Object.assign(window.TorvaLobby || {}, h, { mountLobby });

  if (!built) {
    seed();
    root.innerHTML = topbarHTML() + bodyHTML();
    renderPresence();
    renderChat();
    wire();
    toastHolder();
    built = true;
  }

  if (!liveStarted && h.lobbyUrl) {
    liveStarted = true;
    connectToLobby(h).catch(() => {});
  }
}

if (typeof window !== 'undefined') {
  window.TorvaLobby = Object.assign(window.TorvaLobby || {}, { mountLobby });
}

function autoMount() {
  const el = document.getElementById('lobby-view');
  if (el && el.getAttribute('data-autostart') === '1') {
    el.hidden = false;
    mountLobby(el);
  }
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', autoMount, { once: true });
  } else {
    autoMount();
  }
}
