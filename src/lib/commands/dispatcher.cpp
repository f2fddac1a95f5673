/*
 * Finds a command by name, then settles the call on the calling thread or hands it to the pool.
 * Both ways go through run_guarded, so a handler's exception reaches the responder as a rejection.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>
#include <exception>

namespace torva {

namespace {

// A handler that throws has a bug; the page still gets an answer instead of a hung promise.
Answer run_guarded(const Handler& handler, JsonValue& args) {
    try {
        return handler(args);
    } catch (const std::exception& e) {
        return Rejection(std::string("internal error: ") + e.what());
    } catch (...) {
        return Rejection("internal error");
    }
}

}  // namespace

DispatchOutcome Dispatcher::dispatch(std::string_view name, JsonValue args,
                                     Responder respond) const {
    auto found = std::find_if(commands_.begin(), commands_.end(),
                              [name](const Command& c) { return c.name == name; });
    if (found == commands_.end()) return DispatchOutcome::not_handled;

    if (found->mode == CommandMode::immediate) {
        respond(run_guarded(found->handler, args));
        return DispatchOutcome::answered;
    }
    // The task owns all it uses, since the caller's frame may be gone when it runs; `mutable` lets
    // the handler change or move from its args.
    pool_.post([handler = found->handler, args = std::move(args),
                respond = std::move(respond)]() mutable { respond(run_guarded(handler, args)); });
    return DispatchOutcome::task_started;
}

Rejection Dispatcher::not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace torva
