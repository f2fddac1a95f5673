// What the update on offer would download, asked of the native side once the primary button offers
// it and added to the tagline when the answer comes. The decision never waits for it: without an
// answer the tagline reads as it always has.
import { invoke } from './native.js';
import { decidePrimary, updateToSize } from './primary-action.js';

// The native side answers { downloadBytes } or null when it cannot tell; anything else tells
// nothing either.
function downloadBytes(answer) {
  const bytes = answer !== null && typeof answer === 'object' ? answer.downloadBytes : undefined;
  return Number.isSafeInteger(bytes) && bytes >= 0 ? bytes : null;
}

export function createUpdateSize(state, view) {
  function paint(asked) {
    // The offer it was asked for may be gone: another manifest, an install or a refresh since.
    if (state.updateSize !== asked || state.busy || updateToSize(state) !== asked.manifest) return;
    view.reviseDecidedTagline(decidePrimary(state).tagline);
  }

  // Called once the page shows a decision and whenever a task ends. Asked once per manifest, so a
  // login or a logout that decides again keeps the size already known; never while a task runs,
  // since the native side works the size out from the installed build's kept list.
  function ask() {
    if (state.busy || !view.showsDecision()) return;
    const manifest = updateToSize(state);
    if (!manifest || state.updateSize?.manifest === manifest) return;
    const asked = { manifest, downloadBytes: null };
    state.updateSize = asked;
    invoke('update_download_size', { manifest }).then(
      (answer) => {
        const bytes = downloadBytes(answer);
        if (bytes === null || state.updateSize !== asked) return;
        asked.downloadBytes = bytes;
        paint(asked);
      },
      () => {
        // Not knowing the size costs the player nothing: the tagline stays as it is.
      },
    );
  }

  // A size still on its way when an install starts was worked out against the build that install
  // replaces, so whatever the install leaves, it is not shown. One already shown stays true for
  // as long as that manifest is held and the install has not changed the installed build.
  function dropUnanswered() {
    if (state.updateSize && state.updateSize.downloadBytes === null) state.updateSize = null;
  }

  // A refresh may bring another manifest; the size is asked again for whatever it offers.
  function forget() {
    state.updateSize = null;
  }

  return { ask, dropUnanswered, forget };
}
