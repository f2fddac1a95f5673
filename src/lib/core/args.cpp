/*
 * Looks arguments up in a call's record and words the rejection of a bad one; a record that is not
 * an object reads as having no arguments.
 */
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

}  // namespace torva
