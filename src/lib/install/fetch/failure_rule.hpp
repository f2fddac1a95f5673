#pragma once

#include <optional>

#include "core/error.hpp"

namespace torva {

// What a failure means for the install as a whole. The quick roads (the file list, the chunk
// tables, the file road and the chunk road, all fetched by range or beside the archive) only
// save bytes: bytes that are not the listed ones, a host that is down or ignores ranges, a list
// or table that does not read, a disk that refuses a rebuilt file, all say only that this road
// cannot be trusted here, and the next slower one is taken, down to the whole archive, whose
// digest the release signs. Two things end an install: a pause, which is the player's, and
// anything on the whole-archive road, the signed archive's integrity first of all.
enum class FailureEffect {
    ends_install,
    falls_back,  // to the next slower road
};

inline FailureEffect quick_road_failure(const LauncherError& error) {
    return error.is_cancellation() ? FailureEffect::ends_install : FailureEffect::falls_back;
}

// A quick road's answer as the install takes it: the value; nothing when the road falls back;
// the error when it ends the install.
template <typename T>
Outcome<std::optional<T>> unless_falling_back(Outcome<T> tried) {
    if (tried.ok()) return std::optional<T>(std::move(tried).value());
    if (quick_road_failure(tried.error()) == FailureEffect::ends_install) return tried.error();
    return std::optional<T>();
}

}  // namespace torva
