// The options popover behind the gear: opening and closing it by pointer and keyboard, and its
// items (새로고침, the manifest's links, the folders, 파일 검사, 빌드 정보 복사, 게임 삭제).
import { buildInfoText } from './build-info.js';
import { errorText, invoke, isGameRunningRefusal } from './native.js';
import { onClick } from './page-elements.js';

const UNINSTALL_ARM_MS = 4000;

export function wireOptionsMenu(
  { state, els, view, decide, setBusy, setInstall },
  { refresh, verifyFiles, runNative, openLink },
) {
  // The items a keyboard can move between: a disabled one can take no focus.
  function menuItems() {
    return [...els.optionsPanel.querySelectorAll('[role="menuitem"]')].filter(
      (item) => !item.disabled && !item.hidden,
    );
  }

  function openOptions(focusItem) {
    els.optionsPanel.hidden = false;
    els.menuOptions.setAttribute('aria-expanded', 'true');
    const items = menuItems();
    if (focusItem === 'first' && items.length > 0) items[0].focus();
    else if (focusItem === 'last' && items.length > 0) items[items.length - 1].focus();
  }

  function closeOptions({ returnFocus = false } = {}) {
    // Focus left on an item as it hides would fall back to the top of the page.
    const heldFocus = els.optionsPanel.contains(document.activeElement);
    els.optionsPanel.hidden = true;
    els.menuOptions.setAttribute('aria-expanded', 'false');
    if (returnFocus || heldFocus) els.menuOptions.focus();
  }

  // The items are kept out of the Tab order; arrows move between them, as in any menu.
  function onMenuKey(event) {
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    let next;
    switch (event.key) {
      case 'ArrowDown':
        next = items[at + 1 < items.length ? at + 1 : 0];
        break;
      case 'ArrowUp':
        next = items[at > 0 ? at - 1 : items.length - 1];
        break;
      case 'Home':
        next = items[0];
        break;
      case 'End':
        next = items[items.length - 1];
        break;
      case 'Tab':
        // Not prevented: Tab carries on from the gear, to whatever comes before or after it.
        closeOptions({ returnFocus: true });
        return;
      case ' ':
        // Space acts on a menu item as Enter does; a link on its own would only scroll.
        if (event.target instanceof HTMLAnchorElement) {
          event.preventDefault();
          event.target.click();
        }
        return;
      default:
        return;
    }
    event.preventDefault();
    if (next) next.focus();
  }

  async function copyBuildInfo() {
    try {
      await navigator.clipboard.writeText(buildInfoText(state));
    } catch (err) {
      view.showError(`클립보드 복사 실패: ${errorText(err)}`);
      return;
    }
    view.flashTagline('Build Info를 복사했어요');
  }

  function wireUninstall() {
    const item = els.uninstallBtn;
    let armed = false;
    let timer = null;

    const disarm = () => {
      armed = false;
      item.classList.remove('is-armed');
      item.textContent = '게임 삭제';
    };

    item.addEventListener('click', async (event) => {
      // Kept from the popover so it stays open between the two clicks of the confirm.
      event.stopPropagation();
      event.preventDefault();
      if (state.busy) return;
      if (!armed) {
        armed = true;
        item.classList.add('is-armed');
        item.textContent = '한 번 더 눌러 삭제';
        clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          disarm();
        }, UNINSTALL_ARM_MS);
        return;
      }
      clearTimeout(timer);
      timer = null;
      armed = false;
      item.classList.remove('is-armed');
      item.textContent = '삭제 중…';
      setBusy('uninstall');
      try {
        await invoke('uninstall_game');
        // Nothing is left to carry on from.
        state.paused = null;
        setInstall(null);
        view.hideVerifyCard();
        closeOptions();
        decide();
        view.flashTagline('게임을 삭제했어요');
      } catch (err) {
        const text = errorText(err);
        if (isGameRunningRefusal(text)) {
          // Nothing was removed; the reason goes where the player reads the launcher's state.
          closeOptions();
          view.setTagline(text);
          return;
        }
        view.showError(`삭제 실패: ${text}`);
      } finally {
        setBusy(null);
        item.textContent = '게임 삭제';
      }
    });
  }

  onClick(els.menuOptions, (event) => {
    // The document listener below would otherwise close what this click just opened.
    event.stopPropagation();
    // A click with no pointer behind it came from Enter or Space: the first item takes focus.
    if (els.optionsPanel.hidden) openOptions(event.detail === 0 ? 'first' : null);
    else closeOptions();
  });
  els.menuOptions.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    openOptions(event.key === 'ArrowUp' ? 'last' : 'first');
  });
  els.optionsPanel.addEventListener('keydown', onMenuKey);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || els.optionsPanel.hidden) return;
    event.preventDefault();
    closeOptions({ returnFocus: true });
  });
  document.addEventListener('click', (event) => {
    if (els.optionsPanel.hidden) return;
    const target = event.target;
    if (
      els.optionsPanel.contains(target) ||
      (els.menuOptions && els.menuOptions.contains(target))
    ) {
      return;
    }
    closeOptions();
  });
  // Bubbles up after the item's own handler has run, so the item acts before the popover closes.
  els.optionsPanel.addEventListener('click', (event) => {
    const item = event.target instanceof Element ? event.target.closest('.link-btn') : null;
    if (item && els.optionsPanel.contains(item)) closeOptions();
  });

  onClick(els.refreshBtn, () => {
    refresh();
  });
  for (const link of document.querySelectorAll('[data-link]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openLink(link.getAttribute('data-link'));
    });
  }
  onClick(els.openLogsBtn, () => runNative('open_logs'));
  onClick(els.openInstallBtn, () => runNative('open_install_folder'));
  onClick(els.verifyBtn, () => {
    verifyFiles();
  });
  onClick(els.copyInfoBtn, () => {
    copyBuildInfo();
  });
  wireUninstall();
}
