// Downloads on a real, unreliable network: resuming kept bytes, retrying what may pass later,
// and starting over whenever the server cannot continue what we have.
#include <gtest/gtest.h>

#include "install/download_and_install.hpp"
#include "support/fake_program.hpp"
#include "support/fault_server.hpp"
#include "support/game_builds.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultServer;
using test::game_manifest;
using test::sha256_hex;
using test::TestApp;
using test::write_file;

// A repeatable pattern in which bytes taken from a wrong offset change the digest. The i / 7 term
// breaks up the 256-byte period that i * 131 alone would have: byte 0 is 0, while byte 256 is 36.
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return body;
}

class ResumeRetry : public ::testing::Test {
  protected:
    // Shrinks the unit of the retry waits to milliseconds, so tests with several attempts stay
    // quick.
    ResumeRetry() { options.retry.unit = std::chrono::milliseconds(5); }

    Outcome<InstallState> install(const Manifest& manifest) {
        return download_and_install(app.context, manifest, "u", options);
    }
    // Describes the served body truthfully; tests that need a false promise change the copy they
    // get.
    Manifest manifest() const { return game_manifest(server.url(), sha256_hex(body), body.size()); }
    // The cache names an archive by project, version and platform, so this path holds for version
    // 0.3.1 and another version has its own file.
    [[nodiscard]] fs::path archive() const {
        return app.app_data() / "cache/downloads/torva_0.3.1_mac.zip";
    }
    // Keeps the order in which the events were sent, which the tests on progress and retry
    // messages depend on.
    std::vector<Json> download_events() {
        std::vector<Json> out;
        for (const auto& e : app.sink.events())
            if (e.payload["phase"] == "download") out.push_back(e.payload);
        return out;
    }
    // Leaves bytes and their record in the cache as a killed download of `manifest` would.
    void keep(const Manifest& m, const std::string& bytes, const std::string& etag = "\"v1\"") {
        write_file(archive(), bytes);
        const PlatformBuild& b = *m.client.mac;
        // The address, digest and size come from the manifest because the record has to describe
        // the very build being installed; a partial recorded for another build is removed instead
        // of continued.
        write_file(app.app_data() / "cache/downloads/resume.json",
                   dump_json(Json{{"archive", "torva_0.3.1_mac.zip"},
                                  {"downloadUrl", b.download_url},
                                  {"sha256", b.sha256},
                                  {"sizeBytes", b.size_bytes},
                                  {"etag", etag},
                                  {"lastModified", nullptr}}));
    }

    // Stands in for the macOS unpacking tool and just succeeds. The body is patterned bytes and no
    // real zip, so these tests can end in a finished install without unpacking anything.
    test::FakeProgram ditto{"ditto", "exit 0"};
    // Has to be declared before the server, which is initialised from it: members are built in the
    // order of their declaration.
    std::string body = body_of(300000);
    FaultServer server{body};
    TestApp app;
    InstallOptions options;
};

TEST_F(ResumeRetry, a_download_cut_short_goes_on_from_the_last_byte_received) {
    // Scripts the first request alone; the one after it is served normally.
    server.script({{.cut_after = 100000}});
    ASSERT_TRUE(install(manifest()).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].range, "");
    // Offsets count from zero, so after 100000 bytes the next one wanted is number 100000.
    EXPECT_EQ(requests[1].range, "bytes=100000-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    EXPECT_EQ(requests[1].status, 206);
    // 100000 bytes from the first answer and 200000 from the second: nothing was sent twice.
    EXPECT_EQ(server.body_bytes_sent(), body.size());
}

// Kept bytes continue only where the server vouches they are of the same file.
TEST_F(ResumeRetry, kept_bytes_continue_or_start_over_as_the_server_allows) {
    struct Case {
        const char* name = "";
        const char* kept_etag = "";
        const char* if_range = "";  // what the request carried
        Fault fault{};
        int status = 0;
        std::size_t bytes_sent = 0;
    };
    // Each row keeps 120000 of 300000 bytes, so a continued download costs 180000 and a fresh one
    // the full 300000. The server's own ETag is "v1"; a different one in If-Range makes it answer
    // 200 with the whole file instead of 206.
    const Case cases[] = {
        {"the same file: only the rest", "\"v1\"", "\"v1\"", {}, 206, 180000},
        {"Range ignored: all again", "\"v1\"", "\"v1\"", {.ignore_range = true}, 200, 300000},
        {"a changed ETag: all again", "\"v0\"", "\"v0\"", {}, 200, 300000},
        // A weak ETag cannot vouch for bytes; the digest still checks the whole.
        {"a weak ETag is not sent: the rest", "W/\"v1\"", "", {}, 206, 180000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An app and a server per row keep one row's cache and byte count out of the next. For
        // that reason the record is written out here, as keep() writes into the fixture's app.
        TestApp fresh;
        FaultServer s(body);
        s.script({c.fault});
        Manifest m = game_manifest(s.url(), sha256_hex(body), body.size());
        write_file(fresh.app_data() / "cache/downloads/torva_0.3.1_mac.zip",
                   body.substr(0, 120000));
        write_file(fresh.app_data() / "cache/downloads/resume.json",
                   dump_json(Json{{"archive", "torva_0.3.1_mac.zip"},
                                  {"downloadUrl", s.url()},
                                  {"sha256", sha256_hex(body)},
                                  {"sizeBytes", body.size()},
                                  {"etag", c.kept_etag},
                                  {"lastModified", nullptr}}));
        auto result = download_and_install(fresh.context, m, "u", options);
        ASSERT_TRUE(result.ok()) << result.error().display();
        auto requests = s.requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].range, "bytes=120000-");
        // Empty for the weak ETag although the range was still asked for: the request goes out
        // without the condition, and the digest has to catch a changed file.
        EXPECT_EQ(requests[0].if_range, c.if_range);
        EXPECT_EQ(requests[0].status, c.status);
        EXPECT_EQ(s.body_bytes_sent(), c.bytes_sent);
    }
}

TEST_F(ResumeRetry, kept_bytes_are_reported_first_and_hashed_with_the_rest) {
    keep(manifest(), body.substr(0, 120000));
    auto result = install(manifest());
    ASSERT_TRUE(result.ok()) << result.error().display();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].range, "bytes=120000-");
    EXPECT_EQ(server.body_bytes_sent(), 180000U);
    auto events = download_events();
    ASSERT_GE(events.size(), 3U);
    // Progress starts at zero before the answer arrives, and jumps to the kept amount once the
    // server has agreed to continue.
    EXPECT_EQ(events[0]["bytes"], 0);
    EXPECT_EQ(events[1]["bytes"], 120000);  // the first after the head: what was kept
    EXPECT_EQ(events[1]["total"], 300000);
    EXPECT_EQ(events.back()["bytes"], 300000);
    // Neither the archive nor its record outlives a finished install, so a later one has nothing
    // stale to resume.
    EXPECT_FALSE(fs::exists(archive()));
    EXPECT_FALSE(fs::exists(app.app_data() / "cache/downloads/resume.json"));
}

TEST_F(ResumeRetry, kept_bytes_that_do_not_verify_are_discarded_and_fetched_once_more_from_zero) {
    // The right length and a matching record but wrong contents: the server continues with 206,
    // and the damage shows only when the whole is hashed. The second request then carries no
    // range, since resuming again would keep the bad bytes.
    keep(manifest(), std::string(120000, 'x'));
    auto result = install(manifest());
    ASSERT_TRUE(result.ok()) << result.error().display();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].status, 206);
    EXPECT_EQ(requests[1].range, "");
    EXPECT_EQ(requests[1].status, 200);
}

TEST_F(ResumeRetry, kept_bytes_the_server_cannot_continue_are_dropped_and_the_whole_file_asked) {
    // The manifest promises one byte more than the server has: asking past its end is a 416.
    Manifest promised = manifest();
    // With 300000 bytes kept and 300001 promised, one byte seems to be missing. The range then
    // starts at 300000, just past the last byte at 299999, and the server cannot satisfy it. The
    // full file is still accepted afterwards because its digest is right.
    promised.client.mac->size_bytes = body.size() + 1;
    keep(promised, body);
    auto result = install(promised);
    ASSERT_TRUE(result.ok()) << result.error().display();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].status, 416);
    EXPECT_EQ(requests[1].range, "");
}

TEST_F(ResumeRetry, a_kept_whole_archive_is_verified_without_asking_the_server) {
    // The kept size equals the promised one, so there is no rest to ask for; a range from the end
    // would just bring a 416.
    keep(manifest(), body);
    ASSERT_TRUE(install(manifest()).ok());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResumeRetry, a_mismatch_after_a_download_from_zero_is_the_integrity_error_and_not_retried) {
    Manifest wrong = manifest();
    // Well formed, so it passes as a digest but does not match the body.
    wrong.client.mac->sha256 = std::string(64, '0');
    auto result = install(wrong);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(),
              "integrity: expected sha256 " + std::string(64, '0') + ", got " + sha256_hex(body));
    // A mismatch after kept bytes earns one fresh download, but here the bytes already came from
    // zero and the same file would arrive again.
    EXPECT_EQ(server.requests().size(), 1U);
    // The archive has to go as well, or the next install would find it in the cache.
    EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(ResumeRetry, a_kept_partial_of_another_build_is_removed) {
    // The archive name, address, digest and size all differ from the build installed below, while
    // the record itself is consistent with the older one.
    Manifest older = game_manifest(server.url("/older"), sha256_hex("o"), 5000, "0.3.0");
    write_file(app.app_data() / "cache/downloads/torva_0.3.0_mac.zip", "older bytes");
    write_file(app.app_data() / "cache/downloads/resume.json",
               dump_json(Json{{"archive", "torva_0.3.0_mac.zip"},
                              {"downloadUrl", server.url("/older")},
                              {"sha256", sha256_hex("o")},
                              {"sizeBytes", 5000},
                              {"etag", "\"v0\""},
                              {"lastModified", nullptr}}));
    ASSERT_TRUE(install(manifest()).ok());
    EXPECT_EQ(server.requests().at(0).range, "");
    EXPECT_FALSE(fs::exists(app.app_data() / "cache/downloads/torva_0.3.0_mac.zip"));
}

// Which failures are tried again: five attempts in all, the answer after the last being that
// attempt's error.
TEST_F(ResumeRetry, transient_failures_are_retried_and_others_are_not) {
    struct Case {
        const char* name;
        // One fault per request, in order; once they are used up the server answers normally. Two
        // faults therefore mean success on the third request.
        std::vector<Fault> script;
        bool succeeds;
        std::size_t requests;
        // Only the start of the message, because the rest contains the server's address, which
        // differs between runs.
        const char* error_prefix;
    };
    const Fault busy{.status = 503, .retry_after = "1"};
    // The second row uses five different statuses, so the 408 in its error proves that the last
    // answer is reported and not the first. A 404 or 403 ends after one request, as asking again
    // would not change it.
    const Case cases[] = {
        {"503 twice", {busy, busy}, true, 3, ""},
        {"429, 500, 502, 504, 408",
         {{.status = 429}, {.status = 500}, {.status = 502}, {.status = 504}, {.status = 408}},
         false,
         5,
         "http: HTTP status client error (408"},
        {"503 five times",
         {busy, busy, busy, busy, busy},
         false,
         5,
         "http: HTTP status server error (503 Service Unavailable) for url ("},
        {"a reset connection", {{.reset = true}}, true, 2, ""},
        {"a body cut short", {{.cut_after = 5}, {.cut_after = 50000}}, true, 3, ""},
        {"a stalled body", {{.cut_after = 1000, .hold_at_cut = true}}, true, 2, ""},
        {"404", {{.status = 404}}, false, 1, "http: HTTP status client error (404"},
        {"403", {{.status = 403}}, false, 1, "http: HTTP status client error (403"},
    };
    // For the stalled row, where the connection stays open without sending: the download has to
    // give up by itself before it can try again.
    options.limits.stall_time = std::chrono::seconds(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp fresh;
        FaultServer s(body);
        s.script(c.script);
        auto result = download_and_install(
            fresh.context, game_manifest(s.url(), sha256_hex(body), body.size()), "u", options);
        EXPECT_EQ(result.ok(), c.succeeds);
        if (!result.ok()) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the message begins with the prefix.
            EXPECT_EQ(result.error().display().rfind(c.error_prefix, 0), 0U)
                << result.error().display();
        }
        EXPECT_EQ(s.requests().size(), c.requests);
        s.release();
    }
}

TEST_F(ResumeRetry, retries_stay_in_the_download_phase_and_say_which_attempt_runs) {
    // The first attempt fails with a 503, the second is cut after 1000 bytes and the third
    // completes, which gives two retry messages, numbered 2 and 3 of 5.
    server.script({{.status = 503}, {.cut_after = 1000}});
    ASSERT_TRUE(install(manifest()).ok());
    std::vector<std::string> messages;
    for (const auto& e : download_events())
        if (!e["message"].is_null()) messages.push_back(e["message"]);
    EXPECT_EQ(messages, (std::vector<std::string>{"다시 시도 중 (2/5)", "다시 시도 중 (3/5)"}));
    // Failed attempts must not show up as a phase of their own: a listener sees the download go
    // on, and no error phase for something that was retried with success.
    for (const auto& e : app.sink.events()) {
        const std::string phase = e.payload["phase"];
        EXPECT_TRUE(phase == "download" || phase == "verify" || phase == "extract" ||
                    phase == "done");
    }
}

}  // namespace
}  // namespace torva
