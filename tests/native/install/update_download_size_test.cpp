// What an update would download, asked before it starts: from the kept list and tables and the
// new release's list and changed tables on a real loopback host, without reading the installed
// build's files.
#include <gtest/gtest.h>

#include <future>

#include "commands/backend.hpp"
#include "install/download_and_install.hpp"
#include "install/fetch/chunk_tables_download.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/update_download_size.hpp"
#include "support/chunked_build.hpp"
#include "support/fake_program.hpp"
#include "support/game_builds.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ChunkedFile;
using test::EntryMethod;

const std::string kLarge = "Torva.app/Contents/Resources/large.bin";
constexpr std::size_t kLargeSize = std::size_t{6} << 20;
constexpr std::uint32_t kChunk = 256 << 10;
constexpr std::size_t kChanged = 10;  // the chunk the second build changes

// Bytes that do not repeat from one chunk to another; text compresses, random bytes do not.
std::string large_content(EntryMethod method) {
    if (method == EntryMethod::stored) return test::random_bytes(kLargeSize, 7);
    std::string text;
    for (std::size_t line = 0; text.size() < kLargeSize; ++line)
        text += "asset line " + std::to_string(line) + " of the large file\n";
    text.resize(kLargeSize);
    return text;
}

// Only the large file differs between the two builds.
std::vector<ChunkedFile> build_files(const std::string& large, EntryMethod method) {
    return {ChunkedFile{"Torva.app/Contents/MacOS/Torva",
                        "#!/bin/sh\necho game\n",
                        {},
                        EntryMethod::deflate,
                        0755},
            ChunkedFile{kLarge, large, test::fixed_chunks(large.size(), kChunk), method},
            ChunkedFile{"Torva.app/Contents/Resources/notes.txt", "notes\n"}};
}

// Two chunked releases, the second changing one chunk of the large file; the first installed,
// with its list and tables kept as an install keeps them.
struct Releases {
    explicit Releases(EntryMethod method) {
        const std::string large = large_content(method);
        std::string changed = large;
        for (std::size_t i = 0; i < 100; ++i) changed[kChanged * kChunk + 1000 + i] ^= 0x01;
        first = std::make_unique<test::ChunkedBuild>(build_files(large, method), "0.3.1", "first");
        second =
            std::make_unique<test::ChunkedBuild>(build_files(changed, method), "0.4.0", "second");
    }

    void install_first(test::TestApp& app, bool keep_tables = true) const {
        auto state = download_and_install(app.context, first->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        // A whole install keeps every table it had; without them is a build whose tables went.
        if (!keep_tables) {
            std::filesystem::remove(app.app_data() / "installed-chunks.json");
            return;
        }
        auto list = parse_file_list(first->list);
        ASSERT_TRUE(list.ok());
        auto tables = download_chunk_tables(app.context, *list, {});
        ASSERT_TRUE(tables.ok());
        ASSERT_EQ(tables->tables.size(), 1U);
        ASSERT_TRUE(write_installed_chunks(app.context, {"first", tables->tables}).ok());
    }

    std::unique_ptr<test::ChunkedBuild> first;
    std::unique_ptr<test::ChunkedBuild> second;
};

std::uint64_t answered(const Outcome<std::optional<std::uint64_t>>& size) {
    if (!size.ok()) throw std::runtime_error(size.error().display());
    if (!size.value()) throw std::runtime_error("no size answered");
    return **size;
}

class UpdateDownloadSize : public ::testing::Test {
  protected:
    test::ScopedEnv search_path{"PATH", test::path_with(TORVA_BIN_DIR)};
};

TEST_F(UpdateDownloadSize, an_update_that_changes_one_chunk_answers_that_chunk_and_its_table) {
    for (const EntryMethod method : {EntryMethod::stored, EntryMethod::deflate}) {
        SCOPED_TRACE(method == EntryMethod::stored ? "stored" : "deflated");
        Releases releases(method);
        test::TestApp app;
        releases.install_first(app);
        const auto& large = releases.second->archive.entry(kLarge);
        ASSERT_EQ(large.method, method);
        const std::uint64_t table = large.table_length;
        EXPECT_EQ(table, kChunkRecordBytes * (kLargeSize / kChunk));
        const std::uint64_t size =
            answered(update_download_size(app.context, releases.second->manifest));
        EXPECT_EQ(size, large.compressed[kChanged] + table);
        EXPECT_LT(size, kChunk + kChunk / 4) << "about one chunk, not the file";

        const auto asked = releases.second->companion_host.requests();
        ASSERT_EQ(asked.size(), 1U) << "the changed file's table alone";
        EXPECT_EQ(asked[0].range, "bytes=0-" + std::to_string(table - 1));
        EXPECT_TRUE(releases.second->server.requests().size() == 1 &&
                    releases.second->server.requests()[0].target == "/files.json")
            << "the archive is never asked for";

        // The kept list and tables are trusted: the installed files are not read, nor looked at.
        for (const auto& entry : fs::directory_iterator(app.versions() / "0.3.1"))
            fs::remove_all(entry.path());
        EXPECT_EQ(answered(update_download_size(app.context, releases.second->manifest)), size);
    }
}

// Files the installed build holds under other names, a large chunked one and a small one, cost
// nothing: the update places them from the installed files, and the answer counts no bytes for
// them, nor their tables (kept under the old names).
TEST_F(UpdateDownloadSize, files_renamed_between_the_builds_answer_no_bytes) {
    Releases releases(EntryMethod::stored);
    std::vector<ChunkedFile> files =
        build_files(large_content(EntryMethod::stored), EntryMethod::stored);
    files[1].path = "Torva.app/Contents/Resources/packs/large-renamed.bin";
    files[2].path = "Torva.app/Contents/Resources/notes-renamed.txt";
    const test::ChunkedBuild renamed(files, "0.4.0", "second");
    test::TestApp app;
    releases.install_first(app);
    EXPECT_EQ(answered(update_download_size(app.context, renamed.manifest)), 0U);
    EXPECT_TRUE(renamed.companion_host.requests().empty()) << "no table fetched";

    // As the update then fetches: nothing of the archive.
    auto state = download_and_install(app.context, renamed.manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    for (const auto& request : renamed.server.requests())
        EXPECT_NE(request.target, "/file") << request.range;
    EXPECT_TRUE(renamed.companion_host.requests().empty());
    for (const ChunkedFile& file : files)
        EXPECT_EQ(test::read_file(app.versions() / "0.4.0" / file.path), file.content) << file.path;
}

// Without the installed build's tables its chunks cannot be found: the changed file is fetched
// whole, which here is more than the update takes by range, so it takes the whole archive.
TEST_F(UpdateDownloadSize, without_kept_tables_the_answer_is_the_whole_archive) {
    Releases releases(EntryMethod::stored);
    test::TestApp app;
    releases.install_first(app, false);
    EXPECT_EQ(
        answered(update_download_size(app.context, releases.second->manifest)),
        releases.second->archive.zip.size() + releases.second->archive.entry(kLarge).table_length);
}

TEST_F(UpdateDownloadSize, answers_nothing_when_the_size_cannot_be_known) {
    struct Case {
        std::string name;
        std::function<void(test::TestApp&, Releases&, Manifest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"nothing is installed",
         [](test::TestApp& app, Releases&, Manifest&) { fs::remove_all(app.app_data()); }},
        {"no list is kept for the installed build",
         [](test::TestApp& app, Releases&, Manifest&) {
             fs::remove(app.app_data() / "installed-files.json");
         }},
        {"the release publishes no list",
         [](test::TestApp&, Releases&, Manifest& next) { next.client.mac->files.reset(); }},
        {"the list's host refuses it",
         [](test::TestApp&, Releases& releases, Manifest& next) {
             next.client.mac->files->url = releases.second->server.url("/gone.json");
         }},
        {"the list's host is down",
         [](test::TestApp&, Releases&, Manifest& next) {
             const std::string url = test::FaultServer("").url();  // closed once made
             next.client.mac->files->url = url;
         }},
        {"the list is not the one the manifest names",
         [](test::TestApp&, Releases&, Manifest& next) {
             next.client.mac->files->sha256 = std::string(64, '0');
         }},
    };
    Releases releases(EntryMethod::stored);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestApp app;
        releases.install_first(app);
        Manifest next = releases.second->manifest;
        c.arrange(app, releases, next);
        DownloadOptions options;
        options.retry.unit = std::chrono::milliseconds(1);
        auto size = update_download_size(app.context, next, options);
        ASSERT_TRUE(size.ok()) << size.error().display();
        EXPECT_FALSE(size->has_value());
    }
}

TEST_F(UpdateDownloadSize, an_unsigned_release_fails_before_any_request_when_a_key_is_set) {
    Releases releases(EntryMethod::stored);
    Settings settings = Settings::from_build();
    settings.release_public_key = std::string(43, 'A') + "=";
    test::TestApp app(settings);
    auto size = update_download_size(app.context, releases.second->manifest);
    ASSERT_FALSE(size.ok());
    EXPECT_EQ(size.error().display(), "integrity: release signature missing");
    EXPECT_TRUE(releases.second->server.requests().empty());
    EXPECT_TRUE(releases.second->companion_host.requests().empty());
}

// As the page asks: the task command answers {"downloadBytes": N}, or null.
TEST_F(UpdateDownloadSize, the_page_command_answers_the_bytes_or_null) {
    Releases releases(EntryMethod::stored);
    test::TestApp app;
    releases.install_first(app);
    test::RecordingSink sink;
    test::RecordingOpener opener;
    Backend backend(Settings::from_build(), sink, opener);
    auto call = [&backend](const Manifest& manifest) {
        const JsonValue args = JsonValue::parse(test::install_args(manifest));
        std::promise<Answer> settled;
        EXPECT_EQ(backend.dispatch("update_download_size", args,
                                   [&](Answer a) { settled.set_value(std::move(a)); }),
                  DispatchOutcome::task_started);
        return settled.get_future().get();
    };
    const auto& large = releases.second->archive.entry(kLarge);
    const Answer bytes = call(releases.second->manifest);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(),
              Json({{"downloadBytes", large.compressed[kChanged] + large.table_length}}));
    Manifest unlisted = releases.second->manifest;
    unlisted.client.mac->files.reset();
    const Answer none = call(unlisted);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(none.value(), Json(nullptr));
}

}  // namespace
}  // namespace torva
