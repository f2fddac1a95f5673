// Updates that rebuild large files chunk by chunk: the installed build's chunks copied, only the
// others fetched by range from the same archive on a real loopback host; the fallbacks when the
// chunks, their tables or the archive cannot be trusted; kills, pauses and a full disk on the
// way; and a repair that fetches only the damaged chunks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>
#include <stdexcept>

#include "install/download_and_install.hpp"
#include "install/installed/installed_chunks.hpp"
#include "install/installed/verify_install.hpp"
#include "install/progress.hpp"
#include "install/unpack/free_space.hpp"
#include "io/child_process.hpp"
#include "io/file_placement.hpp"
#include "support/chunked_build.hpp"
#include "support/chunked_content.hpp"
#include "support/fake_program.hpp"
#include "support/game_builds.hpp"
#include "support/private_mounts.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::ChunkedFile;
using test::EntryMethod;
using test::random_bytes;
using test::read_file;
using test::run_process;
using test::TestApp;
using test::write_file;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kRes = "Torva.app/Contents/Resources/";
const std::string kProgram = "Torva.app/Contents/MacOS/Torva";
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint64_t kMergeGap = std::uint64_t{256} << 10;
// A pause is answered within a tenth of a second or so; the bound only guards against a hang.
constexpr auto kAnswerBound = std::chrono::seconds(20);

using Files = std::map<std::string, std::string>;

const Files& first_files() {
    static const Files files = [] {
        Files made;
        made[kProgram] = "#!/bin/sh\ncat \"$(dirname \"$0\")/../Resources/1-version.txt\"\n";
        made[kRes + "1-version.txt"] = "first\n";
        // Unchanged and large: the changed files together stay under half the archive even
        // when every one of them is fetched whole.
        made[kRes + "0-unchanged.bin"] = random_bytes(24 * kMiB, 1);
        made[kRes + "2-stored.bin"] = random_bytes(6 * kMiB, 2);
        made[kRes + "3-text.txt"] = test::compressible_bytes(6 * kMiB, 3);
        made[kRes + "4-shifted.bin"] = random_bytes(5 * kMiB, 4);
        made[kRes + "5-old-name.bin"] = random_bytes(5 * kMiB, 5);
        made[kRes + "6-shared.bin"] = random_bytes(5 * kMiB, 6);
        made[kRes + "7-small.bin"] = random_bytes(300 << 10, 7);
        return made;
    }();
    return files;
}

// Edits inside a stored and a deflated large file, bytes inserted at the start of another, a
// large file renamed, and a new one sharing its first chunks with a file both builds have.
const Files& second_files() {
    static const Files files = [] {
        Files made = first_files();
        made[kRes + "1-version.txt"] = "second\n";
        std::string& stored = made[kRes + "2-stored.bin"];
        for (std::size_t i = 0; i < 100; ++i) stored[3 * kMiB + i] ^= 0x5a;
        std::string& text = made[kRes + "3-text.txt"];
        text.replace(4 * kMiB, 12, "an edit here");
        made[kRes + "4-shifted.bin"] = random_bytes(1000, 40) + made[kRes + "4-shifted.bin"];
        made[kRes + "8-new-name.bin"] = made[kRes + "5-old-name.bin"];
        made.erase(kRes + "5-old-name.bin");
        made[kRes + "9-shares.bin"] =
            made[kRes + "6-shared.bin"].substr(0, 2 * kMiB) + random_bytes(3 * kMiB, 9);
        return made;
    }();
    return files;
}

std::vector<ChunkedFile> chunked(const Files& files) {
    std::vector<ChunkedFile> out;
    for (const auto& [path, content] : files) {
        ChunkedFile file{path, content};
        if (content.size() >= test::kChunkedFileBytes) file.chunks = test::content_chunks(content);
        // Random bytes do not deflate: the release stores them.
        file.method = path.ends_with(".bin") ? EntryMethod::stored : EntryMethod::deflate;
        file.mode = content.starts_with("#!") ? 0755 : 0644;
        out.push_back(std::move(file));
    }
    return out;
}

struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A release with what these tests ask of it.
struct Release : test::ChunkedBuild {
    Release(const Files& content, const std::string& version, const std::string& build_id)
        : ChunkedBuild(chunked(content), version, build_id), files(content) {}

    [[nodiscard]] std::vector<test::SeenRequest> archive_requests() const {
        std::vector<test::SeenRequest> seen;
        for (const auto& request : server.requests())
            if (request.target == "/file") seen.push_back(request);
        return seen;
    }
    // The ranges asked of the archive, "a-b" each.
    [[nodiscard]] std::vector<std::string> ranges_asked() const {
        std::vector<std::string> ranges;
        for (const auto& request : archive_requests())
            if (request.range.starts_with("bytes=")) ranges.push_back(request.range.substr(6));
        return ranges;
    }
    [[nodiscard]] std::size_t archive_bytes_sent() const {
        std::size_t sent = 0;
        for (const auto& request : archive_requests()) sent += request.body_bytes_sent;
        return sent;
    }
    [[nodiscard]] bool fetched_whole() const {
        for (const auto& request : archive_requests())
            if (request.range.empty() && request.status == 200) return true;
        return false;
    }
    // Each chunk of a chunked file, with where its bytes lie in the archive.
    struct MadeChunk {
        std::string sha256;
        std::uint32_t length;
        Piece in_archive;
    };
    [[nodiscard]] std::vector<MadeChunk> chunks_of(const std::string& path) const {
        const test::MadeEntry& made = archive.entry(path);
        const std::string& content = files.at(path);
        const auto lengths = test::content_chunks(content);
        std::vector<MadeChunk> out;
        std::uint64_t offset = 0;
        std::uint64_t at = made.data_offset;
        for (std::size_t i = 0; i < made.compressed.size(); ++i) {
            out.push_back({test::sha256_hex(content.substr(offset, lengths[i])),
                           lengths[i],
                           {at, made.compressed[i]}});
            offset += lengths[i];
            at += made.compressed[i];
        }
        return out;
    }
    [[nodiscard]] Piece whole(const std::string& path) const {
        const test::MadeEntry& made = archive.entry(path);
        return {made.data_offset, made.data_length};
    }
    // The host's archive with the byte in the middle of `piece` flipped.
    void damage_on_host(const Piece& piece) {
        std::string damaged = archive.zip;
        const std::size_t at = piece.offset + piece.length / 2;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        server.set_body(damaged);
        served_zip = damaged;
    }

    Files files;
    std::string served_zip = archive.zip;
};

// The ranges an update from `from` to `to` must ask for, worked out from the two builds alone:
// every chunk of a changed file that no chunked file of `from` holds, a changed file none of
// whose chunks it holds or that has none, whole; joined where closer than the merge gap.
std::vector<std::string> expected_ranges(const Release& from, const Release& to) {
    std::set<std::pair<std::string, std::uint32_t>> held;
    for (const auto& [path, content] : from.files)
        if (content.size() >= test::kChunkedFileBytes)
            for (const auto& chunk : from.chunks_of(path)) held.emplace(chunk.sha256, chunk.length);
    std::vector<Piece> pieces;
    for (const auto& [path, content] : to.files) {
        auto before = from.files.find(path);
        if (before != from.files.end() && before->second == content) continue;
        if (content.empty()) continue;
        if (content.size() < test::kChunkedFileBytes) {
            pieces.push_back(to.whole(path));
            continue;
        }
        std::vector<Piece> fetched;
        const auto chunks = to.chunks_of(path);
        for (const auto& chunk : chunks)
            if (!held.contains({chunk.sha256, chunk.length})) fetched.push_back(chunk.in_archive);
        if (fetched.size() == chunks.size()) fetched = {to.whole(path)};
        pieces.insert(pieces.end(), fetched.begin(), fetched.end());
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const Piece& piece : pieces) {
        const std::uint64_t last = piece.offset + piece.length - 1;
        if (!merged.empty() && piece.offset - merged.back().second - 1 < kMergeGap) {
            merged.back().second = last;
        } else {
            merged.emplace_back(piece.offset, last);
        }
    }
    std::vector<std::string> ranges;
    ranges.reserve(merged.size());
    for (const auto& [first, last] : merged)
        ranges.push_back(std::to_string(first) + "-" + std::to_string(last));
    return ranges;
}

std::uint64_t range_bytes(const std::vector<std::string>& ranges) {
    std::uint64_t bytes = 0;
    for (const auto& range : ranges) {
        const auto dash = range.find('-');
        bytes += std::stoull(range.substr(dash + 1)) - std::stoull(range.substr(0, dash)) + 1;
    }
    return bytes;
}

std::string run_game(const fs::path& folder) {
    auto ran = run_process({(folder / kProgram).string()});
    return ran.exit_status == 0 ? ran.out : "failed: " + ran.err;
}

std::string recorded_build(const fs::path& home) {
    test::ProcessOptions options;
    options.env["HOME"] = home.string();
    auto read = run_process({kInvoke, "read_install_state"}, options);
    auto line = Json::parse(read.out, nullptr, false);
    if (line.is_discarded() || !line.contains("ok")) return "unreadable: " + read.out + read.err;
    if (line["ok"].is_null()) return "null";
    const fs::path folder = line["ok"]["installPath"].get<std::string>();
    return line["ok"]["installedBuildId"].get<std::string>() + " says " + run_game(folder);
}

VerifyReport verified(const AppContext& context) {
    auto report = verify_install(context);
    if (!report.ok()) throw std::runtime_error(report.error().display());
    if (!report.value()) throw std::runtime_error("the build cannot be verified");
    return *report.value();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename());
    return names;
}

// The bytes the last update placed from the installed build, as it told the page.
std::uint64_t placed_from_installed(TestApp& app) {
    std::uint64_t total = 0;
    for (const auto& event : app.sink.events())
        if (event.payload["message"] == ProgressNote::placing_unchanged_files().text())
            total = event.payload["total"].get<std::uint64_t>();
    return total;
}

// The bytes of the files of `to` that `from` holds, under any name.
std::uint64_t held_bytes(const Files& from, const Files& to) {
    std::uint64_t bytes = 0;
    for (const auto& file : to) {
        const bool held = std::any_of(from.begin(), from.end(),
                                      [&](const auto& old) { return old.second == file.second; });
        if (held) bytes += file.second.size();
    }
    return bytes;
}

// Whether a file placed on the disk under `folder` is a hard link to its source (the disk does
// not clone), so that a placed file keeps its source's inode.
bool placement_links(const fs::path& folder) {
    write_file(folder / "probe", "probe");
    fs::permissions(folder / "probe", fs::perms(0644));
    auto placed = place_file({folder / "probe", folder / "probe-placed", 0644});
    return placed.ok() && *placed == Placement::hard_link;
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ChunkedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        first = std::make_unique<Release>(first_files(), "0.3.1", "first");
        second = std::make_unique<Release>(second_files(), "0.4.0", "second");
    }

    void install_first(TestApp& app) {
        auto state = download_and_install(app.context, first->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        ASSERT_TRUE(fs::exists(app.app_data() / "installed-chunks.json"));
    }

    // The second build is in place, whole, recorded, runs and verifies against its kept list.
    void expect_second_installed(TestApp& app) {
        EXPECT_EQ(recorded_build(app.home.path()), "second says second\n");
        const fs::path folder = app.versions() / "0.4.0";
        for (const auto& [path, content] : second_files())
            EXPECT_TRUE(read_file(folder / path) == content) << path;
        const VerifyReport report = verified(app.context);
        EXPECT_EQ(report.damaged + report.missing, 0U);
        EXPECT_EQ(report.checked, second_files().size());
        EXPECT_EQ(report.extra, std::vector<std::string>{});
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
    }

    void expect_first_kept(TestApp& app) {
        EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");
        EXPECT_EQ(verified(app.context).damaged, 0U);
        EXPECT_FALSE(fs::exists(app.versions() / "0.4.0"));
    }

    test::TempDir work;
    test::ScopedEnv search_path{"PATH", test::path_with(TORVA_BIN_DIR)};
    std::unique_ptr<Release> first;
    std::unique_ptr<Release> second;
};

TEST_F(ChunkedUpdate, an_update_asks_the_host_only_for_the_chunks_the_installed_build_lacks) {
    TestApp app;
    install_first(app);
    EXPECT_EQ(first->companion_host.requests().size(), 1U) << "the whole companion, once";
    auto state = download_and_install(app.context, second->manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    expect_second_installed(app);

    const auto expected = expected_ranges(*first, *second);
    EXPECT_EQ(second->ranges_asked(), expected);
    EXPECT_FALSE(second->fetched_whole());
    EXPECT_EQ(second->archive_bytes_sent(), range_bytes(expected));
    // Far less than the files that changed: the edits, the inserted bytes and the new file's
    // own chunks, with what merging joins.
    EXPECT_LT(range_bytes(expected), 8 * kMiB);
    for (const auto& range : expected) {
        const auto first_byte = std::stoull(range.substr(0, range.find('-')));
        const Piece renamed = second->whole(kRes + "8-new-name.bin");
        EXPECT_FALSE(first_byte >= renamed.offset && first_byte < renamed.offset + renamed.length)
            << "nothing of the renamed file is fetched";
    }
    // Only the changed entries' tables, by range.
    for (const auto& request : second->companion_host.requests()) {
        EXPECT_EQ(request.status, 206);
        EXPECT_FALSE(request.range.empty());
    }

    // The tables kept are the new build's: a next update copies from the rebuilt files too.
    const Release third(
        [] {
            Files files = second_files();
            files[kRes + "1-version.txt"] = "third\n";
            files[kRes + "2-stored.bin"][kMiB] ^= 1;
            return files;
        }(),
        "0.5.0", "third");
    ASSERT_TRUE(download_and_install(app.context, third.manifest, "u").ok());
    EXPECT_EQ(third.ranges_asked(), expected_ranges(*second, third));
    EXPECT_LT(range_bytes(third.ranges_asked()), 2 * kMiB);
}

// A large file renamed between the builds is placed from the installed one as an unchanged file
// is: none of its bytes asked for and nothing rebuilt (a placement that links keeps the installed
// file's inode). Once its installed copy changed since it was placed, it is fetched whole.
TEST_F(ChunkedUpdate, a_renamed_large_file_is_placed_from_the_installed_build_unless_it_changed) {
    const std::string old_name = kRes + "5-old-name.bin";
    const std::string new_name = kRes + "8-new-name.bin";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed since it was placed" : "as it was placed");
        SetUp();
        TestApp app;
        install_first(app);
        const fs::path installed = app.versions() / "0.3.1" / old_name;
        if (changed) {
            std::string bytes = read_file(installed);
            bytes[10] = static_cast<char>(bytes[10] ^ 1);
            write_file(installed, bytes);
        }
        const ino_t installed_inode = inode_of(installed);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        expect_second_installed(app);
        EXPECT_FALSE(second->fetched_whole());

        const Piece whole = second->whole(new_name);
        const auto asked = second->ranges_asked();
        const bool any_asked = std::any_of(asked.begin(), asked.end(), [&](const auto& range) {
            const auto dash = range.find('-');
            return std::stoull(range.substr(0, dash)) < whole.offset + whole.length &&
                   std::stoull(range.substr(dash + 1)) >= whole.offset;
        });
        const std::uint64_t size = second_files().at(new_name).size();
        EXPECT_EQ(placed_from_installed(app),
                  held_bytes(first_files(), second_files()) - (changed ? size : 0));
        if (changed) {
            EXPECT_TRUE(any_asked) << "fetched, its installed copy not trusted";
            continue;
        }
        EXPECT_FALSE(any_asked);
        EXPECT_EQ(second->archive_bytes_sent(), range_bytes(expected_ranges(*first, *second)));
        if (placement_links(app.home.path())) {
            EXPECT_EQ(inode_of(app.versions() / "0.4.0" / new_name), installed_inode)
                << "linked to the installed file, not rebuilt";
        }
    }
}

// A build kept without its tables (installed by a launcher from before them, or a table file
// lost) updates its chunked files whole once, and keeps every table of the new build then,
// the unchanged files' too, so its next update goes by chunk again.
TEST_F(ChunkedUpdate, a_build_kept_without_its_tables_has_them_all_again_after_an_update) {
    TestApp app;
    install_first(app);
    fs::remove(app.app_data() / "installed-chunks.json");
    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
    expect_second_installed(app);

    const auto kept_list = read_installed_files(app.context, "second");
    ASSERT_TRUE(kept_list.has_value());
    const InstalledChunks kept = read_installed_chunks(app.context, *kept_list);
    std::set<std::string> chunked;
    std::set<std::string> with_table;
    for (const auto& entry : kept_list->list.entries)
        if (entry.chunks) chunked.insert(entry.path);
    for (const auto& [path, table] : kept.tables) with_table.insert(path);
    EXPECT_FALSE(chunked.empty());
    EXPECT_EQ(with_table, chunked);
}

// A range of many chunks cut off part-way is asked for again from the first chunk not yet whole:
// the chunks already checked and written are not fetched twice.
TEST_F(ChunkedUpdate, a_range_cut_off_is_asked_again_from_the_first_chunk_not_whole) {
    TestApp app;
    install_first(app);
    const auto expected = expected_ranges(*first, *second);
    const auto chunks = second->chunks_of(kRes + "9-shares.bin");
    const std::uint64_t new_part = chunks.back().in_archive.offset;
    const auto range = std::find_if(expected.begin(), expected.end(), [&](const auto& text) {
        const auto dash = text.find('-');
        return std::stoull(text.substr(0, dash)) <= new_part &&
               new_part <= std::stoull(text.substr(dash + 1));
    });
    ASSERT_NE(range, expected.end());
    const std::uint64_t range_first = std::stoull(range->substr(0, range->find('-')));
    // Cut inside the third fetched chunk of the range (the first ones are the shared file's).
    const auto shared = first->chunks_of(kRes + "6-shared.bin");
    std::vector<std::uint64_t> starts;
    for (const auto& chunk : chunks) {
        const bool held = std::any_of(shared.begin(), shared.end(),
                                      [&](const auto& old) { return old.sha256 == chunk.sha256; });
        if (!held && chunk.in_archive.offset >= range_first)
            starts.push_back(chunk.in_archive.offset);
    }
    ASSERT_GE(starts.size(), 4U);
    const std::uint64_t cut = starts[2] + 1000 - range_first;
    std::vector<test::Fault> script(static_cast<std::size_t>(range - expected.begin()));
    script.push_back({.cut_after = static_cast<std::size_t>(cut)});
    second->server.script(script);
    InstallOptions options;
    options.retry.unit = std::chrono::milliseconds(1);
    auto state = download_and_install(app.context, second->manifest, "u", options);
    ASSERT_TRUE(state.ok()) << state.error().display();
    expect_second_installed(app);
    const auto asked = second->ranges_asked();
    const std::size_t retried = script.size();
    ASSERT_GT(asked.size(), retried);
    EXPECT_EQ(asked[retried - 1], *range);
    EXPECT_EQ(asked[retried], std::to_string(starts[2]) + range->substr(range->find('-')));
    EXPECT_FALSE(second->fetched_whole());
}

// Whatever makes the chunk road untrustworthy sends the changed files, or the whole update, down
// a slower road; the new build is installed in the same call.
TEST_F(ChunkedUpdate, chunks_or_tables_that_cannot_be_trusted_send_files_down_a_slower_road) {
    struct Case {
        std::string name;
        std::function<void(TestApp&, Release&)> arrange;
        bool whole_archive;                    // the update fell back to the whole archive
        std::vector<std::string> whole_files;  // else: files fetched whole, not by chunk
    };
    const std::vector<Case> cases = {
        {"every chunk answer has a byte flipped while the archive is sound",
         [](TestApp&, Release& next) { next.server.set_damaged_parts(true); },
         true,
         {}},
        {"the archive changes on the host between two ranges of chunks",
         [](TestApp&, Release& next) {
             next.server.script({{}, {.etag_before = "\"v2\""}});
         },
         true,
         {}},
        {"a table on the host does not match its digest",
         [](TestApp&, Release& next) {
             std::string companion = next.archive.companion;
             const test::MadeEntry& stored = next.archive.entry(kRes + "2-stored.bin");
             companion[stored.table_offset + 45] ^= 1;
             next.companion_host.set_body(companion);
         },
         false,
         {kRes + "2-stored.bin"}},
        {"an installed chunk no longer hashes to its table, its file's stamp put back",
         [](TestApp& app, Release&) {
             const fs::path source = app.versions() / "0.3.1" / (kRes + "2-stored.bin");
             const auto stamp = fs::last_write_time(source);
             std::string bytes = read_file(source);
             bytes[10] = static_cast<char>(bytes[10] ^ 1);
             write_file(source, bytes);
             fs::last_write_time(source, stamp);
         },
         true,
         {}},
        // The renamed file is placed from its old name, as without the companion.
        {"the companion cannot be had",
         [](TestApp&, Release& next) { next.companion_host.script({{.status = 404}}); },
         false,
         {kRes + "2-stored.bin", kRes + "3-text.txt", kRes + "4-shifted.bin",
          kRes + "9-shares.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        install_first(app);
        c.arrange(app, *second);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        expect_second_installed(app);
        EXPECT_EQ(second->fetched_whole(), c.whole_archive);
        const auto asked = second->ranges_asked();
        for (const auto& path : c.whole_files) {
            const Piece whole = second->whole(path);
            const bool covered = std::any_of(asked.begin(), asked.end(), [&](const auto& range) {
                const auto dash = range.find('-');
                return std::stoull(range.substr(0, dash)) <= whole.offset &&
                       std::stoull(range.substr(dash + 1)) >= whole.offset + whole.length - 1;
            });
            EXPECT_TRUE(covered) << path << " fetched whole";
        }
    }
}

// The archive's own digest is what fails an install as damaged: a chunk road that met the
// damage first takes the whole archive once, which fails with the integrity kind.
TEST_F(ChunkedUpdate, a_damaged_archive_fails_with_the_integrity_kind_and_keeps_the_old_build) {
    TestApp app;
    install_first(app);
    const auto expected = expected_ranges(*first, *second);
    // A fetched chunk of the stored file: the first chunk past the edit the installed build lacks.
    const auto chunks = second->chunks_of(kRes + "2-stored.bin");
    const auto edited = std::find_if(chunks.begin(), chunks.end(), [&](const auto& chunk) {
        const auto held = first->chunks_of(kRes + "2-stored.bin");
        return std::none_of(held.begin(), held.end(),
                            [&](const auto& old) { return old.sha256 == chunk.sha256; });
    });
    ASSERT_NE(edited, chunks.end());
    second->damage_on_host(edited->in_archive);
    auto state = download_and_install(app.context, second->manifest, "u");
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().kind(), ErrorKind::integrity);
    EXPECT_EQ(state.error().display(), "integrity: expected sha256 " +
                                           test::sha256_hex(second->archive.zip) + ", got " +
                                           test::sha256_hex(second->served_zip));
    EXPECT_FALSE(second->ranges_asked().empty()) << "the chunk road came first";
    EXPECT_TRUE(second->fetched_whole());
    expect_first_kept(app);
    EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
}

// A kill while a large file is rebuilt, or where the new build goes into place, its list and
// tables are kept and the record is written: a build always runs, and running again finishes.
TEST_F(ChunkedUpdate, a_kill_while_rebuilding_or_at_the_swap_leaves_a_build_that_runs) {
    if (run_process({"strace", "-V"}).exit_status != 0) GTEST_SKIP() << "strace is not installed";
    const std::vector<std::vector<std::string>> ways = {
        {},  // killed while the host holds a range of chunks part-sent
        {"-e", "inject=rename:signal=KILL:when=1"},
        {"-e", "inject=rename:signal=KILL:when=2"},
        {"-e", "inject=rename:signal=KILL:when=3"},
        {"-e", "inject=rename:signal=KILL:when=4"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.empty() ? "while rebuilding" : way[1]);
        SetUp();
        TestApp app;
        install_first(app);
        std::vector<std::string> argv = {"strace",    "-f", "-qq",         "-o",
                                         "/dev/null", "-e", "trace=rename"};
        argv.insert(argv.end(), way.begin(), way.end());
        if (way.empty()) {
            argv.clear();
            // The first range long enough to be cut inside a chunk.
            const auto expected = expected_ranges(*first, *second);
            std::vector<test::Fault> script;
            for (const auto& range : expected) {
                if (range_bytes({range}) > 64 << 10) break;
                script.emplace_back();
            }
            script.push_back({.cut_after = 32 << 10, .hold_at_cut = true});
            second->server.script(script);
        }
        argv.push_back(kInvoke);
        SpawnOptions options;
        options.program = argv.front();
        options.args.assign(argv.begin() + 1, argv.end());
        options.args.push_back("download_and_install");
        options.args.push_back(test::install_args(second->manifest));
        options.extra_env = {{"HOME", app.home.path().string()}};
        auto child = ChildProcess::spawn(options);
        ASSERT_TRUE(child.ok());
        if (way.empty()) {
            ASSERT_TRUE(second->server.wait_until_held());
            ::kill(child->pid(), SIGKILL);
            ASSERT_TRUE(child->wait().ok());
            second->server.release();
        } else {
            auto ended = child->wait();
            ASSERT_TRUE(ended.ok());
            ASSERT_NE(ended->raw, 0) << "strace could not kill it";
        }
        const std::string now = recorded_build(app.home.path());
        EXPECT_TRUE(now == "first says first\n" || now == "second says second\n") << now;
        second->server.script({});
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        expect_second_installed(app);
    }
}

// A pause in the middle of a chunk is the player's: answered as a pause, the installed build
// untouched, and carrying on finishes the update by chunks.
TEST_F(ChunkedUpdate, a_pause_in_the_middle_of_a_chunk_keeps_the_old_build_and_carrying_on_ends) {
    TestApp app;
    install_first(app);
    const auto expected = expected_ranges(*first, *second);
    std::vector<test::Fault> script;
    for (const auto& range : expected) {
        if (range_bytes({range}) > 64 << 10) break;
        script.emplace_back();
    }
    const std::size_t held = script.size();
    script.push_back({.cut_after = 32 << 10, .hold_at_cut = true});
    second->server.script(script);
    CancelSignal signal;
    InstallOptions options;
    options.cancel = &signal;
    auto running = std::async(std::launch::async, [&] {
        return download_and_install(app.context, second->manifest, "u", options);
    });
    ASSERT_TRUE(second->server.wait_until_held());
    signal.raise();
    ASSERT_EQ(running.wait_for(kAnswerBound), std::future_status::ready);
    auto state = running.get();
    second->server.release();
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().is_cancellation()) << state.error().display();
    EXPECT_EQ(second->archive_requests().size(), held + 1) << "nothing asked for after the pause";
    expect_first_kept(app);
    EXPECT_TRUE(names_in(app.versions() / ".staging").empty());

    signal.clear();
    second->server.script({});
    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u", options).ok());
    expect_second_installed(app);
    EXPECT_FALSE(second->fetched_whole());
}

// The disk must hold every rebuilt file whole, not just the chunks fetched: with room for those
// chunks but not for the files, the update is refused before anything is written, the whole
// archive is refused too, and the old build stays.
TEST_F(ChunkedUpdate, a_disk_without_room_for_the_rebuilt_files_fails_and_keeps_the_old_build) {
    if (!test::can_mount_tmpfs())
        GTEST_SKIP() << "cannot mount a private tmpfs here (unshare -m needs mount rights)";
    const std::uint64_t fetched = range_bytes(expected_ranges(*first, *second));
    std::uint64_t changed = 0;
    for (const auto& [path, content] : second_files())
        if (!first_files().contains(path) || first_files().at(path) != content)
            changed += content.size();
    const std::uint64_t free_bytes = fetched + kFreeSpaceMargin + 2 * kMiB;
    ASSERT_LT(free_bytes, changed + kFreeSpaceMargin);
    const test::TempDir home;
    const std::string script =
        "mount -t tmpfs -o size=160m tmpfs \"$HOME\" && \"$0\" download_and_install \"$1\" "
        ">/dev/null && avail=$(df --output=avail -B1 \"$HOME\" | tail -n 1) && "
        "fallocate -l $((avail - $3)) \"$HOME/filler\" && \"$0\" download_and_install \"$2\"; "
        "\"$0\" read_install_state";
    auto run = test::run_with_private_mounts(
        script,
        {kInvoke, test::install_args(first->manifest), test::install_args(second->manifest),
         std::to_string(free_bytes)},
        {.env = {{"HOME", home.path().string()}, {"PATH", test::path_with(TORVA_BIN_DIR)}}});
    EXPECT_NE(run.out.find("{\"error\":\"io: not enough free space to download the game: "),
              std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.out.find("\"installedBuildId\":\"first\""), std::string::npos) << run.out;
    EXPECT_TRUE(second->ranges_asked().empty()) << "nothing fetched that cannot be kept";
    EXPECT_FALSE(second->fetched_whole());
}

// A write that fails part-way through a rebuilt file (here a file size limit well under the
// large files', so the failure comes after chunks were fetched and written) is the chunk road's
// failure: the whole archive is tried, fails in its turn for the same reason, and the old build
// stays. Without the limit, carrying on finishes the update by chunks.
TEST_F(ChunkedUpdate, a_write_that_fails_while_rebuilding_keeps_the_old_build_and_a_rerun_ends) {
    TestApp app;
    install_first(app);
    auto run = run_process({"sh", "-c", "ulimit -f 4096; exec \"$0\" download_and_install \"$1\"",
                            kInvoke, test::install_args(second->manifest)},
                           {.env = {{"HOME", app.home.path().string()}}});
    EXPECT_EQ(run.exit_status, 1) << "killed by a signal? " << run.err;
    EXPECT_NE(run.out.find("\"error\":\"io: File too large"), std::string::npos) << run.out;
    EXPECT_FALSE(second->ranges_asked().empty()) << "the chunk road came first";
    EXPECT_TRUE(second->fetched_whole());
    expect_first_kept(app);
    EXPECT_TRUE(names_in(app.versions() / ".staging").empty());

    const std::size_t before = second->archive_requests().size();
    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
    expect_second_installed(app);
    const auto requests = second->archive_requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].status, 206) << "the rerun took the chunk road";
}

TEST_F(ChunkedUpdate, verify_counts_the_damaged_chunks_and_a_repair_fetches_about_one_chunk) {
    TestApp app;
    install_first(app);
    const fs::path folder = app.versions() / "0.3.1";
    const std::string path = kRes + "2-stored.bin";
    std::string damaged = read_file(folder / path);
    const std::size_t at = 4 * kMiB + 12345;
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    write_file(folder / path, damaged);
    fs::remove(folder / (kRes + "7-small.bin"));
    // Damaged in its mode alone: a repair sets the mode again and fetches nothing for it.
    fs::permissions(folder / (kRes + "3-text.txt"), fs::perms(0600));

    const VerifyReport report = verified(app.context);
    EXPECT_EQ(report.damaged, 2U);
    EXPECT_EQ(report.missing, 1U);
    const auto chunks = first->chunks_of(path);
    std::uint64_t offset = 0;
    std::uint32_t hit = 0;
    for (const auto& chunk : chunks) {
        if (at >= offset && at < offset + chunk.length) hit = chunk.length;
        offset += chunk.length;
    }
    EXPECT_EQ(report.damaged_bytes, hit + first_files().at(kRes + "7-small.bin").size());
    EXPECT_EQ(encode_verify_report(report)["damagedBytes"], report.damaged_bytes);

    const std::size_t before = first->archive_bytes_sent();
    InstallOptions repair;
    repair.mode = InstallMode::repair;
    auto state = download_and_install(app.context, first->manifest, "u", repair);
    ASSERT_TRUE(state.ok()) << state.error().display();
    const std::size_t sent = first->archive_bytes_sent() - before;
    EXPECT_GE(sent, report.damaged_bytes);
    EXPECT_LE(sent, report.damaged_bytes + kMergeGap) << "about one chunk and the small file";
    const VerifyReport after = verified(app.context);
    EXPECT_EQ(after.damaged + after.missing, 0U);
    EXPECT_EQ(after.damaged_bytes, 0U);
    EXPECT_EQ(run_game(folder), "first\n");
}

}  // namespace
}  // namespace torva
