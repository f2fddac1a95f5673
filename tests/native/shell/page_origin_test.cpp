#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/bridge_key.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_origin.hpp"

namespace torva {
namespace {

TEST(PageOrigin, only_addresses_on_the_page_scheme_are_our_pages) {
    const std::pair<const char*, bool> cases[] = {
        {"torva://localhost/index.html", true},
        {"torva://localhost/", true},
        {"torva:", true},
        {"torvax://localhost/index.html", false},
        {"torva", false},
        {"about:blank", false},
        {"http://torva/index.html", false},
        {"https://localhost/torva://x", false},
        {" torva://localhost/", false},
        {"", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(is_our_page(uri), ours) << uri;
}

TEST(PageOrigin, page_files_are_addressed_on_the_page_scheme) {
    EXPECT_EQ(page_uri("index.html"), "torva://localhost/index.html");
    EXPECT_TRUE(is_our_page(page_uri("index.html")));
}

TEST(BridgeScript, the_embedded_script_is_bridge_js_byte_for_byte) {
    std::ifstream in(TORVA_BRIDGE_SCRIPT_SOURCE, std::ios::binary);
    ASSERT_TRUE(in) << TORVA_BRIDGE_SCRIPT_SOURCE;
    std::ostringstream source;
    source << in.rdbuf();
    const std::string embedded = bridge_script();
    const std::string expected = source.str();
    const auto differs =
        std::mismatch(embedded.begin(), embedded.end(), expected.begin(), expected.end());
    EXPECT_TRUE(embedded == expected)
        << "the embedded script (" << embedded.size() << " bytes) and bridge.js ("
        << expected.size() << " bytes) differ from byte " << (differs.first - embedded.begin());
}

// The script and the native side meet only by these names; a rename on one side alone would
// leave the page's calls unanswered or its events undelivered without any error.
TEST(BridgeScript, the_script_uses_the_names_the_native_side_answers_to) {
    const std::string script = bridge_script();
    for (const std::string& name : {
             "window.webkit.messageHandlers." + std::string(kBridgeHandlerName) + "\n",
             "Object.defineProperty(window, '" + std::string(kBridgeEmitFunction) + "'",
             "location.protocol !== '" + std::string(kPageScheme) + ":'",
         }) {
        EXPECT_NE(script.find(name), std::string::npos) << name;
    }
}

// Only the bridge script in the page's top frame knows the key; a call from any other frame
// reaches the handler without it, or with a guess, and must be refused.
TEST(BridgeKey, only_a_call_that_begins_with_the_windows_key_is_answered) {
    const std::string key = new_bridge_key();
    ASSERT_EQ(key.size(), 64U);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(new_bridge_key(), key);

    const std::string call = R"({"command":"current_platform_cmd","args":{}})";
    EXPECT_EQ(call_behind_key(key + " " + call, key), std::optional<std::string_view>(call));
    std::string guessed = key;
    guessed.back() = guessed.back() == '0' ? '1' : '0';
    for (const std::string& message : {call, " " + call, guessed + " " + call, key + call,
                                       key.substr(0, 63) + " " + call, key}) {
        EXPECT_FALSE(call_behind_key(message, key).has_value()) << message;
    }
    // The key reaches the script as its `bridgeKey`, and the script is run whole.
    const std::string keyed = keyed_bridge_script(bridge_script(), key);
    EXPECT_EQ(keyed.rfind("(function (bridgeKey) {\n", 0), 0U);
    EXPECT_NE(keyed.find(bridge_script()), std::string::npos);
    const std::string ending = "\n})('" + key + "');\n";
    EXPECT_EQ(keyed.substr(keyed.size() - ending.size()), ending);
}

}  // namespace
}  // namespace torva
