/*
 * Makes a bridge key, binds it into the injected script and takes it off incoming messages. One
 * key must serve both keyed_bridge_script and call_behind_key, or every call is refused.
 */
#include "shell/bridge_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace torva {

std::string new_bridge_key() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked, so each turn requests only the rest.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Without randomness the bridge cannot tell its page from another frame: not start at all.
        if (got < 0) std::abort();
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // High half first: the byte 0x3f becomes "3f".
        key += kHex[b >> 4];
        key += kHex[b & 0xF];
    }
    return key;
}

std::string keyed_bridge_script(std::string_view script, std::string_view key) {
    std::string keyed = "(function (bridgeKey) {\n";
    keyed += script;
    // The newline ends a line comment on the script's last line, which would otherwise swallow the
    // closing bracket.
    keyed += "\n})('";
    keyed += key;  // hexadecimal digits only: nothing to escape
    keyed += "');\n";
    return keyed;
}

std::optional<std::string_view> call_behind_key(std::string_view message, std::string_view key) {
    // The length test comes first, so the index below stays within the message.
    if (message.size() <= key.size() || message[key.size()] != ' ') return std::nullopt;
    unsigned char differs = 0;
    // Differences are gathered without leaving early, so the time taken does not show how many
    // leading characters matched.
    for (std::size_t i = 0; i < key.size(); ++i)
        differs |= static_cast<unsigned char>(message[i] ^ key[i]);
    if (differs != 0) return std::nullopt;
    return message.substr(key.size() + 1);
}

}  // namespace torva
