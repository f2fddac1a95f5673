#pragma once

#include <string_view>

#include "account/session_slot.hpp"
#include "commands/dispatcher.hpp"
#include "commands/worker_pool.hpp"
#include "core/app_context.hpp"
#include "core/cancel_signal.hpp"
#include "launch/game_watch.hpp"

namespace torva {

// The whole native side a page talks to: the thirteen commands over one session slot and one
// worker pool. The launcher window and the command-line driver each own one.
class Backend {
  public:
    Backend(Settings settings, EventSink& events, LinkOpener& opener);

    // Answers at once or starts a task; a name no command has is answered at once with
    // Dispatcher::not_found_text, so every front end gets the same refusal without asking for it.
    // Never gives not_handled.
    DispatchOutcome dispatch(std::string_view name, JsonValue args, Responder respond);

    AppContext& context() { return context_; }
    SessionSlot& session() { return session_; }

  private:
    AppContext context_;
    SessionSlot session_;
    GameWatch games_;
    CancelSignal install_cancel_;
    Dispatcher dispatcher_;
    // Last, so it is destroyed first: running tasks still use everything above.
    WorkerPool pool_;
};

}  // namespace torva
