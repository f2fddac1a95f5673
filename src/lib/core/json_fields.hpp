#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torva {

template <class T>
using Decoded = Result<T, std::string>;

// The description the JSON reader gives for a value of the wrong type.
std::string invalid_type_text(const JsonValue& value, std::string_view expected);

// Decodes one JSON string; anything else is an invalid-type failure.
Decoded<std::string> decode_string(const JsonValue& value);
// Decodes a JSON integer within [0, max]; negative, fractional or larger values fail.
Decoded<std::uint64_t> decode_unsigned(const JsonValue& value, std::uint64_t max,
                                       std::string_view type_name);

// Strict reading of one JSON object into a record: exact key matches, unknown keys skipped,
// texts only from strings, integers only from in-range integers, optional fields absent or null.
class FieldReader {
  public:
    // Fails unless `value` is an object; `record` names it in the failure.
    static Decoded<FieldReader> of(const JsonValue& value, std::string_view record);

    template <class T>
    Decoded<T> required(std::string_view key,
                        const std::function<Decoded<T>(const JsonValue&)>& decode) const {
        const JsonValue* member = find(key);
        if (member == nullptr) return err("missing field `" + std::string(key) + "`");
        return decode(*member);
    }

    template <class T>
    Decoded<std::optional<T>> optional(
        std::string_view key, const std::function<Decoded<T>(const JsonValue&)>& decode) const {
        const JsonValue* member = find(key);
        if (member == nullptr || member->is_null()) return std::optional<T>();
        auto value = decode(*member);
        if (!value.ok()) return err(std::move(value).error());
        return std::optional<T>(std::move(value).value());
    }

    [[nodiscard]] Decoded<std::string> text(std::string_view key) const {
        return required<std::string>(key, decode_string);
    }
    [[nodiscard]] Decoded<std::optional<std::string>> optional_text(std::string_view key) const {
        return optional<std::string>(key, decode_string);
    }

  private:
    explicit FieldReader(const JsonValue& object) : object_(&object) {}
    [[nodiscard]] const JsonValue* find(std::string_view key) const;

    const JsonValue* object_;
};

}  // namespace torva
