#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/owned.hpp"

namespace torva {

// A running SHA-256 digest, fed chunk by chunk as a download arrives.
class Sha256 {
  public:
    Sha256();
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the digest cannot be fed after this.
    std::string finish_hex();

  private:
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> md_;
};

}  // namespace torva
