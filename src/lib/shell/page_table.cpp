/*
 * Turns a requested path into page bytes and a media type. PageTable::resolve cleans the path and
 * tries fallback names through find, decompress unpacks the chosen entry, and mime_type_for needs
 * those unpacked bytes when the name settles nothing. Entries are handed out as pointers into the
 * table's span, so they stay valid only as long as the data behind it.
 */
#include "shell/page_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace torva {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string with_leading_slash(std::string path) {
    return path.empty() || path.front() != '/' ? "/" + path : path;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" are copied
        // through unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const PageFile* PageTable::find(std::string_view key) const {
    for (const auto& page : pages_) {
        if (key == page.path) return &page;
    }
    return nullptr;
}

const PageFile* PageTable::resolve(std::string_view requested_path) const {
    std::string_view trimmed = requested_path;
    // Dropped before decoding, so an encoded slash at the end survives this step; "%2F" alone
    // decodes to "/" and still means the index below.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty() || path == "/") path = "index.html";
    path = with_leading_slash(path);
    // "/help/" is looked up as "/help", "/help.html", "/help/index.html" and "/index.html", so the
    // result is null only when the table has no "/index.html" either.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (const PageFile* page = find(candidate)) return page;
    }
    return nullptr;
}

Outcome<std::string> decompress(const PageFile& page) {
    std::string out(page.size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, which is how a stream
    // shorter than the table promises is caught.
    size_t size = page.size;
    auto result = BrotliDecoderDecompress(page.compressed_size, page.data, &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != page.size) {
        return LauncherError::io(std::string("page file ") + page.path + " is damaged");
    }
    return out;
}

std::string mime_type_for(std::string_view path, std::string_view content) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kByName = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".mp4", "video/mp4"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
    }};
    for (const auto& [ext, type] : kByName) {
        if (path.ends_with(ext)) return std::string(type);
    }
    // Reached by names without a listed ending, including "/a.PNG", since the comparison above is
    // case-sensitive.
    if (content.starts_with("\x89PNG")) return "image/png";
    if (content.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (content.size() > 8 && content.substr(4, 4) == "ftyp") return "video/mp4";
    auto start = content.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && content[start] == '<') return "text/html";
    return "application/octet-stream";
}

}  // namespace torva
