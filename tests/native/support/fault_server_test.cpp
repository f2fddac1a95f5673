/*
 * Checks over real loopback connections that FaultServer sends, records and breaks off answers as
 * its script says. A test scripts the server, runs fetch() against it and compares two views of
 * the same exchange: what libcurl collected in a Fetched, and what the server counted in
 * requests() and body_bytes_sent(). Single answers and cuts are parameter tables; script order,
 * changed files, resets, holds and trickles have tests of their own. Where a connection must be
 * caught midway, fetch() runs on a second thread and the test waits on the server's hooks before
 * it looks, releases or destroys.
 */
#include "support/fault_server.hpp"
#include "support/curl_handles.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace torva {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::FaultServer;
using test::SeenRequest;

// A safety net so a broken server fails a test instead of hanging the run; no test asserts how
// long anything takes.
constexpr long kTransferLimitMs = 30'000;
constexpr const char* kDate = "Wed, 21 Oct 2015 07:28:00 GMT";

// Bytes that differ from their neighbours, so a body taken from the wrong offset shows.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    // Neighbours differ by 131 or 132 modulo 251, so never by zero: bytes 0, 1 and 2 are 0, 131
    // and 11. Without the i / 256 term the sequence would repeat exactly every 251 bytes, and a
    // body shifted by that much could pass.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) % 251);
    return bytes;
}

// What one transfer left on the client side. It is filled in even when the transfer fails, so a
// test can check the bytes that arrived before a cut.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> headers;  // "name: value", the name lower-cased

    // Matches the whole line exactly. Names are stored in lower case but values keep the server's
    // spelling, so expected lines read like "etag: \"v1\"".
    [[nodiscard]] bool has_header(const std::string& line) const {
        return std::find(headers.begin(), headers.end(), line) != headers.end();
    }
    // The colon is part of the prefix, so a longer header name that merely begins with `name` does
    // not match.
    [[nodiscard]] bool has_header_named(const std::string& name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const std::string& line) { return line.starts_with(name + ":"); });
    }
};

// libcurl may deliver a body in several calls, hence the append. Returning anything other than the
// size it passed in would make it abort the transfer with a write error.
size_t take_body(char* data, size_t size, size_t count, void* user) {
    static_cast<Fetched*>(user)->body.append(data, size * count);
    return size * count;
}

// Called once for each header line, with the line ending included and no terminating NUL. The
// status line and the blank line that ends the head come through here too; the blank one is empty
// after trimming and is dropped.
size_t take_header(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The status line has no colon, so find() gives npos; the clamp then makes the whole line the
    // "name" and keeps the iterator below in range.
    std::size_t colon = std::min(line.find(':'), line.size());
    // Only the part before the colon is lowered. The unsigned char parameter keeps bytes above 127
    // from reaching tolower as negative values, which is undefined.
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!line.empty()) static_cast<Fetched*>(user)->headers.push_back(std::move(line));
    // Counts the bytes as received, not the trimmed line, because libcurl takes a different number
    // for a failure.
    return size * count;
}

using test::CurlPtr;
using test::make_list;
using test::SlistPtr;

// One transfer through libcurl, as the download pipeline's client makes them.
Fetched fetch(const std::string& url, const std::vector<std::string>& headers = {},
              bool head_only = false) {
    // Some tests run fetch() on a std::async thread, so the process-wide setup goes through
    // call_once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlPtr curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    Fetched fetched;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy from the environment must not step in
    // Keeps libcurl from using signals for its timeouts, which matters because transfers also run
    // off the main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTransferLimitMs);
    // NOBODY turns the request into a HEAD. Options are passed through varargs, so numeric ones
    // must really be of type long.
    curl_easy_setopt(h, CURLOPT_NOBODY, head_only ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &fetched);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &fetched);
    // libcurl does not copy the header list, so it has to stay alive until the transfer below has
    // returned.
    SlistPtr list = make_list(headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    // A failed transfer is returned as a code rather than thrown: the reset and cut tests expect
    // failures.
    fetched.code = curl_easy_perform(h);
    // Stays 0 when no response head arrived, which the reset test relies on.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
    return fetched;
}

// The value of `name` among request header lines, "" when absent.
std::string sent_value(const std::vector<std::string>& headers, const std::string& name) {
    // The match is case-sensitive and wants exactly one space after the colon. For "Range:
    // bytes=300-" and the name "Range" the value starts at offset 5 + 2, giving "bytes=300-"; an
    // "If-Range" line does not match, since the name must open the line.
    for (const auto& line : headers) {
        if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    }
    return "";
}

// --- One request, one answer --------------------------------------------------------------------

const std::string kBody = patterned(1000);

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default, as `path` and `head_only` have.
struct AnswerCase {
    std::string name;
    std::vector<std::string> request_headers;
    std::vector<Fault> faults;
    long status;
    std::string body;
    std::vector<std::string> answer_headers;  // among others
    // Differs from the body's length for error answers: the 503 row receives a text body but
    // expects 0 here.
    std::size_t file_bytes;                   // what the record counts as sent
    std::string path = "/file";
    bool head_only = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// Each case gets its own server, so request numbering starts at 0 and the record holds just that
// case's request.
class FaultServerAnswers : public ::testing::TestWithParam<AnswerCase> {
  protected:
    // No Last-Modified is sent until one is set, and the row whose If-Range carries a date needs
    // one to match.
    FaultServerAnswers() { server.set_last_modified(kDate); }

    FaultServer server{kBody};
};

TEST_P(FaultServerAnswers, answers_and_records_the_request_as_scripted) {
    const AnswerCase& c = GetParam();
    server.script(c.faults);

    Fetched fetched = fetch(server.url(c.path), c.request_headers, c.head_only);

    ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.body, c.body);
    for (const auto& line : c.answer_headers) EXPECT_TRUE(fetched.has_header(line)) << line;
    EXPECT_TRUE(fetched.has_header("connection: close"));
    std::vector<SeenRequest> seen = server.requests();
    // An assertion rather than an expectation, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, c.head_only ? "HEAD" : "GET");
    // The target is recorded with its query string, as the "/other?x=1" row shows.
    EXPECT_EQ(seen[0].target, c.path);
    EXPECT_EQ(seen[0].range, sent_value(c.request_headers, "Range"));
    EXPECT_EQ(seen[0].if_range, sent_value(c.request_headers, "If-Range"));
    EXPECT_EQ(seen[0].status, c.status);
    EXPECT_EQ(seen[0].body_bytes_sent, c.file_bytes);
    EXPECT_EQ(server.body_bytes_sent(), c.file_bytes);
}

// The server's ETag until set_etag() is called, which this fixture does not do.
const std::string kEtagLine = "etag: \"v1\"";
const std::string kDateLine = std::string("last-modified: ") + kDate;

// The file is 1000 bytes and range ends are inclusive: "300-" yields bytes 300 to 999, which is
// 700, and "10-19" yields 10. A start of 1000 is one past the last byte, hence 416, while the
// suffix form "-9" is answered as if no range had been sent. The last argument names each test
// after its row, so row names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FaultServer, FaultServerAnswers,
    ::testing::Values(
        AnswerCase{"whole_file_with_its_validators",
                   {},
                   {},
                   200,
                   kBody,
                   {kEtagLine, kDateLine, "accept-ranges: bytes", "content-length: 1000"},
                   1000},
        AnswerCase{"head_announces_the_file_without_sending_it",
                   {},
                   {},
                   200,
                   "",
                   {kEtagLine, "content-length: 1000"},
                   0,
                   "/file",
                   true},
        AnswerCase{"open_range_resumes_from_its_start",
                   {"Range: bytes=300-"},
                   {},
                   206,
                   kBody.substr(300),
                   {kEtagLine, "content-range: bytes 300-999/1000", "content-length: 700"},
                   700},
        AnswerCase{"range_resumes_when_if_range_matches_the_etag",
                   {"Range: bytes=999-", "If-Range: \"v1\""},
                   {},
                   206,
                   kBody.substr(999),
                   {"content-range: bytes 999-999/1000", "content-length: 1"},
                   1},
        AnswerCase{"range_resumes_when_if_range_matches_last_modified",
                   {"Range: bytes=300-", std::string("If-Range: ") + kDate},
                   {},
                   206,
                   kBody.substr(300),
                   {"content-range: bytes 300-999/1000"},
                   700},
        AnswerCase{"stale_if_range_gets_the_whole_file",
                   {"Range: bytes=300-", "If-Range: \"v0\""},
                   {},
                   200,
                   kBody,
                   {kEtagLine, "content-length: 1000"},
                   1000},
        AnswerCase{"range_at_the_end_is_not_satisfiable",
                   {"Range: bytes=1000-"},
                   {},
                   416,
                   "",
                   {"content-range: bytes */1000"},
                   0},
        AnswerCase{"a_closed_range_gets_just_that_part",
                   {"Range: bytes=10-19"},
                   {},
                   206,
                   kBody.substr(10, 10),
                   {"content-range: bytes 10-19/1000", "content-length: 10"},
                   10},
        AnswerCase{"other_range_forms_get_the_whole_file",
                   {"Range: bytes=-9"},
                   {},
                   200,
                   kBody,
                   {"content-length: 1000"},
                   1000},
        AnswerCase{"ignore_range_fault_sends_the_whole_file",
                   {"Range: bytes=300-"},
                   {Fault{.ignore_range = true}},
                   200,
                   kBody,
                   {kEtagLine, "content-length: 1000"},
                   1000},
        AnswerCase{"status_fault_answers_with_retry_after",
                   {"Range: bytes=300-"},
                   {Fault{.status = 503, .retry_after = "7"}},
                   503,
                   "503 Service Unavailable\n",
                   {"retry-after: 7"},
                   0},
        AnswerCase{"status_fault_without_retry_after",
                   {},
                   {Fault{.status = 429}},
                   429,
                   "429 Too Many Requests\n",
                   {},
                   0},
        AnswerCase{
            "unknown_path_is_not_found", {}, {}, 404, "404 Not Found\n", {}, 0, "/other?x=1"}),
    [](const auto& tested) { return tested.param.name; });

// --- The script across requests -----------------------------------------------------------------

TEST(FaultServerScript, applies_faults_to_file_requests_in_order_then_serves_normally) {
    FaultServer server(kBody);
    server.script({Fault{.status = 503, .retry_after = "1"}, Fault{.status = 429}});

    std::vector<long> answered;
    // "/other" sits between file requests to show that it uses up no fault: the 429 goes to the
    // second "/file", and the third is past the script's end.
    for (const char* path : {"/file", "/other", "/file", "/file"}) {
        answered.push_back(fetch(server.url(path)).status);
    }
    // A new script starts again at its own first fault, although three file requests were already
    // answered.
    server.script({Fault{.status = 500}});
    answered.push_back(fetch(server.url()).status);
    answered.push_back(fetch(server.url()).status);

    EXPECT_EQ(answered, (std::vector<long>{503, 404, 429, 200, 500, 200}));
    std::vector<int> recorded;
    for (const SeenRequest& seen : server.requests()) recorded.push_back(seen.status);
    EXPECT_EQ(recorded, (std::vector<int>{503, 404, 429, 200, 500, 200}));
    // Of the six answers just the two with status 200 carried the file; the error texts are not
    // counted.
    EXPECT_EQ(server.body_bytes_sent(), 2 * kBody.size());
}

TEST(FaultServerScript, new_release_turns_a_stale_resume_into_the_whole_new_file) {
    FaultServer server(kBody);
    // Also 1000 bytes long, so the length cannot tell the two files apart; the content does,
    // starting with 241 where kBody starts with 0.
    const std::string next = patterned(1500).substr(500);
    server.set_body(next);
    server.set_etag("\"v2\"");

    Fetched stale = fetch(server.url(), {"Range: bytes=300-", "If-Range: \"v1\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, next);
    EXPECT_TRUE(stale.has_header("etag: \"v2\""));

    // With the ETag withdrawn and no date ever set, the server has no validator left for If-Range
    // to match, so the range must be disregarded.
    server.set_etag("");
    Fetched unvalidated = fetch(server.url(), {"Range: bytes=300-", "If-Range: \"v2\""});
    EXPECT_EQ(unvalidated.status, 200) << "a validator no longer sent must not match";
    EXPECT_FALSE(unvalidated.has_header_named("etag"));
    EXPECT_FALSE(unvalidated.has_header_named("last-modified"));
}

TEST(FaultServerScript, damaged_parts_flip_one_byte_of_each_part_and_leave_the_whole_file) {
    FaultServer server(kBody);
    server.set_damaged_parts(true);
    // Covers an even length, a single byte and the file's end. The flipped index is length / 2: 50
    // of 100 (file byte 150), 0 of 1, and 1 of 2 (file byte 999).
    for (const auto& [first, last] : {std::pair{100, 199}, std::pair{0, 0}, std::pair{998, 999}}) {
        SCOPED_TRACE("bytes=" + std::to_string(first) + "-" + std::to_string(last));
        Fetched part = fetch(
            server.url(), {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(last)});
        ASSERT_EQ(part.status, 206);
        std::string expected = kBody.substr(first, last - first + 1);
        // Flipping the lowest bit changes a byte whatever its value, so the damaged part can never
        // equal the original.
        expected[expected.size() / 2] = static_cast<char>(expected[expected.size() / 2] ^ 0x01);
        EXPECT_EQ(part.body, expected);
    }
    EXPECT_EQ(fetch(server.url()).body, kBody);
    server.set_damaged_parts(false);
    EXPECT_EQ(fetch(server.url(), {"Range: bytes=100-199"}).body, kBody.substr(100, 100));
}

// --- Connections that end early -----------------------------------------------------------------

TEST(FaultServerConnection, reset_sends_nothing_and_the_next_request_is_served) {
    FaultServer server(kBody);
    server.script({Fault{.reset = true}});

    Fetched dropped = fetch(server.url());
    Fetched served = fetch(server.url());

    // An orderly close before any response byte would give CURLE_GOT_NOTHING instead, so this code
    // tells the two endings apart.
    EXPECT_EQ(dropped.code, CURLE_RECV_ERROR)
        << "a reset, not an orderly close: " << curl_easy_strerror(dropped.code);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(dropped.body, "");
    EXPECT_EQ(served.code, CURLE_OK) << curl_easy_strerror(served.code);
    EXPECT_EQ(served.body, kBody);
    std::vector<SeenRequest> seen = server.requests();
    // The dropped request is recorded as well, with status 0, and it used up the one scripted
    // fault.
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].status, 0);
    EXPECT_EQ(seen[0].body_bytes_sent, 0U);
    EXPECT_EQ(seen[1].status, 200);
}

// `sent` is the smaller of `cut` and what remains after `resume_from`: a cut of 5000 in a
// 1000-byte file sends 1000 and the transfer succeeds.
struct CutCase {
    std::string name;
    std::size_t size;
    std::size_t resume_from;  // sends an open range from here when non-zero
    std::size_t cut;
    CURLcode code;
    std::size_t sent;  // body bytes that reach the client
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultServerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(FaultServerCut, announces_the_full_length_and_sends_exactly_the_cut) {
    const CutCase& c = GetParam();
    const std::string body = patterned(c.size);
    FaultServer server(body);
    server.script({Fault{.cut_after = c.cut}});
    std::vector<std::string> headers;
    if (c.resume_from > 0) headers.push_back("Range: bytes=" + std::to_string(c.resume_from) + "-");

    Fetched fetched = fetch(server.url(), headers);

    EXPECT_EQ(fetched.code, c.code) << curl_easy_strerror(fetched.code);
    // The announced length ignores the cut: resuming at 300 of 1000 announces 700 though 50 bytes
    // follow. That gap is what makes libcurl report CURLE_PARTIAL_FILE.
    EXPECT_TRUE(fetched.has_header("content-length: " + std::to_string(c.size - c.resume_from)));
    EXPECT_EQ(fetched.body, body.substr(c.resume_from, c.sent));
    EXPECT_EQ(server.body_bytes_sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    FaultServer, FaultServerCut,
    ::testing::Values(CutCase{"before_the_first_body_byte", 1000, 0, 0, CURLE_PARTIAL_FILE, 0},
                      CutCase{"inside_the_first_piece", 1000, 0, 123, CURLE_PARTIAL_FILE, 123},
                      CutCase{"past_a_piece_boundary", 200 * 1024 + 7, 0, 64 * 1024 + 5,
                              CURLE_PARTIAL_FILE, 64 * 1024 + 5},
                      CutCase{"inside_a_resumed_range", 1000, 300, 50, CURLE_PARTIAL_FILE, 50},
                      CutCase{"beyond_the_body_sends_it_all", 1000, 0, 5000, CURLE_OK, 1000}),
    [](const auto& tested) { return tested.param.name; });

class FaultServerHold : public ::testing::Test {
  protected:
    // The body is 102,400 bytes, so 32,400 announced bytes are still missing at the cut.
    static constexpr std::size_t kCut = 70'000;  // past the first write
    const std::string body = patterned(std::size_t{100} * 1024);
};

TEST_F(FaultServerHold, holds_at_the_cut_until_released_then_closes_short) {
    FaultServer server(body);
    server.script({Fault{.cut_after = kCut, .hold_at_cut = true}});

    // launch::async forces a real thread; a deferred call would not start before get(), and
    // nothing would ever be held. Default arguments do not apply through a function pointer, so
    // all three are spelled out.
    std::future<Fetched> stalled =
        std::async(std::launch::async, fetch, server.url(), std::vector<std::string>{}, false);
    ASSERT_TRUE(server.wait_until_held());
    EXPECT_EQ(server.body_bytes_sent(), kCut);
    // A zero wait only polls: timeout means fetch() has not returned.
    EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout) << "the held client got an end";
    // Must come before get(), which would otherwise block until the client's own time limit ended
    // the transfer.
    server.release();
    Fetched fetched = stalled.get();

    EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, body.substr(0, kCut));
    EXPECT_EQ(fetch(server.url()).body, body) << "the script is over";
}

TEST_F(FaultServerHold, destruction_ends_a_held_connection) {
    // The optional lets the test destroy the server midway; in_place builds it inside, as
    // FaultServer cannot be copied or moved.
    std::optional<FaultServer> server(std::in_place, body);
    server->script({Fault{.cut_after = kCut, .hold_at_cut = true}});

    // The URL is built on this thread before the new one starts, so the client thread never
    // touches the server object that is destroyed below.
    std::future<Fetched> stalled =
        std::async(std::launch::async, fetch, server->url(), std::vector<std::string>{}, false);
    ASSERT_TRUE(server->wait_until_held());
    server.reset();
    Fetched fetched = stalled.get();

    EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, body.substr(0, kCut));
}

// A trickle is a slow link, not a fault of the body: it all arrives, counted piece by piece, and
// the hook tells a test the client is reading it.
TEST(FaultServerTrickle, a_trickled_body_arrives_whole_and_is_counted_as_it_leaves) {
    const std::string body = patterned(1000);
    FaultServer server(body);
    server.script({Fault{.trickle_bytes = 100, .trickle_every = 1ms}});
    std::future<Fetched> slow =
        std::async(std::launch::async, fetch, server.url(), std::vector<std::string>{}, false);
    // Three of the ten 100-byte pieces. The wait returns on progress, so the test needs no guess
    // at timing.
    EXPECT_TRUE(server.wait_until_sent(0, 300));
    Fetched fetched = slow.get();
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, body);
    EXPECT_EQ(server.body_bytes_sent(), body.size());
}

TEST(FaultServerTrickle, destruction_ends_a_trickle_part_way) {
    const std::string body = patterned(100000);
    std::optional<FaultServer> server(std::in_place, body);
    // A piece every minute: the body would take days.
    server->script({Fault{.trickle_bytes = 10, .trickle_every = 60s}});
    std::future<Fetched> slow =
        std::async(std::launch::async, fetch, server->url(), std::vector<std::string>{}, false);
    // The first piece has to leave without a pause before it, since this wait gives up after 20
    // seconds and the pause is 60.
    ASSERT_TRUE(server->wait_until_sent(0, 10));
    server.reset();
    Fetched fetched = slow.get();
    // Had destruction sat out the minute's pause, the client's 30-second limit would have ended
    // the transfer first, with a timeout code instead of this one.
    EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(fetched.code);
    // Exactly one piece: the second was not due for a minute.
    EXPECT_EQ(fetched.body, body.substr(0, 10));
}

}  // namespace
}  // namespace torva
