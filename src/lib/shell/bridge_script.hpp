#pragma once

namespace torva {

// The name of the script message handler the page posts to.
inline constexpr const char* kBridgeHandlerName = "torva";
// The URL scheme the page is served from.
inline constexpr const char* kPageScheme = "torva";

// Injected at document start into the top frame: window.launcherBridge, window drags on
// [data-drag-region], link clicks handed to the system opener, and media sources on our scheme
// (which the media player cannot read) taken off their elements and fed through blob URLs.
const char* bridge_script();

}  // namespace torva
