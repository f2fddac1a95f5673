#include "io/curl_memory.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace torva {

namespace {

void wipe(void* block) {
    if (block != nullptr) ::explicit_bzero(block, ::malloc_usable_size(block));
}

void* curl_block_malloc(size_t size) {
    return std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
}

void curl_block_free(void* block) {
    wipe(block);
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}

// Always moves, so that the old block can be wiped: a realloc in place could leave the tail of
// a shrunk block unwiped, and one that moves would free the old block as it is.
void* curl_block_realloc(void* block, size_t size) {
    if (block == nullptr) return std::malloc(size);   // NOLINT(cppcoreguidelines-no-malloc)
    void* moved = std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
    curl_block_free(block);
    return moved;
}

char* curl_block_strdup(const char* text) {
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));  // NOLINT(cppcoreguidelines-no-malloc)
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void* curl_block_calloc(size_t count, size_t size) {
    return std::calloc(count, size);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace

void init_curl_once() {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, curl_block_malloc, curl_block_free,
                             curl_block_realloc, curl_block_strdup, curl_block_calloc);
    });
}

}  // namespace torva
