/*
 * Registers two fixed handlers that keep no state between requests: a ticket depends only on the
 * header sent, not on an earlier login.
 */
#include "support/demo_account.hpp"

namespace torva::test {

void serve_demo_account(LoopbackServer& server) {
    server.server().Post("/auth/login", [](const httplib::Request& req, httplib::Response& res) {
        // Compared byte for byte, so key order and spacing matter: password first, no blanks.
        const bool demo = req.body == R"({"password":"secret","username":"demo"})";
        res.status = demo ? 200 : 401;
        res.set_content(demo ? R"({"session":"sess-9","username":"Demo"})" : "{}",
                        "application/json");
    });
    server.server().Post("/auth/ticket", [](const httplib::Request& req, httplib::Response& res) {
        const bool known = req.get_header_value("Authorization") == "Bearer sess-9";
        res.status = known ? 200 : 401;
        res.set_content(known ? R"({"ticket":"tk-1"})" : "{}", "application/json");
    });
}

}  // namespace torva::test
