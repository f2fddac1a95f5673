#include "commands/page_call.hpp"

#include "commands/args.hpp"

namespace torva {

namespace {

using Event = JsonValue::parse_event_t;

// The command's name alone, every deeper value dropped unbuilt, for naming a call whose
// arguments could not be read.
std::string command_of(std::string_view text) {
    try {
        JsonValue top = JsonValue::parse(text, [](int depth, Event event, JsonValue&) {
            return depth == 0 || (event != Event::object_start && event != Event::array_start);
        });
        if (top.is_object() && top.contains("command") && top["command"].is_string())
            return top["command"].get<std::string>();
    } catch (const nlohmann::json::exception&) {  // NOLINT(bugprone-empty-catch): no name then
    }
    return {};
}

}  // namespace

Result<PageCall, Rejection> read_page_call(std::string_view text) {
    if (text.size() > kMaxPageCallBytes) {
        return err(Rejection("the bridge call is larger than " +
                             std::to_string(kMaxPageCallBytes >> 20) + " MiB"));
    }
    // The record sits one level down in the call.
    auto parsed = parse_json(text, {.max_depth = kMaxArgsDepth + 1});
    if (!parsed.ok()) {
        const auto& path = parsed.error().too_deep_under;
        const std::string command = command_of(text);
        if (path.size() >= 2 && path[0] == "args" && !command.empty()) {
            return err(invalid_args_text(
                command, path[1],
                "nesting deeper than " + std::to_string(kMaxArgsDepth) + " levels"));
        }
        return err(Rejection("malformed bridge call"));
    }
    JsonValue& call = parsed.value();
    if (!call.is_object() || !call.contains("command") || !call["command"].is_string())
        return err(Rejection("malformed bridge call"));
    PageCall out{call["command"].get<std::string>(), JsonValue::object()};
    if (call.contains("args")) out.args = std::move(call["args"]);
    return out;
}

}  // namespace torva
