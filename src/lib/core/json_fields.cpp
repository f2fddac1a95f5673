/*
 * Turns JSON values into C++ values, or into a text saying what was found and what was expected.
 * `FieldReader::of` admits only objects; its `required` and `optional` then look a member up
 * through `find` and hand it to a decoder. The reader only points at the object, so the JSON must
 * outlive it.
 */
#include "core/json_fields.hpp"

namespace torva {

std::string invalid_type_text(const JsonValue& value, std::string_view expected) {
    std::string found;
    switch (value.type()) {
        case JsonValue::value_t::null:
            found = "null";
            break;
        case JsonValue::value_t::boolean:
            found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
            break;
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
            found = "integer `" + value.dump() + "`";
            break;
        case JsonValue::value_t::number_float:
            found = "floating point `" + value.dump() + "`";
            break;
        case JsonValue::value_t::string:
            found = "string " + value.dump();
            break;
        case JsonValue::value_t::array:
            found = "sequence";
            break;
        case JsonValue::value_t::object:
            found = "map";
            break;
        default:
            found = "value";
            break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
}

Decoded<std::string> decode_string(const JsonValue& value) {
    if (!value.is_string()) return err(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

Decoded<std::uint64_t> decode_unsigned(const JsonValue& value, std::uint64_t max,
                                       std::string_view type_name) {
    // True for signed and unsigned integers alike; 3.0 is stored as floating point and fails here
    // as a wrong type.
    if (!value.is_number_integer()) return err(invalid_type_text(value, type_name));
    // Without this test -1 would read as 18446744073709551615 and pass for the largest `max`. With
    // `max` 255, 255 decodes and 256 gets the invalid-value text.
    const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
    return err("invalid value: integer `" + value.dump() + "`, expected " + std::string(type_name));
}

Decoded<FieldReader> FieldReader::of(const JsonValue& value, std::string_view record) {
    if (!value.is_object()) return err(invalid_type_text(value, "struct " + std::string(record)));
    return FieldReader(value);
}

const JsonValue* FieldReader::find(std::string_view key) const {
    // Null means the key is absent; a member holding JSON null still gives a pointer, so
    // `required` passes it to the decoder.
    auto it = object_->find(std::string(key));
    return it == object_->end() ? nullptr : &*it;
}

}  // namespace torva
