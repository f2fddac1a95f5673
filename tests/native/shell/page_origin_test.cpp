#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace torva
