#pragma once

#include "core/app_context.hpp"
#include "core/error.hpp"

namespace torva {

// Removes every installed version, every cached download and the install record. Missing items
// are not errors; the first removal that fails ends it.
Status uninstall_game(const AppContext& context);

}  // namespace torva
