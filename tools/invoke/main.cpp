// torva-invoke: runs launcher commands without a window, through the same dispatcher, handlers
// and worker pool the launcher uses, and prints everything the page would have received.
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/backend.hpp"
#include "commands/page_call.hpp"
#include "core/json.hpp"
#include "io/signals.hpp"

namespace {

using torva::Json;

constexpr const char* kUsage =
    "usage: torva-invoke [--account-url URL] [--ca-file FILE] [--release-public-key BASE64]\n"
    "                    [--release-spare-public-key BASE64] [--stall-seconds N]\n"
    "                    [--retry-unit-ms N] [COMMAND [ARGS_JSON]]\n"
    "  With COMMAND, runs it once; without, runs one 'COMMAND [ARGS_JSON]' per input line.\n"
    "  --release-public-key: install only releases signed with this key (none by default).\n"
    "  --release-spare-public-key: or with this one.\n"
    "  --stall-seconds: give up a download slower than 1 KiB/s for N seconds (60).\n"
    "  --retry-unit-ms: the length of one second of the waits between download attempts (1000).\n";

// Every line goes out whole, whichever thread writes it.
class LinePrinter {
  public:
    void print(const Json& line) {
        std::lock_guard lock(mutex_);
        // Flushed line by line, so a program reading from a pipe gets each answer as soon as it is
        // printed, not when the buffer fills.
        std::cout << torva::dump_json(line) << '\n' << std::flush;
    }

  private:
    std::mutex mutex_;
};

// Writes each event as one {"event":...,"payload":...} object. It keeps a reference to the
// printer, which must outlive it.
class PrintingSink final : public torva::EventSink {
  public:
    explicit PrintingSink(LinePrinter& out) : out_(out) {}
    void emit(std::string_view event, const Json& payload) override {
        Json line;
        line["event"] = event;
        line["payload"] = payload;
        out_.print(line);
    }

  private:
    LinePrinter& out_;
};

// Reports what would be opened and opens nothing.
class PrintingOpener final : public torva::LinkOpener {
  public:
    explicit PrintingOpener(LinePrinter& out) : out_(out) {}
    torva::Result<torva::Unit, std::string> open(const std::string& target) override {
        Json line;
        line["open"] = target;
        out_.print(line);
        // Reports success, so the command that asked carries on as if the link had been opened.
        return torva::Unit{};
    }

  private:
    LinePrinter& out_;
};

// An option that was not given stays empty, and main then keeps the value from the build.
struct Options {
    std::optional<std::string> account_url;
    std::optional<std::string> ca_file;
    std::optional<std::string> release_public_key;
    std::optional<std::string> release_spare_public_key;
    std::optional<std::string> stall_seconds;
    std::optional<std::string> retry_unit_ms;
    // The command name and then, optionally, its JSON arguments. Left empty, it selects reading
    // commands from standard input.
    std::vector<std::string> positional;
};

// Gives the field to fill for an option name, or null for a name it does not know. The pointer
// leads into `options`, so it is good only as long as that object.
std::optional<std::string>* option_slot(Options& options, const std::string& name) {
    if (name == "--account-url") return &options.account_url;
    if (name == "--ca-file") return &options.ca_file;
    if (name == "--release-public-key") return &options.release_public_key;
    if (name == "--release-spare-public-key") return &options.release_spare_public_key;
    if (name == "--stall-seconds") return &options.stall_seconds;
    if (name == "--retry-unit-ms") return &options.retry_unit_ms;
    return nullptr;
}

// Takes whole decimal text of zero or more: "60" gives 60, while "60s", "-1" and empty text give
// nothing, as does an absent option.
std::optional<long> positive_count(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    long value = std::strtol(text->c_str(), &end, 10);
    // Empty text needs its own test: strtol stops at once on the terminator, which would otherwise
    // look like a fully read 0.
    if (text->empty() || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

// Applies the numeric options; false when one of them is not a count.
bool apply_patience(const Options& options, torva::Settings& settings) {
    auto stall = positive_count(options.stall_seconds);
    auto unit = positive_count(options.retry_unit_ms);
    // An absent option and a bad one both come back empty; only the bad one still has its text in
    // `options`.
    if ((options.stall_seconds && !stall) || (options.retry_unit_ms && !unit)) return false;
    if (stall) settings.patience.stall_time = std::chrono::seconds(*stall);
    if (unit) settings.patience.retry_unit = std::chrono::milliseconds(*unit);
    return true;
}

// Options count only ahead of the command: from the first positional on, every word is positional,
// even one starting with "--". An option takes the next word as its value whatever it looks like,
// and a repeated option keeps the last value.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto* slot = options.positional.empty() ? option_slot(options, arg) : nullptr;
        if (slot != nullptr) {
            if (i + 1 >= argc) return std::nullopt;
            *slot = argv[++i];
        } else if (arg.starts_with("--") && options.positional.empty()) {
            return std::nullopt;
        } else {
            options.positional.push_back(arg);
        }
    }
    // At most a command and one JSON text: arguments the shell split at a space, such as {"a": 1}
    // without quotes, end up here.
    if (options.positional.size() > 2) return std::nullopt;
    return options;
}

// Runs one command to its answer and prints it last. True when it was answered with a value.
bool run_command(torva::Backend& backend, LinePrinter& out, const std::string& name,
                 torva::JsonValue args) {
    // The callback may run on another thread, so the answer is handed over through a promise. It
    // refers to this local promise, so the function has to wait for it; a command that never
    // answered would hold the wait forever.
    std::promise<torva::Answer> answered;
    auto answer = answered.get_future();
    (void)backend.dispatch(name, std::move(args),
                           [&answered](torva::Answer a) { answered.set_value(std::move(a)); });
    torva::Answer result = answer.get();
    Json line;
    if (result.ok()) {
        line["ok"] = result.value();
    } else {
        line["error"] = result.error();
    }
    out.print(line);
    return result.ok();
}

// Each command is answered before the next line is read, so answers keep the order of the input. A
// bad line prints an error and reading goes on; the result is 0 whatever the commands answered, so
// a caller must read the answers.
int run_lines(torva::Backend& backend, LinePrinter& out) {
    std::string text;
    while (std::getline(std::cin, text)) {
        auto start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos) continue;
        auto end = text.find_first_of(" \t\r", start);
        // For '  ping  {"a":1}' start is 2, end is 6 and the arguments begin at 8. A carriage
        // return counts as a separator, so a CRLF line does not leave one on the name.
        std::string name =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto rest_start =
            end == std::string::npos ? std::string::npos : text.find_first_not_of(" \t\r", end);
        bool blank = rest_start == std::string::npos;
        std::string rest = blank ? std::string() : text.substr(rest_start);
        auto parsed = blank ? torva::JsonValue::object() : torva::read_call_args(name, rest);
        if (!parsed.ok() && parsed.error().fault == torva::ArgsFault::rejected) {
            out.print(Json{{"error", parsed.error().text}});
        } else if (!parsed.ok()) {
            out.print(Json{{"error", "ARGS_JSON is not valid JSON: " + rest}});
        } else {
            (void)run_command(backend, out, name, std::move(parsed).value());
        }
    }
    return 0;
}

}  // namespace

// Exits with 0 when the single command is answered with a value or the input lines run out, 1 when
// the command fails or its arguments are rejected, and 2 on wrong usage.
int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    torva::ignore_file_size_limit_signal();
    torva::Settings settings = torva::Settings::from_build();
    if (options->account_url) settings.account_base_url = *options->account_url;
    if (options->ca_file) settings.ca_file = *options->ca_file;
    if (options->release_public_key) settings.release_public_key = *options->release_public_key;
    if (options->release_spare_public_key)
        settings.release_spare_public_key = *options->release_spare_public_key;
    if (!apply_patience(*options, settings)) {
        std::cerr << kUsage;
        return 2;
    }

    // The order of declaration matters: destruction runs in reverse, so the backend goes first,
    // while the sink and opener it was given still exist, and the printer they both refer to goes
    // last.
    LinePrinter out;
    PrintingSink sink(out);
    PrintingOpener opener(out);
    torva::Backend backend(std::move(settings), sink, opener);

    if (options->positional.empty()) return run_lines(backend, out);

    const std::string& name = options->positional[0];
    auto parsed = options->positional.size() > 1
                      ? torva::read_call_args(name, options->positional[1])
                      : torva::JsonValue::object();
    // Rejected arguments are reported like a command's own error, on standard output. Malformed
    // JSON is treated below as wrong usage and goes to standard error, whereas run_lines prints
    // both kinds as answers.
    if (!parsed.ok() && parsed.error().fault == torva::ArgsFault::rejected) {
        out.print(Json{{"error", parsed.error().text}});
        return 1;
    }
    if (!parsed.ok()) {
        std::cerr << "torva-invoke: ARGS_JSON is not valid JSON\n" << kUsage;
        return 2;
    }
    return run_command(backend, out, name, std::move(parsed).value()) ? 0 : 1;
}
