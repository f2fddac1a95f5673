/*
 * Drives a loopback HTTP server over plain and TLS connections with libcurl as the client, and
 * checks both what the client received and what the server recorded. A test describes a request in
 * FetchOptions, fetch runs it as one blocking transfer, and the two callbacks gather body and
 * headers into the Fetched that the assertions read. The streaming tests let the client signal the
 * server's thread, or the test's own, about bytes that have arrived, so progress rests on receipt
 * and not on sleeps. The certificate tests check trust twice: through libcurl handshakes and
 * directly with OpenSSL on the PEM files.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/owned.hpp"
#include "support/curl_handles.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace torva {
namespace {

using namespace std::chrono_literals;
using test::Framing;
using test::LoopbackServer;
using test::StreamedResponse;
using test::StreamEnd;
using test::TempDir;
using test::TestCa;
using test::Transport;

// Safety nets so a broken server fails a test instead of hanging the run; no test asserts how
// long anything takes.
constexpr long kTransferLimitMs = 30'000;
// Shorter than the transfer limit, so one missed wait can be reported before libcurl gives up on
// the transfer.
constexpr auto kWaitLimit = 20s;

struct FetchOptions {
    std::string url;
    std::optional<std::filesystem::path> ca_file;  // unset: libcurl's default trust store
    std::vector<std::string> resolve;              // CURLOPT_RESOLVE entries
    std::vector<std::string> headers;
    // Setting it turns the request into a POST, even when the string is empty; unset leaves a GET.
    std::optional<std::string> post_body;
    // In libcurl's form without the unit, such as "5-" for everything from offset 5; empty asks
    // for the whole body.
    std::string range;
    // Runs on the thread that called fetch, inside libcurl's write callback, so a slow one holds
    // the transfer up.
    std::function<void(const std::string& piece)> on_piece;
};

// A transfer can fail after a good status line, so code and status are separate; body then still
// holds what arrived before the failure.
struct Fetched {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived.
    long status = 0;
    std::string body;
    std::vector<std::string> pieces;  // as libcurl handed them over
    std::string headers;              // the response head, lower-cased
};

// The user pointer of both callbacks. The options are held by reference and must outlive the
// transfer, which they do because fetch blocks until it ends.
struct Transfer {
    const FetchOptions& options;
    Fetched result;
};

// Returns the full byte count because a smaller one makes libcurl end the transfer with a write
// error.
size_t take_piece(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // The data has no terminator and may contain zero bytes, so the length has to be given.
    std::string piece(data, size * count);
    transfer->result.body += piece;
    if (transfer->options.on_piece) transfer->options.on_piece(piece);
    // The move comes last since it empties the piece that the body and on_piece still needed.
    transfer->result.pieces.push_back(std::move(piece));
    return size * count;
}

// libcurl calls this once per header line, status line included, with the line ending still
// attached. Values are lower-cased along with names, so searches must use lower case throughout.
size_t take_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char may hold.
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    transfer->result.headers += line;
    return size * count;
}

using test::CurlPtr;
using test::make_list;
using test::SlistPtr;

void set_trust(CURL* curl, const FetchOptions& options) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host in the URL, on top of being signed by a
    // trusted CA.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
        // Without this a default CA directory could still vouch for a server that ca_file does not
        // cover.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

// Uses a new handle for each call, so no connection or setting carries over between requests. A
// failed transfer is reported in code; an exception is thrown when no handle can be made.
Fetched fetch(const FetchOptions& options) {
    CurlPtr curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    Transfer transfer{options, {}};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy from the environment must not step in
    // Keeps libcurl from using signals for its timeouts, which matters because one test runs fetch
    // on a second thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTransferLimitMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_piece);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    set_trust(h, options);
    // libcurl does not copy this list or the header list, so both owners must live until
    // curl_easy_perform has returned.
    SlistPtr resolve = make_list(options.resolve);
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    SlistPtr headers = make_list(options.headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (options.post_body) {
        // libcurl keeps just the pointer, which stays valid as the caller's options outlive the
        // call. The explicit size lets the body contain zero bytes; without it libcurl would stop
        // at the first one.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, options.post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.post_body->size()));
    }
    if (!options.range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, options.range.c_str());
    transfer.result.code = curl_easy_perform(h);
    // Asked for even after a failure, since a body that was cut short still had a status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.result.status);
    return transfer.result;
}

// A TLS server's own CA becomes the client's trust root; for a plain server ca_file stays unset.
FetchOptions options_for(const LoopbackServer& server, Transport transport,
                         const std::string& path) {
    FetchOptions options;
    options.url = server.url(path);
    if (transport == Transport::tls) options.ca_file = server.ca_file();
    return options;
}

std::string transport_name(Transport transport) {
    return transport == Transport::tls ? "tls" : "plain";
}

// Ends up in test names, where gtest accepts only letters, digits and underscores, hence the
// underscore in content_length.
std::string framing_name(Framing framing) {
    return framing == Framing::chunked ? "chunked" : "content_length";
}

// --- Requests and handlers, over both transports --------------------------------------------

class LoopbackHttp : public ::testing::TestWithParam<Transport> {
  protected:
    FetchOptions options(const std::string& path) const {
        return options_for(server, GetParam(), path);
    }

    // gtest builds a new fixture for each test and parameter, so handlers and recorded requests
    // start afresh every time.
    LoopbackServer server{GetParam()};
};

TEST_P(LoopbackHttp, answers_through_a_registered_handler_at_its_url) {
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello from loopback", "text/plain");
    });
    std::string scheme = GetParam() == Transport::tls ? "https" : "http";
    // The path goes in without a leading slash and must come out with one.
    EXPECT_EQ(server.url("hello"),
              scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/hello");

    Fetched fetched = fetch(options("/hello"));
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "hello from loopback");
}

TEST_P(LoopbackHttp, records_the_posted_body_and_headers_byte_for_byte) {
    server.server().Post("/session",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
    // The length of 12 counts the zero byte. Built from the literal alone, the string would end
    // after the six bytes before it, and the test would miss a server that cuts bodies at a zero.
    const std::string body("{\"k\":\"\0\xff\r\n\"}", 12);
    FetchOptions request = options("/session?attempt=2");
    request.post_body = body;
    request.headers = {"Authorization: Bearer abc.DEF-123",
                       "Content-Type: application/octet-stream", "X-Torva-Probe: yes"};

    Fetched fetched = fetch(request);
    ASSERT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, 201);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    // path leaves the query out, while target keeps it as it was sent.
    EXPECT_EQ(requests[0].path, "/session");
    EXPECT_EQ(requests[0].target, "/session?attempt=2");
    EXPECT_EQ(requests[0].body, body);
    // Sent as "Authorization" and looked up in lower case, so the lookup must ignore case; the
    // next one does the same in upper case.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer abc.DEF-123");
    EXPECT_EQ(requests[0].header("X-TORVA-PROBE"), "yes");
    EXPECT_EQ(requests[0].header("X-Not-Sent"), "");
    EXPECT_EQ(requests[0].header("REMOTE_ADDR"), "") << "only what the client sent is recorded";
}

TEST_P(LoopbackHttp, records_every_request_in_order_including_unanswered_ones) {
    server.server().Get("/known", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    // fetch returns once its transfer is over, so the two requests cannot overlap and their order
    // is fixed.
    EXPECT_EQ(fetch(options("/known")).status, 200);
    EXPECT_EQ(fetch(options("/unknown")).status, 404);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].path, "/known");
    EXPECT_EQ(requests[1].path, "/unknown");
    EXPECT_EQ(requests[1].method, "GET");
}

TEST_P(LoopbackHttp, a_stream_announcing_more_than_it_holds_is_cut_short) {
    // The client is promised 20 bytes and gets 10 before the body ends, which libcurl reports as a
    // partial file while keeping the 10 it has.
    server.stream(
        "/short.bin",
        {.chunks = {"0123456789"}, .framing = Framing::content_length, .announced_length = 20});
    Fetched fetched = fetch(options("/short.bin"));
    EXPECT_EQ(fetched.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, "0123456789");
}

TEST_P(LoopbackHttp, a_stream_with_a_length_answers_a_range_request_from_its_offset) {
    server.stream("/ranged.bin",
                  {.chunks = {"0123456789", "abcdefghij"}, .framing = Framing::content_length});
    FetchOptions request = options("/ranged.bin");
    // The two chunks form one body of 20 bytes. Offset 5 falls inside the first, so the answer is
    // its last five bytes and the whole second chunk, 15 in all.
    request.range = "5-";
    Fetched fetched = fetch(request);
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    // 206 means partial content; a 200 would mean the range was ignored.
    EXPECT_EQ(fetched.status, 206);
    EXPECT_EQ(fetched.body, "56789abcdefghij");
}

// Runs each LoopbackHttp test twice, with "plain" or "tls" at the end of its name.
INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackHttp,
                         ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& tested) { return transport_name(tested.param); });

// --- Streamed bodies, over both transports and both framings --------------------------------

// Lets a stream wait until its client has received what was sent, so a piece the server held
// back shows up as a missed wait rather than as a timing-dependent merge.
class ReceiptGate {
  public:
    // Called from the client's side. The lock is released before the notify so that a woken waiter
    // does not at once block on it.
    void received(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            total_ += bytes;
        }
        arrived_.notify_all();
    }
    // Compares with everything received since the gate was made, not with the latest piece: once
    // pieces of 10 and 20 are in, await(30) returns at once. After a timeout it returns all the
    // same, so the stream goes on and the test can report the miss.
    void await(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wake, so a receipt that came
        // first is not lost and a spurious wake does no harm.
        if (!arrived_.wait_for(lock, kWaitLimit, [&] { return total_ >= bytes; })) missed_ = true;
    }
    bool missed() {
        std::lock_guard lock(mutex_);
        return missed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t total_ = 0;
    // Once set it stays set, so one missed wait is still visible at the end.
    bool missed_ = false;
};

// Turns piece sizes into the body offsets where pieces end: 10, 20 and 5 give {10, 30, 35}. A
// chunk split into 4 and 6 adds 4 but keeps 10, while two chunks merged into one piece of 30 lose
// the 10. Testing for chunk boundaries in the set thus permits splits and catches merges.
std::set<std::size_t> piece_ends(const std::vector<std::string>& pieces) {
    std::set<std::size_t> ends;
    std::size_t offset = 0;
    for (const auto& piece : pieces) ends.insert(offset += piece.size());
    return ends;
}

using StreamCase = std::tuple<Transport, Framing>;

// Has no server member, unlike LoopbackHttp: these tests build their own, and one destroys it in
// mid-transfer.
class LoopbackStream : public ::testing::TestWithParam<StreamCase> {
  protected:
    Transport transport() const { return std::get<0>(GetParam()); }
    Framing framing() const { return std::get<1>(GetParam()); }
};

TEST_P(LoopbackStream, chunks_reach_the_client_one_by_one_and_in_order) {
    LoopbackServer server(transport());
    const std::vector<std::string> chunks = {std::string(10, 'a'), std::string(20, 'b'),
                                             std::string(5, 'c')};
    // Shared between the server's callback and the client's, so it lives for as long as either
    // still holds it.
    auto gate = std::make_shared<ReceiptGate>();
    // after_chunk holds the server back until the client confirms the bytes, so a later chunk
    // cannot catch up with an earlier one and merge with it.
    server.stream("/pieces.bin", {.chunks = chunks,
                                  .framing = framing(),
                                  .after_chunk = [gate](std::size_t sent) { gate->await(sent); }});
    FetchOptions options = options_for(server, transport(), "/pieces.bin");
    options.on_piece = [gate](const std::string& piece) { gate->received(piece.size()); };

    Fetched fetched = fetch(options);
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, chunks[0] + chunks[1] + chunks[2]);
    EXPECT_FALSE(gate->missed()) << "a chunk stayed on the server until the next was written";
    auto ends = piece_ends(fetched.pieces);
    // The chunks end at 10, 30 and 35. The last is the end of the body, which the body comparison
    // already covers.
    EXPECT_TRUE(ends.contains(10) && ends.contains(30)) << "a piece spans a chunk boundary";
    if (framing() == Framing::chunked) {
        EXPECT_NE(fetched.headers.find("transfer-encoding: chunked"), std::string::npos);
        EXPECT_EQ(fetched.headers.find("content-length:"), std::string::npos);
    } else {
        // 35 is the sum of the three chunks, as no announced_length is given. The line ending
        // keeps a longer number such as 350 from matching.
        EXPECT_NE(fetched.headers.find("content-length: 35\r\n"), std::string::npos);
    }
}

TEST_P(LoopbackStream, a_stalled_stream_delivers_what_it_sent_and_ends_when_the_server_goes) {
    // Held in an optional so that the test can destroy the server at a chosen moment, while the
    // client is still connected.
    std::optional<LoopbackServer> server(std::in_place, transport());
    StreamedResponse response{
        .chunks = {"0123456789"}, .framing = framing(), .end = StreamEnd::stall};
    // With a length equal to the 10 bytes sent, the client would finish happily instead of waiting
    // for more.
    if (framing() == Framing::content_length) response.announced_length = 20;
    server->stream("/stalled.bin", response);

    auto first_bytes = std::make_shared<std::promise<void>>();
    auto seen = std::make_shared<std::size_t>(0);
    FetchOptions options = options_for(*server, transport(), "/stalled.bin");
    options.on_piece = [first_bytes, seen](const std::string& piece) {
        // A promise may be set only once, so this fires just on the piece that crosses 10 bytes.
        // Pieces of 4 and 6 take the count to 4 and then 10, which sets it; anything later fails
        // the first test.
        if (*seen < 10 && (*seen += piece.size()) >= 10) first_bytes->set_value();
    };
    // fetch blocks while the stream is stalled, so it needs a thread of its own. If an assertion
    // leaves the test early, the future's destructor still waits for fetch, which the transfer
    // limit bounds.
    auto transfer = std::async(std::launch::async, [options] { return fetch(options); });

    ASSERT_EQ(first_bytes->get_future().wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(server->requests().size(), 1U) << "the request is recorded before the response";
    server.reset();  // must not wait for the stalled handler to give up on its own
    Fetched fetched = transfer.get();
    // How a broken connection is reported depends on framing and transport, so only the failure
    // itself is checked.
    EXPECT_NE(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "0123456789");
}

// Two transports times two framings make four runs of each test, with names ending in, for
// example, "tls_content_length".
INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackStream,
                         ::testing::Combine(::testing::Values(Transport::plain, Transport::tls),
                                            ::testing::Values(Framing::chunked,
                                                              Framing::content_length)),
                         [](const auto& tested) {
                             return transport_name(std::get<0>(tested.param)) + "_" +
                                    framing_name(std::get<1>(tested.param));
                         });

// --- Certificate checks --------------------------------------------------------------------

struct TrustCase {
    const char* name;
    const char* host;  // pinned to 127.0.0.1
    // When false, the client is given the certificate of an unrelated TestCa instead.
    bool trust_the_servers_ca;
    CURLcode expected;
};

TEST(LoopbackTls, a_client_trusting_only_the_test_ca_verifies_the_server_and_nothing_else) {
    const std::vector<TrustCase> cases = {
        {"by IP address", "127.0.0.1", true, CURLE_OK},
        {"by the name localhost", "localhost", true, CURLE_OK},
        {"trusting another test CA", "127.0.0.1", false, CURLE_PEER_FAILED_VERIFICATION},
        {"by a name the certificate lacks", "torva.test", true, CURLE_PEER_FAILED_VERIFICATION},
    };
    LoopbackServer server(Transport::tls);
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("trusted", "text/plain");
    });
    TempDir other_folder;
    TestCa other_ca(other_folder.path());
    const std::string port = std::to_string(server.port());

    for (const auto& c : cases) {
        FetchOptions options;
        // libcurl checks the certificate against the host in the URL, so the name under test has
        // to stand here.
        options.url = std::string("https://") + c.host + ":" + port + "/";
        // The entry reads host:port:address and answers the lookup without DNS. "torva.test"
        // therefore reaches the server, and its failure comes from the certificate and not from
        // name resolution.
        options.resolve = {std::string(c.host) + ":" + port + ":127.0.0.1"};
        options.ca_file = c.trust_the_servers_ca ? server.ca_file() : other_ca.ca_file();
        Fetched fetched = fetch(options);
        EXPECT_EQ(fetched.code, c.expected) << c.name << ": " << curl_easy_strerror(fetched.code);
        // A refused certificate ends the handshake before the request is sent, so there is no body
        // to receive.
        EXPECT_EQ(fetched.body, c.expected == CURLE_OK ? "trusted" : "") << c.name;
    }
    // Of the four cases two expect success; the other two stop in the handshake and leave no
    // record.
    EXPECT_EQ(server.requests().size(), 2U) << "only verified connections carried a request";
}

TEST(LoopbackTls, tls_fetch_fails_without_the_test_ca) {
    LoopbackServer server(Transport::tls);
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("trusted", "text/plain");
    });
    FetchOptions options;
    options.url = server.url("/");  // the system's trust store, which never holds a test CA
    Fetched fetched = fetch(options);
    // The exact code depends on whether libcurl finds a default store at all, so it is not pinned
    // down.
    EXPECT_NE(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.body, "");
    EXPECT_TRUE(server.requests().empty());
}

using CertificatePtr = Owned<X509, X509_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreContextPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using BioPtr = Owned<BIO, BIO_free_all>;

// Null both when the file cannot be opened and when it holds no PEM certificate, so the caller has
// to check.
CertificatePtr read_certificate(const std::filesystem::path& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) return nullptr;
    return CertificatePtr(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
}

// Null on failure, as with read_certificate. No passphrase is supplied, so the key must be stored
// unencrypted.
KeyPtr read_key(const std::filesystem::path& path) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) return nullptr;
    return KeyPtr(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// Accepts the certificate if a chain leads to `ca`, the one trust anchor in a new store, and
// OpenSSL finds it fit for a TLS server at the present time. Host names play no part here. Failed
// allocations or setup also give false.
bool verifies_as_tls_server(X509* certificate, X509* ca) {
    // Declared before the context, which refers to it, so that the context is freed first.
    StorePtr store(X509_STORE_new());
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), ca) != 1) return false;
    if (X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr) != 1) return false;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(context.get()) == 1;
}

TEST(LoopbackTestCa, writes_a_server_certificate_for_loopback_signed_by_the_ca) {
    TempDir folder;
    TestCa ca(folder / "tls");
    EXPECT_EQ(ca.ca_file(), folder / "tls" / "ca.pem");
    EXPECT_EQ(ca.server_certificate_file(), folder / "tls" / "server.pem");
    EXPECT_EQ(ca.server_key_file(), folder / "tls" / "server-key.pem");
    CertificatePtr ca_certificate = read_certificate(ca.ca_file());
    CertificatePtr server = read_certificate(ca.server_certificate_file());
    KeyPtr key = read_key(ca.server_key_file());
    ASSERT_TRUE(ca_certificate && server && key);

    EXPECT_TRUE(verifies_as_tls_server(server.get(), ca_certificate.get()));
    // Shows that the two files belong together: the key is the private half of the certificate's
    // public key.
    EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
    // These checks return 1 for a match, 0 for none and a negative number for an error, so
    // comparing with 0 tells a real mismatch from a failed check.
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.2", 0), 0);
    EXPECT_EQ(X509_check_host(server.get(), "torva.test", 0, 0, nullptr), 0);

    int days = 0;
    int seconds = 0;
    // The window is one hour plus 24 hours, or 90000 seconds, which ASN1_TIME_diff splits into 1
    // day and 3600 seconds.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(server.get()),
                             X509_get0_notAfter(server.get())),
              1);
    EXPECT_EQ(days, 1);
    EXPECT_EQ(seconds, 3600) << "valid from an hour before it was made until a day after";

    TempDir other_folder;
    TestCa other(other_folder.path());
    CertificatePtr other_ca = read_certificate(other.ca_file());
    ASSERT_TRUE(other_ca);
    EXPECT_FALSE(verifies_as_tls_server(server.get(), other_ca.get())) << "each CA is new";
}

}  // namespace
}  // namespace torva
