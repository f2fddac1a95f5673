#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "shell/window_icons.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

// The window falls back on these copies wherever the theme lacks the installed icon; a copy that
// drifted from icons/ would show another picture there than the desktop entry does.
TEST(WindowIcons, the_embedded_pngs_are_the_committed_icons_smallest_first) {
    const char* const committed[] = {"32x32.png", "128x128.png"};
    const auto embedded = window_icon_pngs();
    ASSERT_EQ(embedded.size(), std::size(committed));
    for (size_t i = 0; i < embedded.size(); ++i) {
        const std::string expected =
            test::read_file(std::filesystem::path(TORVA_ICON_DIR) / committed[i]);
        const std::string actual(embedded[i].begin(), embedded[i].end());
        EXPECT_EQ(actual.size(), expected.size()) << committed[i];
        EXPECT_TRUE(actual == expected) << committed[i] << " differs from its embedded copy";
    }
}

}  // namespace
}  // namespace torva
