#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/worker_pool.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace torva {

// A rejected call, exactly as the page's promise is rejected with it.
using Rejection = std::string;
// What settles one page call: a JSON answer or a rejection text.
using Answer = Result<Json, Rejection>;
using Responder = std::function<void(Answer)>;
// Handlers own their argument record for the call, so they may move secrets out of it.
using Handler = std::function<Answer(JsonValue& args)>;

enum class CommandMode {
    immediate,  // answered on the calling thread before dispatch returns; must not wait on I/O
    task,       // moved to the worker pool and answered when it ends
};

struct Command {
    std::string name;
    CommandMode mode;
    Handler handler;
};

enum class DispatchOutcome { answered, task_started, not_handled };

// Routes one page call by name. Knows nothing of what the commands do.
class Dispatcher {
  public:
    Dispatcher(std::vector<Command> commands, WorkerPool& pool)
        : commands_(std::move(commands)), pool_(pool) {}

    // A name the table does not hold is declined and the responder is left to the caller,
    // which answers it with not_found_text.
    DispatchOutcome dispatch(std::string_view name, JsonValue args, Responder respond) const;

    [[nodiscard]] static Rejection not_found_text(std::string_view name);

  private:
    std::vector<Command> commands_;
    WorkerPool& pool_;
};

}  // namespace torva
