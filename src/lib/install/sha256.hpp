#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace torva {

// A running SHA-256 digest, fed chunk by chunk as a download arrives.
class Sha256 {
  public:
    Sha256();
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the digest cannot be fed after this.
    std::string finish_hex();

  private:
    struct Context;
    struct ContextDeleter {
        void operator()(Context* context) const;
    };
    std::unique_ptr<Context, ContextDeleter> context_;
};

}  // namespace torva
