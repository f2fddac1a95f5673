#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_fields.hpp"
#include "io/secret_text.hpp"

namespace torva {

// "invalid args `KEY` for command `COMMAND`: INNER", the rejection of an unreadable argument.
Rejection invalid_args_text(std::string_view command, std::string_view key,
                            const std::string& inner);

// Reads the page arguments of one command, in the order of its native parameters. Each read
// either yields the value or the invalid-args rejection that stops the call before its handler.
class ArgReader {
  public:
    // Owns the record for the call (see Handler), so a secret can be moved out of it.
    ArgReader(std::string_view command, JsonValue& args) : command_(command), args_(args) {}

    template <class T>
    Result<T, Rejection> read(std::string_view key,
                              const std::function<Decoded<T>(const JsonValue&)>& decode) const {
        const JsonValue* member = find(key);
        if (member == nullptr) return err(missing(key));
        Decoded<T> value = decode(*member);
        if (!value.ok()) return err(invalid(key, value.error()));
        return std::move(value).value();
    }

    [[nodiscard]] Result<std::string, Rejection> read_string(std::string_view key) const;
    // Absent or null is nothing; anything but a boolean is refused.
    [[nodiscard]] Result<std::optional<bool>, Rejection> optional_bool(std::string_view key) const;
    // A text argument moved out of the record into memory that is wiped when dropped, so no copy
    // of it is ever made; the record keeps an empty text in its place.
    [[nodiscard]] Result<SecretText, Rejection> take_secret(std::string_view key);

  private:
    [[nodiscard]] JsonValue* find(std::string_view key) const;
    [[nodiscard]] Rejection missing(std::string_view key) const;
    [[nodiscard]] Rejection invalid(std::string_view key, const std::string& inner) const;

    std::string command_;
    JsonValue& args_;
};

}  // namespace torva
