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

// Parses text that holds an argument record `record_level` levels down, so the record itself may
// nest kMaxArgsDepth levels wherever it sits.
Result<JsonValue, JsonFailure> parse_within_args_limit(std::string_view text,
                                                       std::size_t record_level) {
    return parse_json(text, {.max_depth = kMaxArgsDepth + record_level});
}

// The rejection of a record nested too deep, naming the argument that goes too deep; nothing
// when the text failed for another reason.
std::optional<Rejection> too_deep_rejection(std::string_view command, const JsonFailure& failure,
                                            std::size_t record_level) {
    const auto& path = failure.too_deep_under;
    if (command.empty() || path.size() <= record_level) return std::nullopt;
    return invalid_args_text(command, path[record_level],
                             "nesting deeper than " + std::to_string(kMaxArgsDepth) + " levels");
}

}  // namespace

Result<PageCall, Rejection> read_page_call(std::string_view text) {
    if (text.size() > kMaxPageCallBytes) {
        return err(Rejection("the bridge call is larger than " +
                             std::to_string(kMaxPageCallBytes >> 20) + " MiB"));
    }
    // The record sits one level down in the call.
    auto parsed = parse_within_args_limit(text, 1);
    if (!parsed.ok()) {
        const auto& path = parsed.error().too_deep_under;
        if (!path.empty() && path[0] == "args") {
            if (auto rejection = too_deep_rejection(command_of(text), parsed.error(), 1))
                return err(std::move(*rejection));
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

Result<JsonValue, ArgsRefusal> read_call_args(std::string_view command, std::string_view text) {
    auto parsed = parse_within_args_limit(text, 0);
    if (parsed.ok()) return std::move(parsed).value();
    if (auto rejection = too_deep_rejection(command, parsed.error(), 0))
        return err(ArgsRefusal{ArgsFault::rejected, std::move(*rejection)});
    return err(ArgsRefusal{ArgsFault::not_json, std::move(parsed.error().reason)});
}

}  // namespace torva
