#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where an entry of a build may land, decided from its names alone before anything touches the
// disk. Shared by the unpacker and by the launcher's own placing of a build's files, so the two
// refuse exactly the same builds.
namespace torva::entry_rules {

// The components that move somewhere: empty ones (from '//' or a trailing '/') and '.' do not.
std::vector<std::string_view> moving_components(std::string_view path);

// True for "./" and the like: a folder entry for the destination itself.
bool names_the_destination(std::string_view path);

// Why an entry path cannot be written (empty, absolute, climbing with '..', naming the
// destination), or nothing when it can.
std::optional<std::string> path_problem(std::string_view path);

// Why a link at `link_path` (an accepted path) to `target` could resolve outside the
// destination, or nothing when it cannot.
std::optional<std::string> link_target_problem(std::string_view link_path, std::string_view target);

}  // namespace torva::entry_rules
