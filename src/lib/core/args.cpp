#include "core/args.hpp"

namespace torva {

const Json* ArgReader::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
}

Rejection ArgReader::invalid(std::string_view key, const std::string& inner) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + inner;
}

Result<std::string, Rejection> ArgReader::read_string(std::string_view key) const {
    return read<std::string>(key, decode_string);
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    std::string found;
    switch (value.type()) {
        case Json::value_t::null:
            found = "null";
            break;
        case Json::value_t::boolean:
            found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            found = "integer `" + value.dump() + "`";
            break;
        case Json::value_t::number_float:
            found = "floating point `" + value.dump() + "`";
            break;
        case Json::value_t::string:
            found = "string " + value.dump();
            break;
        case Json::value_t::array:
            found = "sequence";
            break;
        case Json::value_t::object:
            found = "map";
            break;
        default:
            found = "value";
            break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
}

Decoded<std::string> decode_string(const Json& value) {
    if (!value.is_string()) return err(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

}  // namespace torva
