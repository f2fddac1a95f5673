#include <gtest/gtest.h>

#include "launch/locate_executable.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

struct BundleCase {
    const char* what;
    std::function<void(const fs::path& root)> arrange;
    std::string executable;
    std::string target;  // relative to the root; empty when nothing can be started
    std::string error;   // when locating fails
};

TEST(LocateExecutable, resolves_bundles_and_names_as_the_launch_expects) {
    const BundleCase cases[] = {
        {"bundle at the root",
         [](const fs::path& r) { write_file(r / "Game.app/Contents/MacOS/Game", "x"); }, "Game.app",
         "Game.app/Contents/MacOS/Game", ""},
        {"shallower twin wins over a deeper bundle",
         [](const fs::path& r) {
             write_file(r / "a/b/Game.app/Contents/MacOS/Game", "deep");
             write_file(r / "a/Game.app/Contents/MacOS/Game", "shallow");
         },
         "Game.app", "a/Game.app/Contents/MacOS/Game", ""},
        {"two levels deep",
         [](const fs::path& r) { write_file(r / "a/b/Game.app/Contents/MacOS/Game", "x"); },
         "Game.app", "a/b/Game.app/Contents/MacOS/Game", ""},
        {"relative path with a slash is not searched by name",
         [](const fs::path& r) { write_file(r / "x/Game.app/Contents/MacOS/Game", "x"); },
         "Game.app/Contents/MacOS/Game", "",
         "executable Game.app/Contents/MacOS/Game not found under "},
        {"other regular file in the executable folder",
         [](const fs::path& r) { write_file(r / "Game.app/Contents/MacOS/Launcher", "x"); },
         "Game.app", "Game.app/Contents/MacOS/Launcher", ""},
        {"executable folder with only links and folders",
         [](const fs::path& r) {
             write_file(r / "elsewhere", "x");
             fs::create_directories(r / "Game.app/Contents/MacOS/sub");
             fs::create_symlink(r / "elsewhere", r / "Game.app/Contents/MacOS/Other");
         },
         "Game.app", "", ""},
        {"upper-case APP is no bundle", [](const fs::path& r) { write_file(r / "Game.APP", "x"); },
         "Game.APP", "Game.APP", ""},
        {"plain executable found by name below",
         [](const fs::path& r) { write_file(r / "bin/torva", "x"); }, "torva", "bin/torva", ""},
        {"a link loop is walked once",
         [](const fs::path& r) {
             fs::create_directories(r / "a");
             fs::create_directory_symlink(r, r / "a/loop");
         },
         "missing", "", "executable missing not found under "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        c.arrange(root.path());
        auto located = locate_executable(root.path(), c.executable);
        if (!c.error.empty()) {
            ASSERT_FALSE(located.ok());
            EXPECT_EQ(located.error().display(), "launch: " + c.error + root.path().string());
            continue;
        }
        ASSERT_TRUE(located.ok()) << located.error().display();
        auto target = resolve_spawn_target(located.value());
        if (c.target.empty()) {
            EXPECT_FALSE(target.has_value());
        } else {
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(*target, root.path() / c.target);
        }
    }
}

}  // namespace
}  // namespace torva
