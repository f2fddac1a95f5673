#pragma once

namespace torva {

// The text of bridge.js, embedded by the build (tools/pagegen writes its definition). Injected at
// document start into the top frame: window.launcherBridge, window drags, link clicks handed to
// the system opener, and media sources on our scheme fed to the player through blob URLs.
const char* bridge_script();

}  // namespace torva
