#pragma once

#include <string>
#include <string_view>

namespace torva {

// The names the native side shares with the page and with bridge.js, spelled only here.

// The URL scheme the launcher's own pages are served from.
inline constexpr const char* kPageScheme = "torva";
// The script message handler bridge.js posts the page's calls to.
inline constexpr const char* kBridgeHandlerName = "torva";
// The function bridge.js defines on window to hand native events to the page's listeners.
inline constexpr const char* kBridgeEmitFunction = "__torvaBridgeEmit";

// Whether an address is one of the launcher's own pages: only those get the bridge's answers and
// navigate inside the window.
[[nodiscard]] bool is_our_page(std::string_view uri);

// The address of one of our page files: "torva://localhost/" + path.
[[nodiscard]] std::string page_uri(std::string_view path);

}  // namespace torva
