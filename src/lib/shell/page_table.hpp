#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torva {

// One page file compiled into the executable, Brotli-compressed.
struct PageFile {
    const char* path;  // absolute: "/index.html"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;
};

// The table the build generates from ui/.
std::span<const PageFile> embedded_pages();
// The Content-Security-Policy the build derived for those pages from its addresses.
const char* embedded_page_policy();

// Serves requests for page files: one trailing "/" dropped, percent-decoded, empty meaning
// index.html; then the path, path + ".html", path + "/index.html", and finally index.html.
class PageTable {
  public:
    explicit PageTable(std::span<const PageFile> pages, const char* policy = nullptr)
        : pages_(pages), policy_(policy) {}

    [[nodiscard]] const PageFile* find(std::string_view key) const;
    [[nodiscard]] const PageFile* resolve(std::string_view requested_path) const;
    // The policy every response is served under; nullptr for none.
    [[nodiscard]] const char* policy() const { return policy_; }

  private:
    std::span<const PageFile> pages_;
    const char* policy_;
};

std::string percent_decode(std::string_view text);
Outcome<std::string> decompress(const PageFile& page);
// Judged from the name first, then from the bytes.
std::string mime_type_for(std::string_view path, std::string_view content);

}  // namespace torva
