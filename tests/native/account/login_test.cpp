/*
 * Runs the account login against services on the loopback address and checks two things together:
 * what the login returns, and what it leaves in the session slot. Where a service answers, it is
 * started first, the app is built from settings that point at it, and the slot is passed to the
 * login, which stores the session there on success. The slot tests then cover the shared state
 * itself: a holder that leaves by an exception poisons it, after which readers see no session and
 * a login is refused. The last test reads the slot while a login replaces its content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <utility>

#include "account/auth_login.hpp"
#include "support/fixed_reply_service.hpp"
#include "support/test_app.hpp"

namespace torva {
namespace {

using test::LoopbackServer;
using test::TestApp;
using test::Transport;

// A loopback HTTPS account service whose login answers with a fixed status and body.
struct AccountService : test::FixedReplyService {
    AccountService(int status, std::string body)
        : FixedReplyService("/auth/login", status, std::move(body)) {}
};

// The password comes in by value so that each call has a modifiable string of its own to hand to
// adopt, while the tests can pass plain literals.
Outcome<std::string> login(TestApp& app, SessionSlot& slot, const std::string& name,
                           std::string password) {
    return auth_login(app.context, slot, name, SecretText::adopt(password));
}

// The holder returned by lock() is a temporary, so the slot is released at the end of the
// statement and a login called next can take it. The slot must not be poisoned, because value() is
// called without a check.
void hold_session(SessionSlot& slot, AuthSession session) {
    *slot.lock().value() = std::move(session);
}

struct LoginCase {
    const char* what;
    int status;
    bool accepted;
    std::string reply;
    // Read in two ways: for an accepted login it is the whole returned name, for a refused one
    // just the beginning of the error text, so a case can stop before the address or the parser's
    // details.
    std::string answer_or_error;
};

TEST(AuthLogin, keeps_the_session_only_for_a_valid_reply) {
    // Three replies go wrong by their content although the status is 200: a line break inside the
    // token, 100000 nested arrays against a limit of 256, and 5 << 20 = 5242880 letters against a
    // limit of 4 MiB = 4194304 bytes.
    const LoginCase cases[] = {
        {"confirmed name", 200, true, R"({"session":"s-1","username":"Alice"})", "Alice"},
        {"extra members", 200, true, R"({"session":"s-1","username":"Alice","expires":3})",
         "Alice"},
        {"wrong password", 401, false, R"({"error":"nope"})", "auth: invalid_credentials"},
        {"server error", 500, false, "oops",
         "http: HTTP status server error (500 Internal Server Error) for url"},
        {"no session", 200, false, R"({"username":"Alice"})",
         "http: error decoding response body: missing field `session`"},
        {"session not text", 200, false, R"({"session":5,"username":"Alice"})",
         "http: error decoding response body: invalid type: integer `5`, expected a string"},
        {"repeated key", 200, false, R"({"session":"a","session":"b","username":"Alice"})",
         "http: error decoding response body: duplicate field `session`"},
        {"not json", 200, false, "<html>", "http: error decoding response body:"},
        // A token goes out again as a header: a line break in it would add headers of the
        // server's choosing to the ticket request.
        {"token with a line break", 200, false,
         R"({"session":"s\r\nX-Evil: 1","username":"Alice"})",
         "http: error decoding response body: invalid value: the session token holds a control "
         "character"},
        {"nested past any sense", 200, false,
         R"({"session":"s","username":"Alice","x":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         "http: error decoding response body: nesting deeper than 256 levels"},
        {"larger than a reply can be", 200, false,
         R"({"session":"s","username":"Alice","x":")" + std::string(5 << 20, 'x') + "\"}",
         "http: the reply is larger than 4 MiB"},
        {"a redirect", 307, false, "",
         "http: HTTP status redirection (307 Temporary Redirect) for url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AccountService service(c.status, c.reply);
        TestApp app(service.settings());
        SessionSlot slot;
        // An earlier session is in place so that a refused login can be seen to leave it alone.
        // With an empty slot, a login that wrongly cleared the session would go unnoticed.
        hold_session(slot, {"earlier", "bob"});
        auto result = login(app, slot, "alice", "pw");
        // Must stop the test on a mismatch, since the branches below read the value or the error
        // according to what the case expects.
        ASSERT_EQ(result.ok(), c.accepted);
        if (c.accepted) {
            // The login is made as "alice" but the reply says "Alice": the name returned and kept
            // is the service's spelling, not the typed one.
            EXPECT_EQ(result.value(), c.answer_or_error);
            EXPECT_EQ(auth_status(slot), "Alice");
            EXPECT_EQ(auth_session_token(slot), "s-1");
        } else {
            // rfind with position 0 can match nowhere but at the start, so it yields 0 for a text
            // that begins with the expected words and npos otherwise.
            EXPECT_EQ(result.error().display().rfind(c.answer_or_error, 0), 0U)
                << result.error().display();
            EXPECT_EQ(auth_status(slot), "bob");
            EXPECT_EQ(auth_session_token(slot), "earlier");
        }
    }
}

TEST(AuthLogin, posts_the_name_and_password_as_sorted_json) {
    AccountService service(200, R"({"session":"s","username":"A"})");
    TestApp app(service.settings());
    SessionSlot slot;
    ASSERT_TRUE(login(app, slot, "al\"ice", "p\\w\n한").ok());
    auto requests = service.server.requests();
    // Stops here unless exactly one request came, as the checks below index the first one.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/auth/login");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "");
    // The keys come in alphabetical order, password first. The quote and the backslash gain a
    // backslash, the line break becomes the two characters \n, and the Korean letter stays as it
    // is in UTF-8.
    EXPECT_EQ(requests[0].body, "{\"password\":\"p\\\\w\\n한\",\"username\":\"al\\\"ice\"}");
}

// The password must never follow a redirect, least of all from https to plain http.
TEST(AuthLogin, follows_no_redirect_and_sends_nothing_to_where_it_points) {
    // Answers with a well-formed login, so a client that did follow the redirect would succeed as
    // Mallory and fail the test instead of stumbling over a bad reply.
    LoopbackServer plain;
    plain.server().Post("/auth/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"session":"stolen","username":"Mallory"})", "application/json");
    });
    LoopbackServer service(Transport::tls);
    const std::string elsewhere = plain.url("/auth/login");
    service.server().Post("/auth/login",
                          [elsewhere](const httplib::Request&, httplib::Response& res) {
                              // A 307 asks the client to repeat the same method and body at the
                              // new place, so following it would send the password again, here
                              // over plain http.
                              res.status = 307;
                              res.set_header("Location", elsewhere);
                          });
    Settings settings = Settings::from_build();
    settings.account_base_url = "https://127.0.0.1:" + std::to_string(service.port());
    // The client is given the service's own certificate authority, so that the TLS connection
    // succeeds and the failure comes from the redirect.
    settings.ca_file = service.ca_file().string();
    TestApp app(settings);
    SessionSlot slot;
    auto result = login(app, slot, "alice", "secret");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display().rfind("http: HTTP status redirection (307", 0), 0U)
        << result.error().display();
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(auth_status(slot), std::nullopt);
}

TEST(AuthLogin, a_poisoned_slot_refuses_even_an_accepted_login) {
    // The reply is a valid one, which leaves the slot as the reason for the refusal.
    AccountService service(200, R"({"session":"s","username":"A"})");
    TestApp app(service.settings());
    SessionSlot slot;
    slot.poison_for_testing();
    EXPECT_EQ(login(app, slot, "a", "b").error().display(), "auth: auth state poisoned");
    EXPECT_EQ(auth_status(slot), std::nullopt);
    EXPECT_EQ(auth_session_token(slot), std::nullopt);
}

TEST(AuthLogin, a_service_that_cannot_be_reached_is_an_http_error) {
    Settings settings = Settings::from_build();
    settings.account_base_url = "http://127.0.0.1:1";  // nothing listens on port 1
    TestApp app(settings);
    SessionSlot slot;
    EXPECT_EQ(login(app, slot, "a", "b").error().kind(), ErrorKind::http);
}

TEST(SessionSlot, is_poisoned_for_good_when_a_holder_leaves_by_an_exception) {
    SessionSlot slot;
    try {
        // Declared inside the try block so that it is destroyed while the exception unwinds,
        // before the handler runs. That is the moment the slot becomes poisoned.
        auto held = slot.lock();
        ASSERT_TRUE(held.has_value());
        *held.value() = AuthSession{"s", "u"};
        throw std::runtime_error("crash while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(slot.poisoned());
    EXPECT_EQ(lock_auth(slot).error().display(), "auth: auth state poisoned");
    // A session was written before the throw, yet readers are told there is none.
    EXPECT_EQ(auth_status(slot), std::nullopt);
}

// The slot is shared between commands on different threads: a login on a worker replaces it
// while the page asks for the name and a launch copies the token out.
TEST(SessionSlot, a_login_on_one_thread_is_seen_whole_by_a_reader_on_another) {
    AccountService service(200, R"({"session":"s-new","username":"Alice"})");
    TestApp app(service.settings());
    SessionSlot slot;
    hold_session(slot, {"s-old", "bob"});
    std::atomic<bool> logged_in = false;
    // Declared after the service, app and slot it refers to. If an assertion below returns early,
    // the future is destroyed first and waits for the thread, so those objects are still alive
    // while it runs.
    auto login_thread = std::async(std::launch::async, [&] {
        auto result = login(app, slot, "alice", "pw");
        logged_in = true;
        return result;
    });
    std::set<std::pair<std::string, std::string>> seen;
    for (bool last_look = false; !last_look;) {
        // The flag is read before the slot, not after. Once it reads true the login has returned,
        // so this last look must find the new session; read afterwards, the loop could end having
        // seen just the old one.
        last_look = logged_in;
        auto held = lock_auth(slot);
        ASSERT_TRUE(held.ok());
        ASSERT_TRUE(held.value()->has_value());
        seen.emplace((*held.value())->session, (*held.value())->username);
    }
    ASSERT_TRUE(login_thread.get().ok());
    const std::set<std::pair<std::string, std::string>> whole = {{"s-old", "bob"},
                                                                 {"s-new", "Alice"}};
    // A subset is enough, because the login may finish before the first look and the old pair is
    // then never seen. A mixed pair such as s-new with bob would fail. std::includes needs sorted
    // ranges, which sets provide.
    EXPECT_TRUE(std::includes(whole.begin(), whole.end(), seen.begin(), seen.end()));
    EXPECT_TRUE(seen.contains({"s-new", "Alice"}));
    EXPECT_EQ(auth_session_token(slot), "s-new");
}

}  // namespace
}  // namespace torva
