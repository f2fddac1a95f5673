#pragma once

#include <filesystem>

namespace torva::test {

// A throwaway certificate authority and one server certificate it signed, made fresh for each
// object so that no test trusts anything another test, or the machine, set up. The server
// certificate names IP 127.0.0.1 and DNS localhost and is valid from an hour ago for a day, so
// clock skew between the test and the TLS library cannot make it "not yet valid".
class TestCa {
  public:
    // Writes ca.pem, server.pem and server-key.pem into `folder`, creating it when missing.
    explicit TestCa(const std::filesystem::path& folder);

    // The CA certificate: the one file a client trusts (CURLOPT_CAINFO).
    [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }
    [[nodiscard]] const std::filesystem::path& server_certificate_file() const {
        return server_certificate_file_;
    }
    // Unencrypted PKCS#8.
    [[nodiscard]] const std::filesystem::path& server_key_file() const { return server_key_file_; }

  private:
    std::filesystem::path ca_file_;
    std::filesystem::path server_certificate_file_;
    std::filesystem::path server_key_file_;
};

}  // namespace torva::test
