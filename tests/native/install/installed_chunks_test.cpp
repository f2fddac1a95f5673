// The installed build's chunk tables, kept beside its file list: read back only for that build,
// each checked against the kept list's digest, so a damaged or foreign table is never trusted.
#include <gtest/gtest.h>

#include "install/installed/installed_chunks.hpp"
#include "install/installed/uninstall.hpp"
#include "install/unpack/leftovers.hpp"
#include "support/chunked_build.hpp"
#include "support/game_builds.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ChunkedFile;

// A kept list of two chunked files and one plain one, and the tables the companion gives them.
struct Kept {
    // Each table is cut from the companion at its entry's own offset and length, parsed against
    // that entry and stored under its path. c.txt has no chunks and so gets no table. Failures
    // throw because gtest's fatal assertions cannot be used in a constructor.
    Kept() {
        archive = test::make_chunked_archive(
            {ChunkedFile{"a.bin", test::random_bytes(5000, 1), test::fixed_chunks(5000, 1024)},
             ChunkedFile{"b.bin", test::random_bytes(3000, 2), test::fixed_chunks(3000, 1000),
                         test::EntryMethod::stored},
             ChunkedFile{"c.txt", "plain"}});
        auto list = parse_file_list(test::chunked_file_list(archive, "http://127.0.0.1:1/c"));
        if (!list.ok()) throw std::runtime_error(list.error().display());
        files = InstalledFiles{"build-1", std::move(list).value(), {}};
        chunks.build_id = "build-1";
        for (const auto& entry : files.list.entries) {
            if (!entry.chunks) continue;
            auto table = parse_chunk_table(
                archive.companion.substr(entry.chunks->offset, entry.chunks->length), entry);
            if (!table.ok()) throw std::runtime_error(table.error().display());
            chunks.tables.emplace(entry.path, std::move(table).value());
        }
    }
    test::ChunkedArchive archive;
    InstalledFiles files;
    InstalledChunks chunks;
};

// Turns the tables into text, so that two sets can be compared with == and a difference is printed
// readably.
std::map<std::string, std::string> encoded(const InstalledChunks& chunks) {
    std::map<std::string, std::string> tables;
    for (const auto& [path, table] : chunks.tables) tables.emplace(path, encode_chunk_table(table));
    return tables;
}

TEST(InstalledChunks, kept_tables_read_back_for_their_build) {
    test::TestApp app;
    Kept kept;
    ASSERT_EQ(kept.chunks.tables.size(), 2U);
    // Reading gives back the tables directly, with no error to handle: when nothing is kept, the
    // set is just empty.
    EXPECT_TRUE(read_installed_chunks(app.context, kept.files).tables.empty()) << "none kept yet";
    ASSERT_TRUE(write_installed_chunks(app.context, kept.chunks).ok());
    const InstalledChunks read = read_installed_chunks(app.context, kept.files);
    EXPECT_EQ(read.build_id, "build-1");
    EXPECT_EQ(encoded(read), encoded(kept.chunks));
    // 5000 bytes in chunks of 1024 make four full chunks, 4096 bytes, and a fifth of 904.
    EXPECT_EQ(read.tables.at("a.bin").chunks.size(), 5U);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app.app_data()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"installed-chunks.json"}) << "no temporary stays";
    ASSERT_TRUE(forget_installed_chunks(app.context).ok());
    EXPECT_TRUE(read_installed_chunks(app.context, kept.files).tables.empty());
}

// A temporary left by a write that was killed goes at the next install's start, and uninstalling
// removes the kept tables with the kept list.
TEST(InstalledChunks, leftovers_and_uninstall_take_the_kept_tables_away) {
    test::TestApp app;
    Kept kept;
    ASSERT_TRUE(write_installed_chunks(app.context, kept.chunks).ok());
    // The kept file's name with a suffix added. The clean-up must take this one and leave the file
    // without the suffix, whose two tables are read again below.
    const fs::path temporary = app.app_data() / "installed-chunks.json.a1B2c3";
    test::write_file(temporary, "{");
    ASSERT_TRUE(remove_install_leftovers(app.context).ok());
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_installed_chunks(app.context, kept.files).tables.size(), 2U);
    ASSERT_TRUE(uninstall_game(app.context).ok());
    EXPECT_FALSE(fs::exists(app.app_data() / "installed-chunks.json"));
}

TEST(InstalledChunks, a_damaged_foreign_or_unlisted_table_is_none) {
    // spoil may change either side of the comparison, the file on disk or the kept list it is
    // checked against. left names the paths whose tables must survive, in path order, since damage
    // to one table must not cost the other.
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, Kept&)> spoil;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"another build's tables",
         [](const fs::path&, Kept& kept) { kept.files.build_id = "build-2"; },
         {}},
        {"one table with a byte changed",
         [](const fs::path& file, Kept&) {
             std::string text = test::read_file(file);
             // The text searched for is 9 characters long, so 20 lands on the twelfth digit of the
             // table, well inside its value.
             const auto at = text.find("\"a.bin\":\"") + 20;
             // Changes the digit whatever it was, yet keeps it hexadecimal: the text still
             // decodes, and only its content is wrong.
             text[at] = text[at] == '0' ? '1' : '0';
             test::write_file(file, text);
         },
         {"b.bin"}},
        {"one table that is not hexadecimal",
         [](const fs::path& file, Kept&) {
             std::string text = test::read_file(file);
             // 9 steps over the key, colon and opening quote to the first digit, and g is the
             // first letter that is not hexadecimal.
             text[text.find("\"b.bin\":\"") + 9] = 'g';
             test::write_file(file, text);
         },
         {"a.bin"}},
        {"a path the kept list no longer chunks",
         [](const fs::path&, Kept& kept) { kept.files.list.entries[0].chunks.reset(); },
         {"b.bin"}},
        {"a file that is not JSON",
         [](const fs::path& file, Kept&) { test::write_file(file, "{\"buildId\":"); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp app;
        Kept kept;
        ASSERT_TRUE(write_installed_chunks(app.context, kept.chunks).ok());
        // One case drops the chunks of entries[0] and expects only b.bin to remain, which holds
        // only if that entry is a.bin.
        ASSERT_EQ(kept.files.list.entries[0].path, "a.bin");
        // Spoiling comes after the write, so the file starts out good and a changed list is at
        // odds with what was stored.
        c.spoil(app.app_data() / "installed-chunks.json", kept);
        std::vector<std::string> left;
        // encoded answers a map of its own, so the loop does not depend on the tables read, a
        // temporary that may be gone before the first pass.
        for (const auto& [path, table] : encoded(read_installed_chunks(app.context, kept.files))) {
            left.push_back(path);
            // A surviving table must also be unchanged, not merely present.
            EXPECT_EQ(table, encode_chunk_table(kept.chunks.tables.at(path)));
        }
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
}  // namespace torva
