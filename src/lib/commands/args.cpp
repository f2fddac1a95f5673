/*
 * Finds a command's arguments in its JSON record and turns each failure into a rejection that
 * names the command and the key.
 */
#include "commands/args.hpp"

namespace torva {

// A record that is not an object has no keys, so a required one is reported as missing. The
// pointer leads into the caller's record, which lets take_secret move text out of it.
JsonValue* ArgReader::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
}

Rejection invalid_args_text(std::string_view command, std::string_view key,
                            const std::string& inner) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + inner;
}

// Without a password, auth_login gives "invalid args `password` for command `auth_login`: command
// auth_login missing required key password".
Rejection ArgReader::missing(std::string_view key) const {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Rejection ArgReader::invalid(std::string_view key, const std::string& inner) const {
    return invalid_args_text(command_, key, inner);
}

Result<std::string, Rejection> ArgReader::read_string(std::string_view key) const {
    return read<std::string>(key, decode_string);
}

Result<std::optional<bool>, Rejection> ArgReader::optional_bool(std::string_view key) const {
    const JsonValue* member = find(key);
    if (member == nullptr || member->is_null()) return std::optional<bool>();
    if (!member->is_boolean()) return err(invalid(key, invalid_type_text(*member, "a boolean")));
    return std::optional<bool>(member->get<bool>());
}

Result<SecretText, Rejection> ArgReader::take_secret(std::string_view key) {
    JsonValue* member = find(key);
    if (member == nullptr) return err(missing(key));
    if (!member->is_string()) return err(invalid(key, invalid_type_text(*member, "a string")));
    // Needs the reference: get<std::string>() would leave a copy that is not wiped.
    return SecretText::adopt(member->get_ref<std::string&>());
}

}  // namespace torva
