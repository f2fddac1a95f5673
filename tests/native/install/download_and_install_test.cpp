/*
 * These tests run download_and_install from manifest to result, mostly against a loopback HTTP
 * server, and check three things: the returned state or error, the progress events the app's sink
 * recorded, and the files left on disk. A typical test registers a body with the server, describes
 * it in a manifest and then reads the outcome through the TestApp. Where the bundle itself matters
 * the body is a real zip; where only the transfer matters, a fake ditto that exits 0 lets
 * arbitrary bytes count as an archive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "install/download_and_install.hpp"
#include "install/sha256.hpp"
#include "support/fake_program.hpp"
#include "support/loopback_server.hpp"
#include "support/subprocess.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::RecordedEvent;
using test::StreamedResponse;
using test::TestApp;
using test::Transport;

std::string sha256_of(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A real zip of a small Torva.app, made with the zip tool.
std::string make_game_zip(const test::TempDir& work) {
    test::write_file(work / "game/Torva.app/Contents/MacOS/Torva", "#!/bin/sh\nexit 0\n");
    // Zipping from inside the game folder makes Torva.app the top-level entry, matching the bundle
    // name in manifest_for. The output goes one level up so that the archive does not pick itself
    // up.
    auto zipped = test::run_process(
        {"sh", "-c", "cd '" + (work / "game").string() + "' && zip -qry ../game.zip ."});
    // An ASSERT cannot be used here because it returns void from the enclosing function, so a
    // failed zip is reported and the read below still runs.
    EXPECT_EQ(zipped.exit_status, 0) << zipped.err;
    return test::read_file(work / "game.zip");
}

// Digest and size are taken as given, never checked against a body, so a test can pass wrong ones
// on purpose. The version also goes into the build id, which keeps two manifests with different
// versions distinct.
Manifest manifest_for(const std::string& url, const std::string& sha256, std::uint64_t size,
                      const std::string& version = "0.3.1") {
    Manifest m;
    m.project = "torva";
    m.channel = "dev";
    m.latest_version = version;
    m.build_id = "b-" + version;
    m.client.mac = PlatformBuild{url, sha256, size, "Torva.app"};
    m.server = ServerInfo{"Seoul", "127.0.0.1", 7777};
    return m;
}

// Payloads are compared whole, so an event without text must still carry a "message" key holding
// null; leaving the key out would not compare equal.
Json event(const char* phase, std::uint64_t bytes, std::uint64_t total, Json message = nullptr) {
    return Json{
        {"phase", phase}, {"bytes", bytes}, {"total", total}, {"message", std::move(message)}};
}

std::vector<Json> payloads(TestApp& app) {
    std::vector<Json> out;
    for (const RecordedEvent& e : app.sink.events()) {
        EXPECT_EQ(e.name, "install-progress");
        out.push_back(e.payload);
    }
    return out;
}

// Holds a stream after each chunk until the app has reported every byte sent so far; gives up,
// setting `unreported`, only when the wait runs into its hang guard.
std::function<void(std::size_t)> hold_until_reported(
    TestApp& app, std::shared_ptr<std::atomic<bool>> unreported) {
    // The app is captured by reference and must outlive the server that calls this. The test is
    // for at least `sent` bytes, so a report that covers more also releases the stream, and the
    // phase is checked first because later phases count bytes on their own scale of 0 to 1.
    return [&app, unreported = std::move(unreported)](std::size_t sent) {
        const bool reported = app.sink.wait_for_event([sent](const RecordedEvent& e) {
            return e.payload.at("phase") == "download" && e.payload.at("bytes") >= sent;
        });
        if (!reported) *unreported = true;
    };
}

class Install : public ::testing::Test {
  protected:
    Settings tls_settings(const LoopbackServer& server) {
        Settings settings = Settings::from_build();
        // The server's own CA file has to be in the settings for the client to accept its
        // certificate.
        settings.ca_file = server.ca_file().string();
        return settings;
    }
    test::TempDir work;
    test::ScopedEnv path{"PATH", test::path_with(TORVA_BIN_DIR)};
};

TEST_F(Install, installs_a_real_build_over_tls_and_sends_the_seven_events_in_order) {
    const std::string zip = make_game_zip(work);
    LoopbackServer server(Transport::tls);
    server.stream("/torva.zip",
                  StreamedResponse{.chunks = {zip}, .framing = test::Framing::content_length});
    TestApp app(tls_settings(server));
    // The manifest overstates the size by 100 bytes so that the two sources of the total can be
    // told apart: the first event shows the manifest's figure, the last download event the
    // announced length.
    auto manifest = manifest_for(server.url("/torva.zip"), sha256_of(zip), zip.size() + 100);

    auto state = download_and_install(app.context, manifest, "https://r/manifest/torva-dev.json");
    ASSERT_TRUE(state.ok()) << state.error().display();

    auto events = payloads(app);
    // Seven is the minimum: the opening event, the final download event and the five that follow.
    // Large bodies may add download events in between, so the checks below count from the end, and
    // this assertion keeps that arithmetic in range.
    ASSERT_GE(events.size(), 7U);
    EXPECT_EQ(events.front(), event("download", 0, zip.size() + 100));
    EXPECT_EQ(events[events.size() - 6],
              event("download", zip.size(), zip.size()));  // announced length wins
    const std::vector<Json> tail(events.end() - 5, events.end());
    EXPECT_EQ(tail,
              (std::vector<Json>{
                  event("verify", 0, 1, "sha256 검증"), event("verify", 1, 1, "sha256 OK"),
                  event("extract", 0, 1, "압축 해제 중"), event("extract", 1, 1, "압축 해제 완료"),
                  event("done", 1, 1, "설치 완료")}));

    const fs::path folder = app.versions() / "0.3.1";
    EXPECT_EQ(state->install_path, folder);
    EXPECT_TRUE(fs::exists(folder / "Torva.app/Contents/MacOS/Torva"));
    EXPECT_FALSE(fs::exists(app.app_data() / "cache/downloads/torva_0.3.1_mac.zip"));
    // Comparing parsed JSON ties the record on disk to the returned state without depending on key
    // order or whitespace.
    EXPECT_EQ(Json::parse(test::read_file(app.record())), encode_install_state(*state));
    EXPECT_EQ(state->manifest_url, "https://r/manifest/torva-dev.json");
    EXPECT_GE(*state->last_checked, state->installed_at);
    EXPECT_FALSE(state->last_error.has_value());
}

TEST_F(Install, without_an_announced_length_totals_come_from_the_manifest_and_are_not_clamped) {
    test::FakeProgram ditto("ditto", "exit 0");
    TestApp app;  // outlives the server, whose stream waits on the app's events
    LoopbackServer server;
    // Unequal sizes make running totals of 10, 30 and 35, which cannot be confused with the sizes
    // of single chunks.
    const std::vector<std::string> chunks = {std::string(10, 'a'), std::string(20, 'b'),
                                             std::string(5, 'c')};
    // The next chunk leaves only once the client has reported the bytes before it, so each read
    // holds exactly one chunk however the machine schedules the two sides.
    auto unreported = std::make_shared<std::atomic<bool>>(false);
    server.stream(
        "/slow.zip",
        StreamedResponse{.chunks = chunks, .after_chunk = hold_until_reported(app, unreported)});
    // The declared size of 12 is below the 35 bytes sent, so progress passes its own total, as in
    // 30 of 12.
    auto manifest =
        manifest_for(server.url("/slow.zip"), sha256_of(chunks[0] + chunks[1] + chunks[2]), 12);

    ASSERT_TRUE(download_and_install(app.context, manifest, "u").ok());
    EXPECT_FALSE(*unreported) << "bytes that arrived were not reported until more came";
    auto events = payloads(app);
    ASSERT_GE(events.size(), 4U);
    const std::vector<Json> download(events.begin(), events.begin() + 4);
    EXPECT_EQ(download, (std::vector<Json>{event("download", 0, 12), event("download", 10, 12),
                                           event("download", 30, 12), event("download", 35, 12)}));
}

TEST_F(Install, an_error_status_fails_as_http_before_any_archive_exists) {
    LoopbackServer server;
    TestApp app;
    auto result =
        download_and_install(app.context, manifest_for(server.url("/missing.zip"), "00", 9), "u");
    ASSERT_FALSE(result.ok());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the message free.
    EXPECT_EQ(result.error().display().rfind("http: HTTP status client error (404", 0), 0U)
        << result.error().display();
    // The opening event goes out before the status is known, so even a failed request reports 0 of
    // 9.
    EXPECT_EQ(payloads(app), std::vector<Json>{event("download", 0, 9)});
    // is_empty throws on a missing path, so this also requires the downloads folder to exist by
    // the time the request fails.
    EXPECT_TRUE(fs::is_empty(app.app_data() / "cache/downloads"));
}

TEST_F(Install, compares_digests_without_regard_to_case_but_whole) {
    const std::string zip = make_game_zip(work);
    LoopbackServer server;
    server.stream("/t.zip", StreamedResponse{.chunks = {zip}});
    TestApp app;
    ASSERT_TRUE(download_and_install(
                    app.context, manifest_for(server.url("/t.zip"), upper(sha256_of(zip)), 1), "u")
                    .ok());
    const std::string before = test::read_file(app.record());

    // The digest is right except for a trailing space, so trimming or comparing only a prefix
    // would wrongly accept it. The error must quote it unchanged, space included.
    auto blank = sha256_of(zip) + " ";
    auto result = download_and_install(app.context,
                                       manifest_for(server.url("/t.zip"), blank, 1, "0.4.0"), "u");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(),
              "integrity: expected sha256 " + blank + ", got " + sha256_of(zip));
    EXPECT_FALSE(fs::exists(app.app_data() / "cache/downloads/torva_0.4.0_mac.zip"));
    EXPECT_FALSE(fs::exists(app.versions() / "0.4.0"));
    // A failed update must leave the record of the installed 0.3.1 byte for byte as it was.
    EXPECT_EQ(test::read_file(app.record()), before);
}

TEST_F(Install, a_new_version_installs_beside_the_old_one_through_a_redirect) {
    const std::string zip = make_game_zip(work);
    LoopbackServer server;
    server.stream("/t.zip", StreamedResponse{.chunks = {zip}});
    // The redirect target is a bare path, which the client has to resolve against the server's
    // address.
    server.server().Get("/latest", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/t.zip");
    });
    TestApp app;
    ASSERT_TRUE(download_and_install(app.context,
                                     manifest_for(server.url("/t.zip"), sha256_of(zip), 1, "0.3.1"),
                                     "u")
                    .ok());
    auto second = download_and_install(
        app.context, manifest_for(server.url("/latest"), sha256_of(zip), 1, "0.4.0"), "u");
    ASSERT_TRUE(second.ok()) << second.error().display();
    EXPECT_TRUE(fs::exists(app.versions() / "0.3.1/Torva.app"));
    EXPECT_TRUE(fs::exists(app.versions() / "0.4.0/Torva.app"));
    EXPECT_EQ(second->installed_version, "0.4.0");
}

TEST_F(Install, a_stalled_server_fails_as_http_and_keeps_the_partial_archive) {
    LoopbackServer server;
    // The response promises 1000 bytes, sends 100 and then goes silent with the connection open,
    // so only the stall limit can end the transfer.
    server.stream("/stall.zip", StreamedResponse{.chunks = {std::string(100, 'x')},
                                                 .framing = test::Framing::content_length,
                                                 .end = test::StreamEnd::stall,
                                                 .announced_length = 1000});
    TestApp app;
    InstallOptions options;
    options.limits.stall_time = std::chrono::seconds(2);
    // One attempt keeps the test to a single two-second stall.
    options.retry.attempts = 1;
    auto result = download_and_install(
        app.context, manifest_for(server.url("/stall.zip"), "00", 1000), "u", options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::http) << result.error().display();
    // The 100 bytes received stay on disk here, whereas a digest mismatch removes the archive.
    EXPECT_EQ(fs::file_size(app.app_data() / "cache/downloads/torva_0.3.1_mac.zip"), 100U);
    EXPECT_FALSE(fs::exists(app.record()));
}

TEST_F(Install, hands_a_fast_body_on_in_large_chunks) {
    test::FakeProgram ditto("ditto", "exit 0");
    const std::string body(8 << 20, 'z');
    LoopbackServer server;
    server.stream("/big.zip",
                  StreamedResponse{.chunks = {body}, .framing = test::Framing::content_length});
    TestApp app;
    ASSERT_TRUE(download_and_install(app.context,
                                     manifest_for(server.url("/big.zip"), sha256_of(body), 1), "u")
                    .ok());
    auto events = payloads(app);
    std::uint64_t last = 0;
    int downloads = 0;
    for (const auto& e : events) {
        // Other phases report 0 or 1 in "bytes", which would break the rising sequence checked
        // below.
        if (e["phase"] != "download") continue;
        EXPECT_GE(e["bytes"].get<std::uint64_t>(), last);
        last = e["bytes"].get<std::uint64_t>();
        ++downloads;
    }
    EXPECT_EQ(last, body.size());
    // 16 KiB reads one event each would be 512 events. Less than a full MiB is handed on only
    // after a tenth of a second or more without one, so 64 events would mean a transfer of
    // several seconds, against the moment it takes: the bound holds on a loaded machine too.
    EXPECT_LE(downloads, 64);
}

TEST_F(Install, refuses_an_unsafe_version_before_touching_the_disk) {
    for (const char* version : {"..", ".staging"}) {
        // A fresh app for each version keeps traces of the first from affecting the checks on the
        // second.
        TestApp app;
        auto result = download_and_install(
            app.context, manifest_for("http://127.0.0.1:1/x", "00", 1, version), "u");
        ASSERT_FALSE(result.ok()) << version;
        // An install error, not an http one, shows that the version is rejected before the
        // unreachable URL is tried; the empty event list confirms that the download phase never
        // began.
        EXPECT_EQ(result.error().kind(), ErrorKind::install) << version;
        EXPECT_TRUE(fs::is_empty(app.home.path())) << version;
        EXPECT_TRUE(app.sink.events().empty()) << version;
    }
}

}  // namespace
}  // namespace torva
