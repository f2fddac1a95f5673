// The page's local storage, which a player or a policy may have turned off: a disabled storage
// must never break the page, so each call answers as if nothing were kept.

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // not remembered, nothing else to do
  }
}

export function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to forget
  }
}
