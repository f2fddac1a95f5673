#pragma once

#include <cstddef>
#include <span>

#include "core/build_config.hpp"

namespace torva {

// The window icon's PNG files, smallest first, embedded by the build from icons/ (tools/pagegen
// writes its definition).
std::span<const std::span<const unsigned char>> window_icon_pngs();

// The name the installed icon has in the hicolor theme.
inline constexpr const char* kWindowIconName = build::kBundleIdentifier;

}  // namespace torva
