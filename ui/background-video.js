// The video behind the launcher. It plays only while someone may be watching it: not while the
// window is hidden, not behind the lobby, not while a game this launcher started has the
// foreground, and never for a player who asked for less motion (the still art shows instead). A
// pause keeps its place, so the loop carries on where it was as soon as the window is looked at
// again.

// Autoplay may be refused; the still art underneath stays visible, which is fine.
function askToPlay(video) {
  try {
    const played = video.play();
    if (played && typeof played.catch === 'function') played.catch(() => {});
  } catch {
    // see above
  }
}

export function createBackgroundVideo() {
  const motion = {
    lobby: false,
    gamesRunning: 0,
    reduced: null,
  };

  function shouldPlay() {
    if (motion.reduced?.matches) return false;
    if (document.visibilityState === 'hidden') return false;
    if (motion.lobby) return false;
    if (motion.gamesRunning > 0 && !document.hasFocus()) return false;
    return true;
  }

  function sync() {
    const video = document.getElementById('stage-video');
    if (!video) return;
    const wanted = shouldPlay();
    // The shell hands the file to the player itself and starts it only while this is set.
    video.autoplay = wanted;
    if (wanted) askToPlay(video);
    else if (!video.paused) video.pause();
  }

  function start() {
    const video = document.getElementById('stage-video');
    if (!video) return;
    video.muted = true;
    motion.reduced =
      typeof window.matchMedia === 'function'
        ? window.matchMedia('(prefers-reduced-motion: reduce)')
        : null;
    motion.reduced?.addEventListener?.('change', sync);
    document.addEventListener('visibilitychange', sync);
    window.addEventListener('focus', sync);
    window.addEventListener('blur', sync);
    // Whoever starts it (autoplay, the shell, a retry), it only runs while it should.
    video.addEventListener('play', () => {
      if (!shouldPlay()) video.pause();
    });
    sync();
    video.addEventListener('canplay', sync, { once: true });
  }

  // The native side's "game-state" event: how many games this launcher started are running.
  function onGameState(event) {
    const running = Number(event?.running);
    motion.gamesRunning = Number.isFinite(running) && running > 0 ? running : 0;
    sync();
  }

  function setLobbyShown(shown) {
    motion.lobby = shown;
    sync();
  }

  return { start, onGameState, setLobbyShown };
}
