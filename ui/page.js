// The parts every flow of the launcher page shares: the page's record, its painting, and the
// changes to the record that the painting follows at once.
import { createPageState } from './page-state.js';
import { decidePrimary } from './primary-action.js';
import { createUpdateSize } from './update-size.js';
import { createView } from './view.js';

export function createPage(els) {
  const state = createPageState();
  const view = createView(els, state);
  const updateSize = createUpdateSize(state, view);
  return {
    state,
    els,
    view,
    // The primary button's resting state, as the record now decides it; an update on offer then
    // has its download size asked for, which the tagline adds once it comes.
    decide() {
      view.showDecision(decidePrimary(state));
      updateSize.ask();
    },
    // Only one native task runs at a time: a check hashing the files beside an install rewriting
    // them, or beside a starting game, would report damage that is not there.
    setBusy(task) {
      state.task = task || null;
      state.busy = state.task !== null;
      if (state.task === 'install' || state.task === 'repair') updateSize.dropUnanswered();
      view.syncTaskControls();
      // A decision drawn while a check ran offered its update before the size could be asked.
      if (!state.busy) updateSize.ask();
    },
    // A size is worked out against the installed build, so another record (or none) needs its own.
    setInstall(record) {
      state.install = record ?? null;
      updateSize.forget();
      view.syncTaskControls();
    },
    forgetUpdateSize: updateSize.forget,
  };
}
