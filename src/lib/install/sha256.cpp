#include "install/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace torva {

struct Sha256::Context {
    EVP_MD_CTX* md;
};

void Sha256::ContextDeleter::operator()(Context* context) const {
    EVP_MD_CTX_free(context->md);
    delete context;  // NOLINT(cppcoreguidelines-owning-memory)
}

Sha256::Sha256()
    : context_(new Context{EVP_MD_CTX_new()}) {  // NOLINT(cppcoreguidelines-owning-memory)
    // Only allocation can fail here, and nothing sensible can go on without memory.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace torva
