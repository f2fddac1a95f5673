/*
 * Makes a path absolute and encodes it byte by byte, so a multi-byte UTF-8 character becomes
 * several escapes.
 */
#include "core/file_uri.hpp"

namespace torva {

namespace {

bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    // absolute() yields an empty path on failure; rooting the path keeps the address absolute.
    if (absolute.empty()) absolute = std::filesystem::path("/") / path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute.string()) {
        if (kept_as_is(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High half first: byte 0xC3 gives 12 and 3, so "%C3".
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace torva
