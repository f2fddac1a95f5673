#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/file_uri.hpp"
#include "shell/glib_link_opener.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A private desktop in which one handler is the default for folders: it records what it got,
// renaming the record into place so that a record which exists is complete.
class RecordingDesktop {
  public:
    RecordingDesktop()
        : data_("XDG_DATA_DIRS", (root_ / "share").string()),
          data_home_("XDG_DATA_HOME", (root_ / "home").string()),
          config_("XDG_CONFIG_HOME", (root_ / "config").string()),
          config_dirs_("XDG_CONFIG_DIRS", (root_ / "config").string()) {
        const std::string opened = (root_ / "opened").string();
        write_file(root_ / "share/applications/recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=inode/directory;\n"
                   "Exec=sh -c 'printf %s \"$1\" > " +
                       opened + ".part && mv " + opened + ".part " + opened + "' recorder %u\n");
        write_file(root_ / "config/mimeapps.list",
                   "[Default Applications]\ninode/directory=recorder.desktop\n");
    }
    fs::path opened_file() const { return root_ / "opened"; }

  private:
    TempDir root_;
    ScopedEnv data_, data_home_, config_, config_dirs_;
};

TEST(GlibLinkOpener, hands_a_folder_to_the_default_folder_handler) {
    RecordingDesktop desktop;
    TempDir folder;
    GlibLinkOpener opener;
    ASSERT_TRUE(opener.open(file_uri(folder.path())).ok());
    // The handler runs on its own; a minute of looks only guards against a hang.
    for (int i = 0; i < 2400 && !fs::exists(desktop.opened_file()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // GIO gives a handler that takes %u a local file as its path.
    EXPECT_EQ(test::read_file(desktop.opened_file()), folder.path().string());
}

TEST(GlibLinkOpener, reports_the_platform_failure_when_no_handler_exists) {
    RecordingDesktop desktop;
    GlibLinkOpener opener;
    auto result = opener.open("https://example.invalid/notes");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace torva
