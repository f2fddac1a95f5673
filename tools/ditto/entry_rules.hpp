#pragma once

#include <string>

#include "result.hpp"

// Where an entry may land, decided from its names alone, before anything touches the disk.
namespace torva::ditto {

// True for "./" and the like: a folder entry for the destination itself, which some archivers
// write and which carries nothing to unpack.
bool names_the_destination(const std::string& path);

// Refuses an empty, absolute or climbing ('..') entry path, and one naming the destination.
Status check_entry_path(const std::string& path);

// Refuses a link target that could resolve outside the destination from the folder holding
// the link at `link_path` (a path already accepted by check_entry_path).
Status check_link_target(const std::string& link_path, const std::string& target);

}  // namespace torva::ditto
