#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where an entry of a build may land, decided from its names alone before anything touches the
// disk, and the mode it is left with. Shared by the unpacker and by the launcher's own placing of
// a build's files, so the two refuse exactly the same builds and leave the same modes.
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

enum class EntryKind { file, folder };

// The permission bits an entry of `kind` stored with `mode` is left with: no set-id or sticky
// bits, and no write for the group or others, so nobody but the player can change the program
// that receives the launch ticket. A folder is always its owner's to list, fill and pass through,
// whatever its archive says (0555, or 0 from tools that store no mode): one its owner cannot
// write to could never be emptied, so the build could never be removed.
unsigned unpacked_mode(unsigned mode, EntryKind kind);

}  // namespace torva::entry_rules
