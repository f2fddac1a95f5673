/*
 * Checks where the launcher keeps its data and how a path becomes a file URI. The folder tests fix
 * HOME before they build Folders, so the expected paths follow from that variable, or from the
 * user database when it is unset. The URI test depends on nothing but the current directory, which
 * a relative path is resolved against.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "core/file_uri.hpp"
#include "core/folders.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace torva {

namespace fs = std::filesystem;
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Folders, follow_home_when_it_is_set) {
    ScopedEnv home("HOME", "/tmp/u");
    Folders folders(Settings::from_build());
    const fs::path app = "/tmp/u/Library/Application Support/com.torva.launcher";
    EXPECT_EQ(*folders.app_data_dir(), app);
    EXPECT_EQ(*folders.versions_dir(), app / "versions");
    EXPECT_EQ(*folders.downloads_dir(), app / "cache" / "downloads");
    EXPECT_EQ(*folders.cache_root_dir(), app / "cache");
    EXPECT_EQ(*folders.install_record_path(), app / "launcher.json");
    EXPECT_EQ(*folders.logs_dir(), fs::path("/tmp/u/Library/Logs/Torva"));
}

TEST(Folders, come_from_the_user_database_when_home_is_unset) {
    ScopedEnv home("HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    // A user id may have no entry in the database, and getpwuid then gives null, so this must hold
    // before pw_dir is read.
    ASSERT_NE(entry, nullptr);
    Folders folders(Settings::from_build());
    EXPECT_EQ(*folders.app_data_dir(),
              fs::path(entry->pw_dir) / "Library/Application Support/com.torva.launcher");
    EXPECT_EQ(*folders.logs_dir(), fs::path(entry->pw_dir) / "Library/Logs/Torva");
}

TEST(Folders, computing_them_creates_nothing) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    Folders folders(Settings::from_build());
    (void)folders.versions_dir();
    (void)folders.downloads_dir();
    (void)folders.install_record_path();
    (void)folders.logs_dir();
    // The temporary home starts empty, so a directory made by any of the four calls above would
    // show here.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// Folders reach the system opener as file URIs, every byte that could mean something else in a
// URI escaped, so no folder name can turn into another address or an option.
TEST(FileUri, escapes_every_byte_a_uri_could_misread) {
    // Escaping goes byte by byte: é is the bytes c3 a9 and becomes %C3%A9, and ff fe, which is not
    // valid UTF-8, is escaped the same way. The slash stays bare as the separator.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/p/Library/Logs/Torva", "file:///home/p/Library/Logs/Torva"},
        {"/a b/100%/#?;&", "file:///a%20b/100%25/%23%3F%3B%26"},
        {"/d\xc3\xa9j\xc3\xa0", "file:///d%C3%A9j%C3%A0"},
        {"/bad\xff\xfe", "file:///bad%FF%FE"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;
    EXPECT_EQ(file_uri("relative/x"), file_uri(fs::current_path() / "relative/x"));
}

}  // namespace
}  // namespace torva
