// The launcher page's elements, looked up once at start-up by the ids index.html gives them.

export function findElements(doc) {
  const byId = (id) => doc.getElementById(id);
  return {
    launcherView: byId('launcher-view'),
    dragStrip: doc.querySelector('.drag-strip'),
    ringStroke: byId('progress-ring-stroke'),
    progressRing: byId('progress-ring'),
    progressPct: byId('progress-pct'),
    progressNumbers: byId('progress-numbers'),
    progressPhase: byId('progress-phase'),
    progressRate: byId('progress-rate'),
    pauseBtn: byId('pause-btn'),
    menuOptions: byId('menu-options'),
    winMinimize: byId('win-minimize'),
    winClose: byId('win-close'),
    authBox: byId('auth-box'),
    authUsername: byId('auth-username'),
    authPassword: byId('auth-password'),
    authRemember: byId('auth-remember'),
    authForgot: byId('auth-forgot-btn'),
    authStatus: byId('auth-status-text'),
    authLogout: byId('auth-logout-btn'),
    tagline: byId('status-tagline'),
    primaryBtn: byId('primary-btn'),
    progressFill: byId('progress-fill'),
    primaryLabel: byId('primary-label'),
    optionsPanel: byId('options-panel'),
    refreshBtn: byId('refresh-btn-top'),
    openLogsBtn: byId('open-logs-btn'),
    openInstallBtn: byId('open-install-btn'),
    verifyBtn: byId('verify-btn'),
    copyInfoBtn: byId('copy-info-btn'),
    uninstallBtn: byId('uninstall-btn'),
    errorCard: byId('error-card'),
    errorMessage: byId('error-message'),
    errorHint: byId('error-hint'),
    retryBtn: byId('retry-btn'),
    openLogsErrBtn: byId('open-logs-btn-err'),
    verifyCard: byId('verify-card'),
    verifyTitle: byId('verify-title'),
    verifyDetail: byId('verify-detail'),
    verifyPaths: byId('verify-paths'),
    repairBtn: byId('repair-btn'),
    reinstallBtn: byId('reinstall-btn'),
    verifyDismissBtn: byId('verify-dismiss-btn'),
    verifyStatus: byId('verify-status'),
  };
}

// For controls a page variant may leave out (the window buttons, some menu items).
export function onClick(el, handler) {
  if (el) el.addEventListener('click', handler);
}
