#pragma once

#include <cctype>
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

}  // namespace torva
