/*
 * Wraps OpenSSL's incremental SHA-256: the constructor starts the digest, update adds bytes, and
 * finish_hex closes it and spells it as text.
 */
#include "install/sha256.hpp"

#include <new>

namespace torva {

Sha256::Sha256() : md_(EVP_MD_CTX_new()) {
    // Only allocation can fail here, and nothing sensible can go on without memory.
    if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md_.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    // The high half goes first, so byte 0xa7 gives "a7"; 32 bytes give 64 digits, which callers
    // compare as plain strings.
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace torva
