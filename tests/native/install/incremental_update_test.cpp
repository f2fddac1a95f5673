// Updates that fetch only the entries that changed, by range, from the same archive on a real
// loopback host; the fallbacks to the whole archive; verifying and repairing an installed build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "commands/backend.hpp"
#include "install/download_and_install.hpp"
#include "install/installed/installed_files.hpp"
#include "install/installed/uninstall.hpp"
#include "install/installed/verify_install.hpp"
#include "install/unpack/free_space.hpp"
#include "io/child_process.hpp"
#include "io/file_placement.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/private_mounts.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::FaultServer;
using test::random_bytes;
using test::read_file;
using test::run_process;
using test::sha256_hex;
using test::TestApp;
using test::write_file;

const std::string kInvoke = std::string(TORVA_BIN_DIR) + "/torva-invoke";
const std::string kRes = "Torva.app/Contents/Resources/";
const std::string kProgram = "Torva.app/Contents/MacOS/Torva";
constexpr std::size_t kBig = std::size_t{700} << 10;  // apart by more than the merge gap
// A pause is answered within a tenth of a second or so; the bound only guards against one that
// is never heard (the trickled list below would take minutes).
constexpr auto kAnswerBound = std::chrono::seconds(10);

using Files = std::map<std::string, std::string>;

// The game says its version file, so running it shows which build's bytes are in place.
Files first_files() {
    return {{kProgram, "#!/bin/sh\ncat \"$(dirname \"$0\")/../Resources/1-version.txt\"\n"},
            {kRes + "1-version.txt", "first\n"},
            {kRes + "2-keep.bin", random_bytes(kBig, 2)},
            {kRes + "3-change.bin", random_bytes(kBig, 3)},
            {kRes + "4-gone.bin", random_bytes(kBig / 2, 4)},
            {kRes + "5-keep.bin", random_bytes(kBig, 5)},
            {kRes + "7-tool.sh", "echo tool\n"},
            {kRes + "8-empty.txt", ""}};
}

// Changed: the version file and 3-change.bin; added: 6-new.bin; removed: 4-gone.bin; the tool
// becomes a program and the link points elsewhere.
Files second_files() {
    Files files = first_files();
    files[kRes + "1-version.txt"] = "second\n";
    files[kRes + "3-change.bin"] = random_bytes(kBig, 33);
    files.erase(kRes + "4-gone.bin");
    files[kRes + "6-new.bin"] = random_bytes(kBig / 2, 6);
    return files;
}

const std::vector<std::string> kChanged = {kRes + "1-version.txt", kRes + "3-change.bin",
                                           kRes + "6-new.bin"};

// A release as a studio publishes it, with what these tests ask of it.
struct Release : test::ListedBuild {
    using ListedBuild::ListedBuild;

    // The listed entry at `path`.
    [[nodiscard]] Json entry(const std::string& path) const {
        const Json parsed = Json::parse(list);
        for (const auto& item : parsed["entries"])
            if (item["path"] == path) return item;
        throw std::runtime_error("not listed: " + path);
    }
    [[nodiscard]] std::vector<test::SeenRequest> archive_requests() const {
        std::vector<test::SeenRequest> seen;
        for (const auto& request : server.requests())
            if (request.target == "/file") seen.push_back(request);
        return seen;
    }
    [[nodiscard]] std::size_t archive_bytes_sent() const {
        std::size_t sent = 0;
        for (const auto& request : archive_requests()) sent += request.body_bytes_sent;
        return sent;
    }
    // Whether some part of the archive was asked for by range (the quick road was taken).
    [[nodiscard]] bool fetched_ranges() const {
        const auto seen = archive_requests();
        return std::any_of(seen.begin(), seen.end(),
                           [](const auto& request) { return !request.range.empty(); });
    }
    // The list served instead of the published one, announced by the manifest as `announced`.
    void serve_list(const std::string& bytes, const std::string& announced_sha256) {
        server.serve("/files.json", bytes);
        manifest.client.mac->files = FileListRef{server.url("/files.json"), announced_sha256,
                                                 static_cast<std::uint64_t>(bytes.size())};
    }
    // The archive on the host with one byte of a listed entry's data flipped.
    void damage_entry_on_host(const std::string& path) {
        std::string damaged = zip;
        const Json data = entry(path)["data"];
        const std::size_t at =
            data["offset"].get<std::size_t>() + data["length"].get<std::size_t>() / 2;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        server.set_body(damaged);
        served_zip = damaged;
    }
    // Whether the whole archive was downloaded (the road that does not choose).
    [[nodiscard]] bool fetched_whole() const {
        for (const auto& request : archive_requests())
            if (request.range.empty() && request.status == 200) return true;
        return false;
    }

    // The list moved to a host of its own, whose answers a test scripts: it serves `bytes`, the
    // manifest announcing `announced` (the published list unless given).
    FaultServer& list_on_own_host(const std::string& bytes,
                                  const std::optional<std::string>& announced = std::nullopt) {
        list_host = std::make_unique<FaultServer>(bytes);
        const std::string& named = announced.value_or(list);
        manifest.client.mac->files = FileListRef{list_host->url(), sha256_hex(named),
                                                 static_cast<std::uint64_t>(named.size())};
        return *list_host;
    }

    std::string served_zip = zip;  // what the host answers for the archive
    std::unique_ptr<FaultServer> list_host;
};

// Ways a published list goes bad on its host while the archive stays as published.
struct BadList {
    std::string name;
    std::function<void(Release&)> arrange;
    bool reads = false;  // the announced bytes and a list: an update takes the quick road with it
};

std::vector<BadList> bad_lists() {
    return {
        {"the list has its announced size but another digest",
         [](Release& release) {
             std::string bytes = release.list;
             bytes[bytes.find("\"mode\":493")] = ' ';
             release.serve_list(bytes, sha256_hex(release.list));
         }},
        {"the list's bytes are the announced ones but do not read as a list",
         [](Release& release) {
             const std::string bytes = "{\"format\":1,\"entries\":";
             release.serve_list(bytes, sha256_hex(bytes));
         }},
        {"the list reads but misstates the size of a file it lists",
         [](Release& release) {
             Json lying = Json::parse(release.list);
             for (auto& item : lying["entries"]) {
                 if (item["path"] != kRes + "3-change.bin") continue;
                 item["size"] = item["size"].get<std::uint64_t>() + 1;
             }
             lying["unpackedBytes"] = lying["unpackedBytes"].get<std::uint64_t>() + 1;
             const std::string bytes = lying.dump();
             release.serve_list(bytes, sha256_hex(bytes));
         },
         true},
    };
}

test::ZipExtras first_extras() {
    test::ZipExtras extras;
    extras.links.emplace("Torva.app/Contents/Current", "Resources/1-version.txt");
    return extras;
}
test::ZipExtras second_extras() {
    test::ZipExtras extras;
    extras.links.emplace("Torva.app/Contents/Current", "Resources/2-keep.bin");
    extras.programs.insert(kRes + "7-tool.sh");
    return extras;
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
    const std::string said = run_game(folder);
    return line["ok"]["installedBuildId"].get<std::string>() + " says " + said;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename());
    return names;
}

VerifyReport verified(const AppContext& context) {
    auto report = verify_install(context);
    if (!report.ok()) throw std::runtime_error(report.error().display());
    if (!report.value()) throw std::runtime_error("the build cannot be verified");
    return *report.value();
}

class IncrementalUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        first =
            std::make_unique<Release>(work.path(), first_files(), first_extras(), "0.3.1", "first");
        second = std::make_unique<Release>(work.path(), second_files(), second_extras(), "0.4.0",
                                           "second");
    }

    void install_first(TestApp& app) {
        auto state = download_and_install(app.context, first->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        ASSERT_TRUE(fs::exists(app.app_data() / "installed-files.json"));
    }

    // The second build is in place, whole, runs, and verifies against the list kept for it.
    void expect_second_installed(TestApp& app) {
        expect_second_in_place(app);
        const VerifyReport report = verified(app.context);
        EXPECT_EQ(report.damaged + report.missing, 0U) << report.paths.front();
        EXPECT_EQ(report.checked, second_files().size());
        EXPECT_EQ(report.extra, std::vector<std::string>{}) << "nothing of the first build stays";
    }

    // The second build's files are in place, whole, and the record names it.
    void expect_second_in_place(TestApp& app) {
        EXPECT_EQ(recorded_build(app.home.path()), "second says second\n");
        const fs::path folder = app.versions() / "0.4.0";
        EXPECT_EQ(run_game(folder), "second\n");
        for (const auto& [path, content] : second_files())
            EXPECT_EQ(read_file(folder / path), content) << path;
        EXPECT_FALSE(fs::exists(folder / (kRes + "4-gone.bin")));
        EXPECT_EQ(fs::read_symlink(folder / "Torva.app/Contents/Current"), "Resources/2-keep.bin");
        struct stat tool {};
        ASSERT_EQ(::stat((folder / (kRes + "7-tool.sh")).c_str(), &tool), 0);
        EXPECT_EQ(tool.st_mode & 0777, 0755U);
    }

    test::TempDir work;
    test::ScopedEnv search_path{"PATH", test::path_with(TORVA_BIN_DIR)};
    std::unique_ptr<Release> first;
    std::unique_ptr<Release> second;
};

TEST_F(IncrementalUpdate, an_update_asks_the_host_only_for_the_changed_entries) {
    TestApp app;
    install_first(app);
    auto state = download_and_install(app.context, second->manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    const auto events = app.sink.events();
    expect_second_installed(app);
    EXPECT_FALSE(fs::exists(app.versions() / "0.3.1")) << "the old build's files are not shared";

    std::uint64_t changed = 0;
    for (const auto& path : kChanged)
        changed += second->entry(path)["data"]["length"].get<std::uint64_t>();
    const auto requests = second->archive_requests();
    ASSERT_EQ(requests.size(), 3U) << "one request per changed entry, each far from the next";
    for (const auto& request : requests) {
        EXPECT_EQ(request.status, 206);
        EXPECT_FALSE(request.range.empty());
    }
    EXPECT_EQ(requests[0].if_range, "");
    EXPECT_EQ(requests[1].if_range, "\"v1\"") << "later ranges are pinned to the first answer";
    EXPECT_EQ(second->archive_bytes_sent(), changed);

    // One download stream over just those bytes, then the kept files, then done.
    std::uint64_t download_total = 0;
    for (const auto& event : events)
        if (event.payload["phase"] == "download") download_total = event.payload["total"];
    EXPECT_EQ(download_total, changed);
    EXPECT_EQ(events.back().payload["phase"], "done");
}

// The first build is recorded and runs; the second build's list is the one kept.
TEST_F(IncrementalUpdate, the_whole_archive_is_fetched_whenever_the_quick_road_cannot_be_trusted) {
    struct Case {
        std::string name;
        std::function<void(TestApp&, Release&)> arrange;
    };
    const std::vector<Case> cases = {
        {"the host ignores ranges",
         [](TestApp&, Release& next) { next.server.script({{.ignore_range = true}}); }},
        {"the archive changes on the host between two ranges",
         [](TestApp&, Release& next) {
             next.server.script({{}, {.etag_before = "\"v2\""}});
         }},
        {"the host names no version of the archive",
         [](TestApp&, Release& next) { next.server.set_etag(""); }},
        {"no installed list is kept",
         [](TestApp& app, Release&) { fs::remove(app.app_data() / "installed-files.json"); }},
        {"the kept list is another build's",
         [](TestApp& app, Release&) {
             const fs::path kept = app.app_data() / "installed-files.json";
             std::string bytes = read_file(kept);
             bytes.replace(bytes.find("\"first\""), 7, "\"other\"");
             write_file(kept, bytes);
         }},
        {"more than half the archive changed",
         [](TestApp& app, Release&) {
             for (const auto& name : {"2-keep.bin", "5-keep.bin"})
                 write_file(app.versions() / "0.3.1" / (kRes + name), "tampered");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        install_first(app);
        c.arrange(app, *second);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        EXPECT_TRUE(second->fetched_whole());
        expect_second_installed(app);
    }
}

// A whole download of the build that stopped part-way is kept for a resume; an update that then
// gets the build by range has no use for it, and it must not stay on the player's disk.
TEST_F(IncrementalUpdate, an_update_by_range_leaves_no_kept_download_of_the_build) {
    TestApp app;
    install_first(app);
    // No kept list sends the first try down the whole road, and the host stops part-way.
    const fs::path kept_list = app.app_data() / "installed-files.json";
    const std::string list_bytes = read_file(kept_list);
    fs::remove(kept_list);
    const std::size_t cut = second->zip.size() / 2;
    second->server.script({{.cut_after = cut}, {.status = 404}});
    InstallOptions quick_retry;
    quick_retry.retry.unit = std::chrono::milliseconds(1);
    ASSERT_FALSE(download_and_install(app.context, second->manifest, "u", quick_retry).ok());
    const fs::path downloads = app.app_data() / "cache/downloads";
    ASSERT_EQ(read_file(downloads / "torva_0.4.0_mac.zip").size(), cut);
    ASSERT_TRUE(fs::exists(downloads / "resume.json"));

    write_file(kept_list, list_bytes);
    second->server.script({});
    const std::size_t before = second->archive_requests().size();
    auto state = download_and_install(app.context, second->manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    const auto requests = second->archive_requests();
    ASSERT_GT(requests.size(), before);
    for (std::size_t i = before; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].status, 206) << "the update took the range road";
    expect_second_installed(app);
    EXPECT_EQ(names_in(downloads), std::vector<std::string>{});
}

TEST_F(IncrementalUpdate, a_build_installed_without_a_list_updates_whole_and_then_keeps_one) {
    TestApp app;
    Manifest unlisted = first->manifest;
    unlisted.client.mac->files.reset();
    ASSERT_TRUE(download_and_install(app.context, unlisted, "u").ok());
    EXPECT_FALSE(fs::exists(app.app_data() / "installed-files.json"));
    auto report = verify_install(app.context);
    ASSERT_TRUE(report.ok());
    EXPECT_FALSE(report.value()) << "nothing to verify against";

    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
    EXPECT_TRUE(second->fetched_whole());
    expect_second_installed(app);
    EXPECT_TRUE(fs::exists(app.versions() / "0.3.1")) << "the whole road keeps other versions";
}

TEST_F(IncrementalUpdate, a_kept_file_changed_since_it_was_placed_is_fetched_again) {
    TestApp app;
    install_first(app);
    // Same size, other bytes: only the time of the change gives it away.
    const fs::path kept = app.versions() / "0.3.1" / (kRes + "7-tool.sh");
    write_file(kept, "echo TOOL\n");
    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
    EXPECT_FALSE(second->fetched_whole());
    expect_second_installed(app);
    const auto offset = second->entry(kRes + "7-tool.sh")["data"]["offset"].get<std::uint64_t>();
    const auto requests = second->archive_requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        return std::sscanf(request.range.c_str(), "bytes=%lu-%lu", &from, &to) == 2 &&
               from <= offset && offset <= to;
    }));
}

// A file renamed and moved into a new folder between the builds is placed from the installed one
// as an unchanged file is: none of its bytes are asked for, and a placement that links keeps the
// installed file's inode. Once its installed copy changed since it was placed, it is fetched.
TEST_F(IncrementalUpdate, a_renamed_file_is_placed_from_the_installed_build_unless_it_changed) {
    const std::string old_path = kRes + "5-keep.bin";
    const std::string new_path = "Torva.app/Contents/Moved/5-kept.bin";
    // A large file both builds have keeps the fetched files under half the archive, where an
    // update takes them by range, even with the renamed one among them.
    const std::string pad = random_bytes(6 * kBig, 60);
    Files before_files = first_files();
    before_files[kRes + "0-pad.bin"] = pad;
    Files files = second_files();
    files[kRes + "0-pad.bin"] = pad;
    files[new_path] = files.at(old_path);
    files.erase(old_path);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed since it was placed" : "as it was placed");
        first =
            std::make_unique<Release>(work.path(), before_files, first_extras(), "0.3.1", "first");
        const Release renamed(work.path(), files, second_extras(), "0.4.0", "second");
        TestApp app;
        install_first(app);
        const fs::path installed = app.versions() / "0.3.1" / old_path;
        if (changed) write_file(installed, random_bytes(kBig, 55));  // its size, other bytes
        struct stat before {};
        ASSERT_EQ(::stat(installed.c_str(), &before), 0);
        auto state = download_and_install(app.context, renamed.manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        EXPECT_FALSE(renamed.fetched_whole());
        EXPECT_EQ(recorded_build(app.home.path()), "second says second\n");
        const fs::path folder = app.versions() / "0.4.0";
        for (const auto& [path, content] : files)
            EXPECT_EQ(read_file(folder / path), content) << path;
        const VerifyReport report = verified(app.context);
        EXPECT_EQ(report.damaged + report.missing, 0U);
        EXPECT_EQ(report.checked, files.size());
        EXPECT_EQ(report.extra, std::vector<std::string>{});

        const auto offset = renamed.entry(new_path)["data"]["offset"].get<std::uint64_t>();
        const auto requests = renamed.archive_requests();
        const bool asked = std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            return std::sscanf(request.range.c_str(), "bytes=%lu-%lu", &from, &to) == 2 &&
                   from <= offset && offset <= to;
        });
        EXPECT_EQ(asked, changed);
        std::uint64_t changed_bytes = 0;
        for (const auto& path : kChanged)
            changed_bytes += renamed.entry(path)["data"]["length"].get<std::uint64_t>();
        if (changed) {
            EXPECT_GT(renamed.archive_bytes_sent(), changed_bytes);
            continue;
        }
        // The changed entries, and the headers between those that now lie side by side.
        EXPECT_LE(renamed.archive_bytes_sent(), changed_bytes + 4096);
        write_file(app.home.path() / "probe", "probe");
        fs::permissions(app.home.path() / "probe", fs::perms(0644));
        auto probe =
            place_file({app.home.path() / "probe", app.home.path() / "probe-placed", 0644});
        ASSERT_TRUE(probe.ok());
        struct stat placed {};
        ASSERT_EQ(::stat((folder / new_path).c_str(), &placed), 0);
        if (*probe == Placement::hard_link) {
            EXPECT_EQ(placed.st_ino, before.st_ino) << "linked to the installed file";
        }
    }
}

// Bytes or a list that the quick road cannot trust say nothing of the archive, whose digest the
// release signs: the update is installed from it in the same call, and a list is kept only when
// it describes what was installed.
TEST_F(IncrementalUpdate, damage_on_the_quick_road_sends_the_update_down_the_whole_archive) {
    struct Case {
        std::string name;
        std::function<void(Release&)> arrange;
        bool quick_road_taken;  // whether ranges were asked for before the damage showed
        bool list_kept;
    };
    std::vector<Case> cases = {
        {"every range answer has one byte flipped, the whole archive is intact",
         [](Release& next) { next.server.set_damaged_parts(true); }, true, true},
    };
    for (auto& bad : bad_lists()) cases.push_back({bad.name, bad.arrange, bad.reads, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        install_first(app);
        const std::size_t events_before = app.sink.events().size();
        c.arrange(*second);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        const auto all = app.sink.events();
        const std::vector<test::RecordedEvent> events(
            all.begin() + static_cast<std::ptrdiff_t>(events_before), all.end());
        EXPECT_EQ(second->fetched_ranges(), c.quick_road_taken);
        EXPECT_TRUE(second->fetched_whole());
        if (c.list_kept) {
            expect_second_installed(app);
        } else {
            expect_second_in_place(app);
            auto report = verify_install(app.context);
            ASSERT_TRUE(report.ok()) << report.error().display();
            EXPECT_FALSE(report.value()) << "no list that failed is kept";
        }
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
        EXPECT_EQ(names_in(app.app_data() / "cache/downloads"), std::vector<std::string>{});

        // One install to the page: a download that may start over for the whole archive, then
        // the archive's checks and one "done" at the end.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().payload["phase"], "done");
        std::size_t done = 0;
        std::uint64_t last_download_total = 0;
        for (const auto& event : events) {
            EXPECT_EQ(event.name, "install-progress");
            done += event.payload["phase"] == "done" ? 1 : 0;
            if (event.payload["phase"] == "download")
                last_download_total = event.payload["total"].get<std::uint64_t>();
        }
        EXPECT_EQ(done, 1U);
        EXPECT_EQ(last_download_total, second->zip.size());
    }
}

TEST_F(IncrementalUpdate, a_fresh_install_never_fails_because_of_its_list) {
    for (const auto& bad : bad_lists()) {
        SCOPED_TRACE(bad.name);
        SetUp();
        TestApp app;
        const std::string good_list = second->list;
        const FileListRef good_ref = *second->manifest.client.mac->files;
        bad.arrange(*second);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_TRUE(state.ok()) << state.error().display();
        expect_second_in_place(app);
        EXPECT_FALSE(fs::exists(app.app_data() / "installed-files.json"));
        auto report = verify_install(app.context);
        ASSERT_TRUE(report.ok()) << report.error().display();
        EXPECT_FALSE(report.value()) << "nothing to verify against";

        // Once the host serves the published list again, the next install fetches and keeps it.
        second->serve_list(good_list, good_ref.sha256);
        ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
        expect_second_installed(app);
    }
}

TEST_F(IncrementalUpdate, a_repair_with_a_list_that_cannot_be_trusted_takes_the_whole_archive) {
    for (const auto& bad : bad_lists()) {
        SCOPED_TRACE(bad.name);
        SetUp();
        TestApp app;
        install_first(app);
        const fs::path damaged = app.versions() / "0.3.1" / (kRes + "1-version.txt");
        write_file(damaged, "tampered\n");
        bad.arrange(*first);
        InstallOptions repair;
        repair.mode = InstallMode::repair;
        auto state = download_and_install(app.context, first->manifest, "u", repair);
        ASSERT_TRUE(state.ok()) << state.error().display();
        EXPECT_TRUE(first->fetched_whole());
        EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");
        for (const auto& [path, content] : first_files())
            EXPECT_EQ(read_file(app.versions() / "0.3.1" / path), content) << path;
    }
}

// The archive's own digest is the one check that fails an install as damaged, whichever road
// came first; the build installed before stays.
TEST_F(IncrementalUpdate, an_archive_that_is_not_the_signed_one_fails_with_the_integrity_kind) {
    struct Case {
        std::string name;
        bool installed_before;
        std::function<void(Release&)> arrange;
        bool quick_road_taken;
    };
    const std::vector<Case> cases = {
        {"an update whose ranges found the damage first", true,
         [](Release& next) { next.damage_entry_on_host(kRes + "3-change.bin"); }, true},
        {"an update whose list was found damaged first", true,
         [](Release& next) {
             bad_lists().front().arrange(next);
             next.damage_entry_on_host(kRes + "3-change.bin");
         },
         false},
        {"a fresh install whose list was found damaged first", false,
         [](Release& next) {
             bad_lists().front().arrange(next);
             next.damage_entry_on_host(kRes + "3-change.bin");
         },
         false},
        {"a fresh install", false,
         [](Release& next) { next.damage_entry_on_host(kRes + "3-change.bin"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        if (c.installed_before) install_first(app);
        c.arrange(*second);
        auto state = download_and_install(app.context, second->manifest, "u");
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().kind(), ErrorKind::integrity);
        EXPECT_EQ(state.error().display(), "integrity: expected sha256 " + sha256_hex(second->zip) +
                                               ", got " + sha256_hex(second->served_zip));
        EXPECT_EQ(second->fetched_ranges(), c.quick_road_taken);
        EXPECT_TRUE(second->fetched_whole());
        EXPECT_EQ(recorded_build(app.home.path()),
                  c.installed_before ? "first says first\n" : "null");
        EXPECT_FALSE(fs::exists(app.versions() / "0.4.0"));
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
        EXPECT_EQ(names_in(app.app_data() / "cache/downloads"), std::vector<std::string>{})
            << "an archive that is not the build is not kept";
        if (c.installed_before) {
            EXPECT_EQ(verified(app.context).damaged, 0U);
        }
    }
}

// Once the quick road found damage, the whole archive's own failures are what the install
// answers: a host that is gone, or down through every retry, fails with the http kind as it
// would on any install, and the build installed before stays.
TEST_F(IncrementalUpdate, after_damage_a_failing_host_fails_the_update_with_its_own_reason) {
    struct Case {
        std::string name;
        std::vector<test::Fault> whole_archive;
        std::string error_starts;
    };
    const std::vector<Case> cases = {
        {"the host no longer has the archive", {{.status = 404}}, "http: HTTP status client error"},
        {"the host stays down through every retry",
         {{.status = 503}, {.status = 503}},
         "http: HTTP status server error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        install_first(app);
        second->server.set_damaged_parts(true);
        // The first file request is the first range, whose damage sends the install to the
        // whole archive; the script answers every request for it.
        std::vector<test::Fault> script = {{}};
        script.insert(script.end(), c.whole_archive.begin(), c.whole_archive.end());
        second->server.script(script);
        InstallOptions options;
        options.retry.attempts = static_cast<int>(c.whole_archive.size());
        options.retry.unit = std::chrono::milliseconds(1);
        auto state = download_and_install(app.context, second->manifest, "u", options);
        ASSERT_FALSE(state.ok());
        EXPECT_TRUE(state.error().display().starts_with(c.error_starts)) << state.error().display();
        EXPECT_EQ(second->archive_requests().size(), script.size());
        EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
        EXPECT_EQ(verified(app.context).damaged, 0U);
    }
}

// A disk with room for the changed files but not for the whole archive: the damage the quick
// road finds sends the update to the whole archive, which fails for want of room, with the io
// kind and the reason any install would give, and the build installed before stays.
TEST_F(IncrementalUpdate, after_damage_a_disk_without_room_for_the_archive_fails_with_the_io_kind) {
    if (!test::can_mount_tmpfs())
        GTEST_SKIP() << "cannot mount a private tmpfs here (unshare -m needs mount rights)";
    second->server.set_damaged_parts(true);
    std::uint64_t changed = 0;
    for (const auto& path : kChanged) changed += second->entry(path)["size"].get<std::uint64_t>();
    // Left free after the first install: the changed files and the margin fit, the archive and
    // the margin do not.
    const std::uint64_t free_bytes =
        (changed + kFreeSpaceMargin + second->zip.size() + kFreeSpaceMargin) / 2;
    ASSERT_LT(changed + kFreeSpaceMargin, free_bytes);
    ASSERT_LT(free_bytes, second->zip.size() + kFreeSpaceMargin);
    const test::TempDir home;
    const std::string script =
        "mount -t tmpfs -o size=24m tmpfs \"$HOME\" && \"$0\" download_and_install \"$1\" "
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
    EXPECT_TRUE(second->fetched_ranges()) << "the quick road came first";
    EXPECT_FALSE(second->fetched_whole()) << "nothing is downloaded that cannot be kept";
}

// A pause is the player's, on either road: it is answered as a pause, never taken for damage or
// for a reason to try the other road.
TEST_F(IncrementalUpdate, a_pause_after_the_quick_road_found_damage_is_a_pause) {
    TestApp app;
    install_first(app);
    second->server.set_damaged_parts(true);
    second->server.script({{}, {.cut_after = 1000, .hold_at_cut = true}});
    CancelSignal signal;
    InstallOptions options;
    options.cancel = &signal;
    auto running = std::async(std::launch::async, [&] {
        return download_and_install(app.context, second->manifest, "u", options);
    });
    ASSERT_TRUE(second->server.wait_until_held());
    signal.raise();
    auto state = running.get();
    second->server.release();
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().is_cancellation()) << state.error().display();
    EXPECT_EQ(second->archive_requests().size(), 2U) << "nothing asked for after the pause";
    EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");

    // With the host mended, carrying on finishes the update.
    signal.clear();
    second->server.script({});
    second->server.set_damaged_parts(false);
    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u", options).ok());
    expect_second_installed(app);
}

// A kill where the new build goes into place, where its list is kept and where the record is
// written, and one while fetching: a build always runs, and running again finishes the update.
TEST_F(IncrementalUpdate, a_kill_at_any_point_leaves_a_build_that_runs_and_a_rerun_finishes) {
    if (run_process({"strace", "-V"}).exit_status != 0) GTEST_SKIP() << "strace is not installed";
    const std::vector<std::vector<std::string>> ways = {
        {"-e", "inject=rename:signal=KILL:when=1"},
        {"-e", "inject=rename:signal=KILL:when=2"},
        {"-e", "inject=rename:signal=KILL:when=3"},
        {},  // killed while the host holds the second range
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.empty() ? "while fetching" : way[1]);
        SetUp();
        TestApp app;
        install_first(app);
        std::vector<std::string> argv = {"strace",    "-f", "-qq",         "-o",
                                         "/dev/null", "-e", "trace=rename"};
        argv.insert(argv.end(), way.begin(), way.end());
        if (way.empty()) {
            argv.clear();
            second->server.script({{}, {.cut_after = 1000, .hold_at_cut = true}});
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
        EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
    }
}

TEST_F(IncrementalUpdate, verify_counts_damage_and_a_repair_fetches_exactly_the_damaged_files) {
    TestApp app;
    install_first(app);
    const fs::path folder = app.versions() / "0.3.1";
    EXPECT_EQ(verified(app.context).checked, first_files().size());

    std::string changed = read_file(folder / (kRes + "3-change.bin"));
    changed[kBig / 2] = static_cast<char>(changed[kBig / 2] ^ 1);
    write_file(folder / (kRes + "3-change.bin"), changed);
    fs::remove(folder / (kRes + "1-version.txt"));
    fs::resize_file(folder / (kRes + "4-gone.bin"), 10);
    fs::remove(folder / "Torva.app/Contents/Current");
    fs::create_symlink("Resources/5-keep.bin", folder / "Torva.app/Contents/Current");

    const VerifyReport report = verified(app.context);
    EXPECT_EQ(report.checked, first_files().size());
    EXPECT_EQ(report.damaged, 3U);
    EXPECT_EQ(report.missing, 1U);
    EXPECT_EQ(report.paths,
              (std::vector<std::string>{"Torva.app/Contents/Current", kRes + "1-version.txt",
                                        kRes + "3-change.bin", kRes + "4-gone.bin"}));
    bool saw_verify = false;
    for (const auto& event : app.sink.events())
        saw_verify = saw_verify || event.payload["phase"] == "verify";
    EXPECT_TRUE(saw_verify);

    const std::size_t before = first->archive_bytes_sent();
    InstallOptions repair;
    repair.mode = InstallMode::repair;
    auto state = download_and_install(app.context, first->manifest, "u", repair);
    ASSERT_TRUE(state.ok()) << state.error().display();
    std::uint64_t damaged_bytes = 0;
    for (const auto& name : {"1-version.txt", "3-change.bin", "4-gone.bin"})
        damaged_bytes += first->entry(kRes + name)["data"]["length"].get<std::uint64_t>();
    // Damaged entries next to each other are asked for as one: their headers come along.
    const std::size_t sent = first->archive_bytes_sent() - before;
    EXPECT_GE(sent, damaged_bytes);
    EXPECT_LE(sent, damaged_bytes + 4096);
    const VerifyReport after = verified(app.context);
    EXPECT_EQ(after.damaged + after.missing, 0U);
    EXPECT_EQ(after.extra, std::vector<std::string>{});
    EXPECT_EQ(run_game(folder), "first\n");
}

TEST_F(IncrementalUpdate, verify_needs_an_install_and_uninstall_forgets_the_list) {
    TestApp app;
    auto nothing = verify_install(app.context);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().display(), "install: not installed");
    install_first(app);
    ASSERT_TRUE(uninstall_game(app.context).ok());
    EXPECT_FALSE(fs::exists(app.app_data() / "installed-files.json"));
}

// The list is downloaded as the archive is: a pause ends the install at once, even on a link
// too busy to stall, and the lock goes with it; nothing of the update is left half-done.
TEST_F(IncrementalUpdate,
       a_pause_while_the_list_trickles_in_is_answered_at_once_and_frees_the_lock) {
    TestApp app;
    install_first(app);
    // Whitespace after the list keeps it a list; at 2 KiB/s its 400 KiB would take minutes.
    const std::string long_list = second->list + std::string(std::size_t{400} << 10, ' ');
    FaultServer& list_host = second->list_on_own_host(long_list, long_list);
    list_host.script({{.trickle_bytes = 200, .trickle_every = std::chrono::milliseconds(100)}});
    Backend backend(Settings::from_build(), app.sink, app.opener);
    std::promise<Answer> installed;
    const Json args = Json::parse(test::install_args(second->manifest));
    ASSERT_EQ(backend.dispatch("download_and_install", args,
                               [&](Answer a) { installed.set_value(std::move(a)); }),
              DispatchOutcome::task_started);
    ASSERT_TRUE(list_host.wait_until_sent(0, 400)) << "the install never read the list";
    std::optional<Answer> cancelled;
    EXPECT_EQ(backend.dispatch("cancel_install", Json::object(),
                               [&](Answer a) { cancelled = std::move(a); }),
              DispatchOutcome::answered);
    ASSERT_TRUE(cancelled.has_value());
    auto answer = installed.get_future();
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_EQ(answer.get().error(), "install: cancelled");
    EXPECT_TRUE(second->archive_requests().empty()) << "nothing of the archive was asked for";
    EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");
    EXPECT_EQ(verified(app.context).checked, first_files().size()) << "the kept list stays";

    // The lock went with the paused install: the next one takes it, and with the list served
    // at full speed the update goes by range.
    list_host.script({});
    std::promise<Answer> again;
    backend.dispatch("download_and_install", args,
                     [&](Answer a) { again.set_value(std::move(a)); });
    auto next = again.get_future().get();
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(second->fetched_ranges());
    EXPECT_FALSE(second->fetched_whole());
    expect_second_installed(app);
}

// The list's host is tried as the archive's is; a list that cannot be had in the end only closes
// the quick road, and the first build's list, which does not describe the second, is not kept.
TEST_F(IncrementalUpdate,
       the_list_is_retried_as_the_archive_is_and_without_it_the_archive_installs) {
    struct Case {
        std::string name;
        std::vector<test::Fault> list_script;
        std::size_t list_requests;
        bool quick_road;
    };
    const test::Fault stall{.cut_after = 100, .hold_at_cut = true};
    const std::vector<Case> cases = {
        {"one 503 is tried again and the list is used", {{.status = 503}}, 2, true},
        {"one stall is given up and tried again", {stall}, 2, true},
        {"a host down through every retry", {{.status = 503}, {.status = 503}}, 2, false},
        {"a host that stalls on every try", {stall, stall}, 2, false},
        {"a host that refuses the list", {{.status = 404}}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestApp app;
        install_first(app);
        FaultServer& list_host = second->list_on_own_host(second->list);
        list_host.script(c.list_script);
        InstallOptions options;
        options.retry.attempts = 2;
        options.retry.unit = std::chrono::milliseconds(1);
        options.limits.stall_time = std::chrono::seconds(1);
        auto state = download_and_install(app.context, second->manifest, "u", options);
        ASSERT_TRUE(state.ok()) << state.error().display();
        EXPECT_EQ(list_host.requests().size(), c.list_requests);
        EXPECT_EQ(second->fetched_ranges(), c.quick_road);
        EXPECT_EQ(second->fetched_whole(), !c.quick_road);
        if (c.quick_road) {
            expect_second_installed(app);
        } else {
            expect_second_in_place(app);
            auto report = verify_install(app.context);
            ASSERT_TRUE(report.ok()) << report.error().display();
            EXPECT_FALSE(report.value()) << "the first build's list stayed beside the second";
        }
        list_host.release();
    }
}

// Bytes past the announced size are damage: the download stops there, is not tried again, and
// the whole archive is taken.
TEST_F(IncrementalUpdate, a_list_longer_than_announced_is_cut_off_and_the_archive_installs) {
    TestApp app;
    install_first(app);
    // Sent at about 100 KiB/s, its 16 MiB would take minutes and fill any socket buffer.
    const std::string longer = second->list + std::string(std::size_t{16} << 20, ' ');
    FaultServer& list_host = second->list_on_own_host(longer);
    list_host.script({{.trickle_bytes = 1024, .trickle_every = std::chrono::milliseconds(10)}});
    auto state = download_and_install(app.context, second->manifest, "u");
    ASSERT_TRUE(state.ok()) << state.error().display();
    ASSERT_EQ(list_host.requests().size(), 1U) << "damage is not tried again";
    ASSERT_TRUE(list_host.wait_until_closed(0));
    EXPECT_LT(list_host.body_bytes_sent(), std::size_t{1} << 20) << "the list was read on";
    EXPECT_TRUE(second->fetched_whole());
    EXPECT_FALSE(second->fetched_ranges());
    expect_second_in_place(app);
}

// The kept list describes the build on disk: a repair that cannot have the list reinstalls the
// whole archive and keeps the build's list, stamped for the files it placed, so verifying still
// answers and the next repair fetches only what is damaged.
TEST_F(IncrementalUpdate, a_repair_without_the_list_keeps_the_installed_builds_list) {
    TestApp app;
    install_first(app);
    const fs::path folder = app.versions() / "0.3.1";
    write_file(folder / (kRes + "1-version.txt"), "tampered\n");
    FaultServer& list_host = first->list_on_own_host(first->list);
    list_host.script({{.status = 503}, {.status = 503}});
    InstallOptions repair;
    repair.mode = InstallMode::repair;
    repair.retry.attempts = 2;
    repair.retry.unit = std::chrono::milliseconds(1);
    auto state = download_and_install(app.context, first->manifest, "u", repair);
    ASSERT_TRUE(state.ok()) << state.error().display();
    EXPECT_EQ(list_host.requests().size(), 2U);
    EXPECT_TRUE(first->fetched_whole());
    EXPECT_EQ(run_game(folder), "first\n");
    const VerifyReport report = verified(app.context);
    EXPECT_EQ(report.checked, first_files().size());
    EXPECT_EQ(report.damaged + report.missing, 0U) << report.paths.front();
    // Stamped for the files the whole archive placed, so an update would trust them.
    const auto kept = read_installed_files(app.context, "first");
    ASSERT_TRUE(kept.has_value());
    for (const auto& [path, content] : first_files())
        EXPECT_EQ(kept->stamps.at(path), stamp_of(folder / path)) << path;

    // With the list's host back, the next repair fetches just the one missing file.
    list_host.script({});
    fs::remove(folder / (kRes + "3-change.bin"));
    const std::size_t before = first->archive_requests().size();
    ASSERT_TRUE(download_and_install(app.context, first->manifest, "u", repair).ok());
    const auto requests = first->archive_requests();
    ASSERT_EQ(requests.size(), before + 1) << "one range for the one missing file";
    EXPECT_EQ(requests.back().status, 206);
    const VerifyReport repaired = verified(app.context);
    EXPECT_EQ(repaired.damaged + repaired.missing, 0U);

    ASSERT_TRUE(download_and_install(app.context, second->manifest, "u").ok());
    EXPECT_TRUE(second->fetched_ranges()) << "the update used the list kept for the first build";
    expect_second_installed(app);
}

// The ranges are fetched as the archive is: a pause ends the install at once, even on a link too
// busy to stall.
TEST_F(IncrementalUpdate, a_pause_while_a_range_trickles_in_is_answered_at_once) {
    TestApp app;
    install_first(app);
    second->list_on_own_host(second->list);  // the archive's host numbers only the ranges
    // The second range, of hundreds of KiB, would take minutes (the first is a few bytes).
    second->server.script(
        {{}, {.trickle_bytes = 200, .trickle_every = std::chrono::milliseconds(100)}});
    CancelSignal signal;
    InstallOptions options;
    options.cancel = &signal;
    auto running = std::async(std::launch::async, [&] {
        return download_and_install(app.context, second->manifest, "u", options);
    });
    ASSERT_TRUE(second->server.wait_until_sent(1, 400)) << "the update never read the range";
    signal.raise();
    ASSERT_EQ(running.wait_for(kAnswerBound), std::future_status::ready);
    auto state = running.get();
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().is_cancellation()) << state.error().display();
    EXPECT_EQ(second->archive_requests().size(), 2U) << "nothing asked for after the pause";
    EXPECT_EQ(recorded_build(app.home.path()), "first says first\n");
    EXPECT_TRUE(names_in(app.versions() / ".staging").empty());
}

// A range that stalls or meets a busy host is asked for again, as the archive would be, and the
// update still goes by range.
TEST_F(IncrementalUpdate, a_range_is_retried_as_the_archive_is) {
    const std::vector<std::pair<std::string, test::Fault>> cases = {
        {"a 503", {.status = 503, .retry_after = "1"}},
        {"a stall, given up after the stall limit", {.cut_after = 100, .hold_at_cut = true}},
    };
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        SetUp();
        TestApp app;
        install_first(app);
        second->list_on_own_host(second->list);
        // The second range is large enough to stall part-way (the first is a few bytes).
        second->server.script({{}, fault});
        InstallOptions options;
        options.retry.unit = std::chrono::milliseconds(1);
        options.limits.stall_time = std::chrono::seconds(1);
        auto state = download_and_install(app.context, second->manifest, "u", options);
        ASSERT_TRUE(state.ok()) << state.error().display();
        const auto requests = second->archive_requests();
        ASSERT_EQ(requests.size(), 4U) << "three ranges, the second asked for twice";
        EXPECT_EQ(requests[1].range, requests[2].range);
        EXPECT_EQ(requests[2].status, 206);
        EXPECT_FALSE(second->fetched_whole());
        expect_second_installed(app);
        second->server.release();
    }
}

}  // namespace
}  // namespace torva
