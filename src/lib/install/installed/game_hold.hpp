#pragma once

#include "core/app_context.hpp"
#include "io/file_lock.hpp"

namespace torva {

// Every game the launcher starts holds one lock file of the application data folder, shared,
// for as long as it (or anything it started) runs: the launcher hands it a descriptor of the
// lock and drops its own. The kernel alone keeps it, so it outlives the launcher that started
// the game, and any later launcher process sees it; it goes with the game's end, a crash and a
// kill included. A game that closes descriptors it did not open gives it up early.
//
// What changes or removes a build takes the same lock exclusively, so it never runs beside a
// game started from one of the player's builds, and no game starts while it runs.

enum class BuildChange { update, removal };

// For a launch: the hold to hand to the game. Fails with the launch kind while an install or an
// uninstall runs.
Outcome<FileLock> hold_for_game(const AppContext& context);

// For an install (an update, a repair, a reinstall) or an uninstall, kept until it is over. With a
// game running it fails at once with the install kind: "the game is running; close it to update"
// for an install, "the game is running; close it to remove it" for an uninstall.
Outcome<FileLock> keep_games_out(const AppContext& context, BuildChange change);

}  // namespace torva
