#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torva {

// The engine does not say which frame posted a message, and every frame of the view can reach
// the message handler. So the bridge script is injected into the top frame only, closed over a
// key no page can guess, and every call it posts starts with that key: a call from any other
// frame, which can post but cannot read the key, is refused.

// A new key for one window's bridge: 64 hexadecimal digits from the system's random source.
std::string new_bridge_key();

// The script to inject: bridge.js run with the key as its `bridgeKey`.
std::string keyed_bridge_script(std::string_view script, std::string_view key);

// The call in `message` when it begins with the key and one space; nothing otherwise. The key is
// compared in constant time.
std::optional<std::string_view> call_behind_key(std::string_view message, std::string_view key);

}  // namespace torva
