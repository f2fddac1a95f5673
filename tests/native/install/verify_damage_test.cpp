// What verifying an installed build finds when its folder holds something other than the list
// says (a changed mode, an unlisted entry, a link, a FIFO), and that neither verify nor repair
// follows a link out of the build or waits on a special file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "commands/backend.hpp"
#include "core/cancel_signal.hpp"
#include "install/download_and_install.hpp"
#include "install/installed/verify_install.hpp"
#include "io/unique_fd.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::sha256_hex;
using test::TestApp;
using test::write_file;

// A check or a repair of this build ends in well under a second; the bound is ten seconds and
// only guards against one that waits on a FIFO for a writer that never comes.
constexpr auto kAnswerBound = std::chrono::seconds(10);

const std::string kContents = "Torva.app/Contents/";
const std::string kRes = kContents + "Resources/";
const std::string kProgram = kContents + "MacOS/Torva";

using Files = std::map<std::string, std::string>;

Files build_files() {
    return {{kProgram, "#!/bin/sh\ncat \"$(dirname \"$0\")/../Resources/1-version.txt\"\n"},
            {kRes + "1-version.txt", "first\n"},
            {kRes + "2-data.bin", test::random_bytes(std::size_t{96} << 10, 2)},
            {kRes + "3-data.bin", test::random_bytes(std::size_t{64} << 10, 3)},
            {kRes + "levels/01.pak", test::random_bytes(std::size_t{32} << 10, 4)}};
}

// The build and its file list on one host, and the manifest that offers both.
struct Release : test::ListedBuild {
    Release(const fs::path& work, const Files& files, const std::string& version,
            const std::string& id)
        : ListedBuild(work, files, extras(), version, id) {}

    static test::ZipExtras extras() {
        test::ZipExtras made;
        made.links.emplace(kContents + "Current", "Resources/1-version.txt");
        return made;
    }

    // The listed paths that start with `prefix`, in list order.
    [[nodiscard]] std::vector<std::string> listed_under(const std::string& prefix) const {
        std::vector<std::string> paths;
        const Json parsed = Json::parse(list);
        for (const auto& item : parsed["entries"]) {
            const auto path = item["path"].get<std::string>();
            if (path.rfind(prefix, 0) == 0) paths.push_back(path);
        }
        return paths;
    }
};

// A FIFO that nobody writes to: opening it for reading the ordinary way never returns.
void make_fifo(const fs::path& at) {
    fs::remove(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
}

// Ends a wait on the FIFO, if something is waiting, so a hanging test can still finish.
void release_fifo(const fs::path& at) {
    UniqueFd writer(::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

// Runs `work` on a thread of its own and answers what it answered, or nothing when it did not
// answer within the hang guard; a FIFO it may be stuck on is released so the thread can end.
template <class Work>
auto guarded(Work work, const std::optional<fs::path>& fifo = std::nullopt)
    -> std::optional<decltype(work())> {
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(kAnswerBound) == std::future_status::ready) return answer.get();
    while (fifo && answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        release_fifo(*fifo);
    return std::nullopt;
}

VerifyReport verified(TestApp& app, const std::optional<fs::path>& fifo = std::nullopt) {
    auto answer = guarded([&app] { return verify_install(app.context); }, fifo);
    if (!answer) throw std::runtime_error("verify_install did not answer");
    if (!answer->ok()) throw std::runtime_error(answer->error().display());
    if (!answer->value()) throw std::runtime_error("the build cannot be verified");
    return *answer->value();
}

// Copies a tree with its modes and times, as a player's backup would keep them.
void copy_tree(const fs::path& from, const fs::path& to) {
    auto copied = run_process({"cp", "-a", from.string(), to.string()});
    ASSERT_EQ(copied.exit_status, 0) << copied.err;
}

class VerifyDamage : public ::testing::Test {
  protected:
    void SetUp() override {
        release = std::make_unique<Release>(work.path(), build_files(), "0.3.1", "first");
    }

    fs::path install(TestApp& app) {
        auto state = download_and_install(app.context, release->manifest, "u");
        if (!state.ok()) throw std::runtime_error(state.error().display());
        return app.versions() / "0.3.1";
    }

    test::TempDir work;
    test::ScopedEnv search_path{"PATH", test::path_with(TORVA_BIN_DIR)};
    std::unique_ptr<Release> release;
};

TEST_F(VerifyDamage, each_kind_of_damage_is_found_and_unlisted_entries_are_named_as_extra) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder, const fs::path& outside)> damage;
        std::size_t damaged;
        std::size_t missing;
        std::vector<std::string> paths;
        std::vector<std::string> extra;
        std::optional<std::string> fifo{};
    };
    const std::vector<std::string> resources = release->listed_under(kContents + "Resources");
    ASSERT_EQ(resources.front(), kContents + "Resources") << "the folder is listed";
    const std::vector<Case> cases = {
        {"a program without its execute bit",
         [](const fs::path& folder, const fs::path&) {
             fs::permissions(folder / kProgram, fs::perms(0644));
         },
         1,
         0,
         {kProgram},
         {}},
        {"files and a folder the list does not name",
         [](const fs::path& folder, const fs::path&) {
             write_file(folder / (kRes + "notes.txt"), "mine");
             write_file(folder / "Torva.app/mods/a/b.txt", "mod");
         },
         0,
         0,
         {},
         {kRes + "notes.txt", "Torva.app/mods"}},
        {"a listed folder replaced by a link to an outside copy",
         [](const fs::path& folder, const fs::path& outside) {
             const fs::path listed = folder / "Torva.app/Contents/Resources";
             copy_tree(listed, outside);
             fs::remove_all(listed);
             fs::create_symlink(outside, listed);
         },
         resources.size(),
         0,
         resources,
         {}},
        {"a FIFO in place of a file",
         [](const fs::path& folder, const fs::path&) {
             make_fifo(folder / (kRes + "1-version.txt"));
         },
         1,
         0,
         {kRes + "1-version.txt"},
         {},
         kRes + "1-version.txt"},
        {"a file replaced by a link to an outside copy",
         [](const fs::path& folder, const fs::path& outside) {
             const fs::path listed = folder / (kRes + "2-data.bin");
             fs::copy_file(listed, outside);
             fs::remove(listed);
             fs::create_symlink(outside, listed);
         },
         1,
         0,
         {kRes + "2-data.bin"},
         {}},
        {"a folder in place of a file, with files of its own",
         [](const fs::path& folder, const fs::path&) {
             const fs::path listed = folder / (kRes + "3-data.bin");
             fs::remove(listed);
             write_file(listed / "inside.bin", "x");
         },
         1,
         0,
         {kRes + "3-data.bin"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        const fs::path folder = install(app);
        const fs::path outside = work / ("outside-" + std::to_string(&c - cases.data()));
        c.damage(folder, outside);
        std::optional<fs::path> fifo;
        if (c.fifo) fifo = folder / *c.fifo;
        const VerifyReport report = verified(app, fifo);
        EXPECT_EQ(report.checked, build_files().size());
        EXPECT_EQ(report.damaged, c.damaged);
        EXPECT_EQ(report.missing, c.missing);
        EXPECT_EQ(report.paths, c.paths);
        EXPECT_EQ(report.extra, c.extra);
    }
}

TEST_F(VerifyDamage, an_intact_build_has_nothing_damaged_missing_or_extra) {
    TestApp app;
    install(app);
    const VerifyReport report = verified(app);
    EXPECT_EQ(report.checked, build_files().size());
    EXPECT_EQ(report.damaged + report.missing, 0U) << report.paths.front();
    EXPECT_TRUE(report.extra.empty()) << report.extra.front();
    EXPECT_EQ(encode_verify_report(report)["extra"], Json::array());
}

// The outside copy has the same bytes, modes and times as the build's folder had: a repair or an
// update that trusted names would hash it through the link or take it as unchanged and link it in.
TEST_F(VerifyDamage,
       repair_and_update_replace_a_linked_folder_with_real_files_and_never_touch_the_outside_copy) {
    const Files next_files = [] {
        Files files = build_files();
        files[kRes + "1-version.txt"] = "second\n";
        return files;
    }();
    const Release next(work.path(), next_files, "0.4.0", "second");
    struct Case {
        std::string name;
        const Release& release;
        InstallMode mode;
        const Files& files;
    };
    const Files first_files = build_files();
    const std::vector<Case> cases = {{"a repair", *release, InstallMode::repair, first_files},
                                     {"an update", next, InstallMode::update, next_files}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        const fs::path folder = install(app);
        const fs::path listed = folder / "Torva.app/Contents/Resources";
        const fs::path outside = work / ("outside-" + std::to_string(&c - cases.data()));
        copy_tree(listed, outside);
        fs::remove_all(listed);
        fs::create_symlink(outside, listed);

        UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_TRUE(watch.valid());
        // Listed first: walking the copy opens its folders, which must not count.
        std::vector<fs::path> folders{outside};
        for (const auto& entry : fs::recursive_directory_iterator(outside))
            if (entry.is_directory()) folders.push_back(entry.path());
        for (const auto& watched : folders)
            ASSERT_GE(::inotify_add_watch(watch.get(), watched.c_str(), IN_OPEN), 0) << watched;

        InstallOptions options;
        options.mode = c.mode;
        auto state = download_and_install(app.context, c.release.manifest, "u", options);
        ASSERT_TRUE(state.ok()) << state.error().display();

        // Events are queued as the opens happen, so every open of the copy is in by now.
        std::array<char, 4096> events{};
        EXPECT_EQ(::read(watch.get(), events.data(), events.size()), -1)
            << "something below the outside copy was opened";
        EXPECT_EQ(errno, EAGAIN);

        const fs::path installed = fs::path(state.value().install_path);
        struct stat info {};
        ASSERT_EQ(::lstat((installed / kRes).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        for (const auto& [path, content] : c.files) {
            EXPECT_EQ(read_file(installed / path), content) << path;
            if (path.rfind(kRes, 0) != 0) continue;
            const fs::path copy = outside / fs::path(path).lexically_relative(kRes);
            ASSERT_EQ(::lstat(copy.c_str(), &info), 0) << copy;
            EXPECT_EQ(info.st_nlink, 1U) << copy;
            EXPECT_EQ(read_file(copy), first_files.at(path)) << copy;
        }
        const VerifyReport after = verified(app);
        EXPECT_EQ(after.damaged + after.missing, 0U) << after.paths.front();
    }
}

TEST_F(VerifyDamage,
       a_fifo_in_place_of_a_file_neither_hangs_verify_nor_repair_and_repair_replaces_it) {
    TestApp app;
    const fs::path folder = install(app);
    const fs::path fifo = folder / (kRes + "1-version.txt");
    make_fifo(fifo);
    EXPECT_EQ(verified(app, fifo).paths, std::vector<std::string>{kRes + "1-version.txt"});

    InstallOptions repair;
    repair.mode = InstallMode::repair;
    auto state = guarded(
        [&] { return download_and_install(app.context, release->manifest, "u", repair); }, fifo);
    ASSERT_TRUE(state.has_value()) << "the repair did not answer";
    ASSERT_TRUE(state->ok()) << state->error().display();
    const fs::path placed = fs::path(state->value().install_path) / (kRes + "1-version.txt");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(placed)));
    EXPECT_EQ(read_file(placed), "first\n");
    // The install lock went with the repair: a check runs and finds the build whole.
    const VerifyReport after = verified(app);
    EXPECT_EQ(after.damaged + after.missing, 0U) << after.paths.front();
}

// Big enough that hashing it takes far longer than the hang guard (holes read as zeros, fast, but
// the digest still costs a second or more per gigabyte), so only a heard pause ends it in time.
constexpr std::uint64_t kHuge = std::uint64_t{32} << 30;

// Lists one more file of kHuge bytes in `list`, as a build of that size would.
void add_huge_entry(Json& list, const std::string& path) {
    list["entries"].push_back(Json{{"path", path},
                                   {"type", "file"},
                                   {"mode", 0644},
                                   {"size", kHuge},
                                   {"sha256", std::string(64, '0')},
                                   {"data", {{"offset", 0}, {"length", 0}, {"method", 8}}}});
    list["unpackedBytes"] = list["unpackedBytes"].get<std::uint64_t>() + kHuge;
}

// A sparse file of kHuge bytes in the installed build, and in the list kept with it.
void place_huge_file(TestApp& app, const fs::path& folder, const std::string& path) {
    UniqueFd out(::open((folder / path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(::ftruncate(out.get(), static_cast<off_t>(kHuge)), 0);
    const fs::path kept_path = app.app_data() / "installed-files.json";
    Json kept = Json::parse(read_file(kept_path));
    add_huge_entry(kept["list"], path);
    write_file(kept_path, kept.dump());
}

// The bytes a check of the build with the huge file has hashed; the install's own verify events
// count the archive's digest as one step and are not of it.
std::uint64_t verify_bytes(const test::RecordedEvent& event) {
    if (event.name != "install-progress" || event.payload["phase"] != "verify") return 0;
    if (event.payload["total"].get<std::uint64_t>() < kHuge) return 0;
    return event.payload["bytes"].get<std::uint64_t>();
}

TEST_F(VerifyDamage,
       a_pause_while_a_large_file_is_hashed_answers_as_a_pause_and_the_next_check_runs) {
    TestApp app;
    const fs::path folder = install(app);
    const std::string huge = kRes + "huge.bin";
    place_huge_file(app, folder, huge);
    const std::string kept_before = read_file(app.app_data() / "installed-files.json");
    const std::string record_before = read_file(app.record());

    CancelSignal pause;
    const VerifyOptions options{&pause, &pause};
    auto answer =
        std::async(std::launch::async, [&] { return verify_install(app.context, options); });
    ASSERT_TRUE(app.sink.wait_for_event([](const test::RecordedEvent& event) {
        return verify_bytes(event) > 0;
    })) << "hashing never started";
    pause.raise();
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
        << "the pause was not heard";
    const auto paused = answer.get();
    ASSERT_FALSE(paused.ok()) << "the check ran to its end";
    EXPECT_EQ(paused.error().display(), "install: cancelled");
    std::uint64_t counted = 0;
    for (const auto& event : app.sink.events()) counted = std::max(counted, verify_bytes(event));
    EXPECT_LT(counted, kHuge);
    EXPECT_EQ(read_file(app.app_data() / "installed-files.json"), kept_before);
    EXPECT_EQ(read_file(app.record()), record_before);

    // The next check forgets the pause once it holds the lock, and runs to its end.
    fs::resize_file(folder / huge, 1);
    auto again = guarded([&] { return verify_install(app.context, options); });
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->ok()) << again->error().display();
    ASSERT_TRUE(again->value().has_value());
    EXPECT_EQ(again->value()->paths, std::vector<std::string>{huge});
    EXPECT_FALSE(pause.raised());
}

TEST_F(VerifyDamage,
       a_pause_while_a_repair_hashes_a_large_file_answers_as_a_pause_and_stages_nothing) {
    TestApp app;
    const fs::path folder = install(app);
    const std::string huge = kRes + "huge.bin";
    place_huge_file(app, folder, huge);
    // The build publishes the same huge file, so the repair must hash it to reuse it.
    Json published = Json::parse(release->list);
    add_huge_entry(published, huge);
    const std::string list = published.dump();
    release->server.serve("/files.json", list);
    Manifest manifest = release->manifest;
    manifest.client.mac->files =
        FileListRef{release->server.url("/files.json"), sha256_hex(list), list.size()};
    const std::string record_before = read_file(app.record());

    CancelSignal pause;
    InstallOptions repair;
    repair.mode = InstallMode::repair;
    repair.cancel = &pause;
    repair.forget_earlier_pause = &pause;
    auto answer = std::async(std::launch::async, [&] {
        return download_and_install(app.context, manifest, "u", repair);
    });
    ASSERT_TRUE(app.sink.wait_for_event([](const test::RecordedEvent& event) {
        return verify_bytes(event) > 0;
    })) << "hashing never started";
    pause.raise();
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
        << "the pause was not heard";
    const auto paused = answer.get();
    ASSERT_FALSE(paused.ok()) << "the repair ran to its end";
    EXPECT_EQ(paused.error().display(), "install: cancelled");
    EXPECT_EQ(read_file(app.record()), record_before);
    EXPECT_EQ(read_file(folder / (kRes + "1-version.txt")), "first\n");
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(app.versions() / ".staging", ignored) ||
                !fs::exists(app.versions() / ".staging"));
    EXPECT_EQ(release->server.requests().back().target, "/files.json")
        << "nothing of the archive was asked for";
}

// As the page does it: cancel_install is answered on the caller's thread while the check holds a
// worker of the pool, and the check's call rejects as a paused install's does.
TEST_F(VerifyDamage, the_cancel_command_pauses_a_check_running_on_a_worker) {
    TestApp app;
    const fs::path folder = install(app);
    place_huge_file(app, folder, kRes + "huge.bin");
    std::promise<Answer> checked;  // outlives the backend, whose worker settles it
    Backend backend(Settings::from_build(), app.sink, app.opener);
    EXPECT_EQ(backend.dispatch("verify_install", Json::object(),
                               [&](Answer a) { checked.set_value(std::move(a)); }),
              DispatchOutcome::task_started);
    ASSERT_TRUE(app.sink.wait_for_event([](const test::RecordedEvent& event) {
        return verify_bytes(event) > 0;
    })) << "hashing never started";
    std::optional<Answer> cancelled;
    EXPECT_EQ(backend.dispatch("cancel_install", Json::object(),
                               [&](Answer a) { cancelled = std::move(a); }),
              DispatchOutcome::answered);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->value(), Json(nullptr));
    auto answer = checked.get_future();
    ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
        << "the pause was not heard";
    const Answer got = answer.get();
    ASSERT_FALSE(got.ok()) << "the check ran to its end";
    EXPECT_EQ(got.error(), "install: cancelled");
}

}  // namespace
}  // namespace torva
