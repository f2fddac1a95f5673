#pragma once

#include "core/app_context.hpp"

namespace torva {

// Removes what installs cut short leave behind: builds half unpacked or swapped out in the
// staging folder (and in the one earlier launchers used), and temporaries of the install
// record. Never a version folder. Best effort: what cannot be removed now is tried again by the
// next install.
void remove_install_leftovers(const AppContext& context);

}  // namespace torva
