#pragma once

#include "support/loopback_server.hpp"

namespace torva::test {

// Makes `server` an account service that knows one player, demo with the password "secret":
// a login answers the session "sess-9" for "Demo", and that session's ticket is "tk-1".
void serve_demo_account(LoopbackServer& server);

// auth_login's page arguments for that player.
inline constexpr const char* kDemoLogin = R"({"username":"demo","password":"secret"})";

}  // namespace torva::test
