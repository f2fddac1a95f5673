#pragma once

#include <string>

#include "core/settings.hpp"
#include "support/loopback_server.hpp"

namespace torva::test {

// A loopback HTTPS account service whose one POST endpoint answers with a fixed status and body.
struct FixedReplyService {
    FixedReplyService(const std::string& path, int status, std::string body) {
        server.server().Post(path, [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    // The build's settings aimed at this service and trusting its test CA.
    [[nodiscard]] Settings settings() const {
        Settings s = Settings::from_build();
        s.account_base_url = "https://127.0.0.1:" + std::to_string(server.port());
        s.ca_file = server.ca_file().string();
        return s;
    }
    LoopbackServer server{Transport::tls};
};

}  // namespace torva::test
