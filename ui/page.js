// The parts every flow of the launcher page shares: the page's record, its painting, and the
// changes to the record that the painting follows at once.
import { createPageState } from './page-state.js';
import { decidePrimary } from './primary-action.js';
import { createView } from './view.js';

export function createPage(els) {
  const state = createPageState();
  const view = createView(els, state);
  return {
    state,
    els,
    view,
    // The primary button's resting state, as the record now decides it.
    decide() {
      view.showDecision(decidePrimary(state));
    },
    // Only one native task runs at a time: a check hashing the files beside an install rewriting
    // them, or beside a starting game, would report damage that is not there.
    setBusy(task) {
      state.task = task || null;
      state.busy = state.task !== null;
      view.syncTaskControls();
    },
    setInstall(record) {
      state.install = record ?? null;
      view.syncTaskControls();
    },
  };
}
