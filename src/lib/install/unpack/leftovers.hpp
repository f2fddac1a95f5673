#pragma once

#include "core/app_context.hpp"
#include "core/error.hpp"

namespace torva {

// Removes what installs cut short leave behind: builds half unpacked or swapped out in the
// staging folder (and in the one earlier launchers used), and temporaries of the install
// record. Never a version folder. What cannot be removed fails the install, naming the path and
// the reason: left alone, every try would add another copy of the build to the disk.
Status remove_install_leftovers(const AppContext& context);

}  // namespace torva
