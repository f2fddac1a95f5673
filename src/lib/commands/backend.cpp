#include "commands/backend.hpp"

#include <algorithm>
#include <thread>

#include "commands/command_table.hpp"

namespace torva {

namespace {

// Downloads and launch watches block their worker, so keep a few even on a small machine.
unsigned pool_size() {
    return std::max(4U, std::thread::hardware_concurrency());
}

}  // namespace

Backend::Backend(Settings settings, EventSink& events, LinkOpener& opener)
    : context_(std::move(settings), events, opener),
      games_(context_.events),
      dispatcher_(make_command_table(context_, session_, games_, install_cancel_), pool_),
      pool_(pool_size()) {}

DispatchOutcome Backend::dispatch(std::string_view name, JsonValue args, Responder respond) {
    // The responder is moved into the dispatcher only for a name it handles.
    Responder kept = std::move(respond);
    const auto outcome = dispatcher_.dispatch(name, std::move(args), kept);
    if (outcome != DispatchOutcome::not_handled) return outcome;
    kept(Dispatcher::not_found_text(name));
    return DispatchOutcome::answered;
}

}  // namespace torva
