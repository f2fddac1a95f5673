#include "commands/args.hpp"

namespace torva {

const JsonValue* ArgReader::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
}

Rejection invalid_args_text(std::string_view command, std::string_view key,
                            const std::string& inner) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + inner;
}

Rejection ArgReader::invalid(std::string_view key, const std::string& inner) const {
    return invalid_args_text(command_, key, inner);
}

Result<std::string, Rejection> ArgReader::read_string(std::string_view key) const {
    return read<std::string>(key, decode_string);
}

}  // namespace torva
