#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torva::fuzz {

// A broken invariant ends the run as a sanitizer's finding does, so libFuzzer keeps the input.
inline void require(bool holds) {
    if (!holds) __builtin_trap();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace torva::fuzz
