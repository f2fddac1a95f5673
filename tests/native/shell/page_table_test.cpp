/*
 * Checks how a request path picks a page, how the page's brotli bytes unpack, how a MIME type is
 * judged, and which shell operations and addresses are allowed. The fixture compresses a few small
 * files itself and describes them in PageFile records that point into its own buffers; the page
 * tests resolve and unpack those records. The MIME, operation and opener tests need no fixture and
 * call their functions directly on tables of cases.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/page_table.hpp"
#include "shell/shell_ops.hpp"

namespace torva {
namespace {

std::string brotli(const std::string& data) {
    // The encoder takes `size` as the room in the buffer and writes back the length it used, so
    // the resize below drops the unused tail.
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [path, text] : contents) compressed.push_back(brotli(text));
        // A second loop, because the records keep raw pointers into `compressed`: a later
        // push_back could reallocate the vector and move a short string's inline bytes.
        for (size_t i = 0; i < contents.size(); ++i) {
            files.push_back({contents[i].first,
                             reinterpret_cast<const unsigned char*>(compressed[i].data()),
                             compressed[i].size(), contents[i].second.size()});
        }
    }
    // A null result becomes a text no case expects, so a miss shows as a failed comparison instead
    // of a crash.
    std::string served(std::string_view request) {
        const PageFile* page = PageTable(files).resolve(request);
        return page == nullptr ? "<none>" : page->path;
    }

    // The font's length is given outright because its bytes begin with a NUL, where a plain C
    // string would end.
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"/index.html", "<!doctype html><title>launcher</title>"},
        {"/main.js", "export {};"},
        {"/lobby-preview.html", "<!doctype html>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/assets/fonts/Orbitron.ttf", std::string("\0\1\0\0", 4)},
        {"/a b.css", "body{}"},
    };
    std::vector<std::string> compressed;
    std::vector<PageFile> files;
};

TEST_F(Pages, resolve_requests_by_the_serving_rules) {
    // An exact name wins, a trailing slash is dropped, and `.html` or `/index.html` is tried:
    // "/docs" gives "/docs/index.html". Unknown paths and broken escapes such as "/%zz" get the
    // main page, not null.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/main.js", "/main.js"},
        {"/main.js/", "/main.js"},
        {"/lobby-preview", "/lobby-preview.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/a%20b.css", "/a b.css"},
        {"/assets/fonts/Orbitron.ttf", "/assets/fonts/Orbitron.ttf"},
        {"/no/such/page", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& [request, page] : cases) EXPECT_EQ(served(request), page) << request;
}

TEST_F(Pages, decompress_to_the_original_bytes_and_refuse_damaged_ones) {
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(decompress(files[i]).value(), contents[i].second);
    // Copies the record, not the bytes: half the length cuts the stream short and leaves the
    // fixture's own record whole.
    PageFile damaged = files[0];
    damaged.compressed_size /= 2;
    EXPECT_EQ(decompress(damaged).error().kind(), ErrorKind::io);
}

TEST(PageMime, is_judged_from_the_name_then_the_content) {
    // The first six have empty content, so only the extension can decide; the last three have no
    // extension, so only the content can.
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"/index.html", "", "text/html"},
        {"/main.js", "", "text/javascript"},
        {"/styles.css", "", "text/css"},
        {"/assets/hero.mp4", "", "video/mp4"},
        {"/assets/hero_poster.jpg", "", "image/jpeg"},
        {"/assets/fonts/Orbitron.ttf", "", "font/ttf"},
        {"/blob", "\x89PNG\r\n", "image/png"},
        {"/page", "  <!doctype html>", "text/html"},
        {"/data", "\x01\x02", "application/octet-stream"},
    };
    for (const auto& [path, content, type] : cases)
        EXPECT_EQ(mime_type_for(path, content), type) << path;
}

TEST(ShellOps, grant_only_the_four_operations_the_page_uses) {
    EXPECT_EQ(granted_shell_op("window:minimize"), ShellOp::minimize);
    EXPECT_EQ(granted_shell_op("window:close"), ShellOp::close);
    EXPECT_EQ(granted_shell_op("window:start_dragging"), ShellOp::start_dragging);
    EXPECT_EQ(granted_shell_op("opener:open_url"), ShellOp::open_url);
    // Refused operations still count as shell operation names, which keeps them apart from
    // ordinary commands such as "auth_logout".
    for (const char* refused :
         {"window:set_fullscreen", "window:create", "shell:execute", "opener:open_path"}) {
        EXPECT_TRUE(is_shell_op_name(refused));
        EXPECT_FALSE(granted_shell_op(refused).has_value()) << refused;
    }
    EXPECT_FALSE(is_shell_op_name("auth_logout"));
    EXPECT_EQ(not_allowed_text("window:set_fullscreen"),
              "Command window:set_fullscreen not allowed by ACL");
}

TEST(ShellOps, the_opener_takes_only_web_mail_and_phone_addresses) {
    for (const char* url :
         {"https://torva.invalid/notes", "http://x", "HTTPS://X", "mailto:a@b", "tel:+821012"}) {
        EXPECT_TRUE(opener_allows(url)) << url;
    }
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "torva://localhost/",
                            "https:x", "ftp://x", ""}) {
        EXPECT_FALSE(opener_allows(url)) << url;
    }
}

}  // namespace
}  // namespace torva
