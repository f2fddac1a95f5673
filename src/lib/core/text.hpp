#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace torva {

// For protocol words (header names, URL schemes), which compare without regard to ASCII case.
// `lower_prefix` is given in lower case.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower_prefix[i]) return false;
    }
    return true;
}

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// Bytes as lower-case hexadecimal, two digits each: how digests are written and compared.
inline std::string hex_of(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += kLowerHexDigits[byte >> 4];
        text += kLowerHexDigits[byte & 0x0fU];
    }
    return text;
}

}  // namespace torva
