// torva-pagegen: compresses the page files into the launcher at build time.
//   torva-pagegen OUT_DIR UI_DIR [--replace FROM=TO]... [--connect URL]... FILE...
// Writes one Brotli blob per file and page_table.cpp, which embeds the blobs with .incbin (fast
// to compile whatever their size) and lists them by absolute path. --replace substitutes a
// deployment setting in main.js; a literal that is not found fails the build, so a renamed
// constant cannot silently ship the placeholder address.
// The table also carries the content security policy the pages are served under: only our own
// scheme for code, styles, fonts and media, and only the origins of the --connect addresses (the
// same settings that go into main.js) for the page's own connections. Inline <style> and
// <script> blocks in the HTML files are allowed by their SHA-256 digests, so a block edited or
// injected later does not run.
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Replacement {
    std::string from;
    std::string to;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool already_compressed(const std::string& name) {
    for (const char* ext : {".mp4", ".png", ".jpg"}) {
        if (name.size() >= 4 &&
            name.compare(name.size() - std::string(ext).size(), std::string::npos, ext) == 0)
            return true;
    }
    return false;
}

std::string compress(const std::string& data, const std::string& name) {
    // Media gains little from the slowest setting; text gains a lot.
    const int quality = already_compressed(name) ? 5 : BROTLI_MAX_QUALITY;
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size == 0 ? data.size() + 1024 : size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("cannot compress " + name);
    }
    out.resize(size);
    return out;
}

std::string substitute(std::string text, const std::vector<Replacement>& replacements,
                       const std::string& name) {
    for (const auto& r : replacements) {
        auto at = text.find(r.from);
        if (at == std::string::npos)
            throw std::runtime_error(name + " has no " + r.from + " to replace");
        text.replace(at, r.from.size(), r.to);
    }
    return text;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// SHA-256 (FIPS 180-4), kept here so the generator needs nothing beyond Brotli.
std::array<uint8_t, 32> sha256(std::string_view data) {
    static constexpr std::array<uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message(data);
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    message += '\x80';
    while (message.size() % 64 != 56) message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>(bits >> shift);
    const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < message.size(); block += 64) {
        std::array<uint32_t, 64> w{};
        for (size_t i = 0; i < 16; ++i) {
            for (size_t b = 0; b < 4; ++b)
                w[i] = (w[i] << 8) | static_cast<uint8_t>(message[block + i * 4 + b]);
        }
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto v = h;
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            for (size_t j = 7; j > 0; --j) v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        for (size_t i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::array<uint8_t, 32> digest{};
    for (size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string base64(const std::array<uint8_t, 32>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        const size_t chars = std::min<size_t>(4, (bytes.size() - i) + 1);
        for (size_t c = 0; c < 4; ++c)
            out += c < chars ? kAlphabet[(group >> (18 - 6 * c)) & 0x3f] : '=';
    }
    return out;
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "scheme://host[:port]" of an address, as a policy source. Anything that could end the source
// early or smuggle in another one fails the build.
std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) throw std::runtime_error(url + " is not an address");
    const std::string scheme = lowercase(url.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")
        throw std::runtime_error(url + ": the page connects only over http(s) and ws(s)");
    const auto host_start = scheme_end + 3;
    const std::string authority =
        url.substr(host_start, url.find_first_of("/?#", host_start) - host_start);
    const std::string host = lowercase(authority);
    const bool plain =
        !host.empty() &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-:[]") == std::string::npos;
    if (!plain) throw std::runtime_error(url + " has no plain host[:port] to allow");
    return scheme + "://" + host;
}

// The bodies of the inline <tag> elements of an HTML file; a <script src=...> is not inline.
std::vector<std::string> inline_blocks(const std::string& html, const std::string& tag) {
    const std::string lower = lowercase(html);
    std::vector<std::string> blocks;
    for (size_t at = lower.find("<" + tag); at != std::string::npos;
         at = lower.find("<" + tag, at + 1)) {
        const char next = at + tag.size() + 1 < lower.size() ? lower[at + tag.size() + 1] : '\0';
        if (next != '>' && std::isspace(static_cast<unsigned char>(next)) == 0) continue;
        const auto open_end = lower.find('>', at);
        const auto close = lower.find("</" + tag, open_end);
        if (open_end == std::string::npos || close == std::string::npos)
            throw std::runtime_error("an unclosed <" + tag + "> element");
        const std::string attributes = lower.substr(at, open_end - at);
        if (tag == "script" && std::regex_search(attributes, std::regex(R"(\ssrc\s*=)"))) continue;
        blocks.push_back(html.substr(open_end + 1, close - open_end - 1));
    }
    return blocks;
}

struct PolicyInputs {
    std::vector<std::string> connect_origins;
    std::vector<std::string> script_hashes;
    std::vector<std::string> style_hashes;
};

void add_inline_hashes(const std::string& html, PolicyInputs& inputs) {
    for (const auto& block : inline_blocks(html, "script"))
        inputs.script_hashes.push_back("'sha256-" + base64(sha256(block)) + "'");
    for (const auto& block : inline_blocks(html, "style"))
        inputs.style_hashes.push_back("'sha256-" + base64(sha256(block)) + "'");
}

std::string joined(const std::string& first, const std::vector<std::string>& rest) {
    std::string out = first;
    for (const auto& item : rest) out += " " + item;
    return out;
}

std::string content_security_policy(const PolicyInputs& inputs) {
    return "default-src 'none'; " + joined("script-src 'self'", inputs.script_hashes) + "; " +
           joined("style-src 'self'", inputs.style_hashes) +
           "; "
           // The lobby's avatars carry their hue in a style attribute of generated markup.
           "style-src-attr 'unsafe-inline'; "
           "img-src 'self'; font-src 'self'; "
           // The background video reaches the player through a blob URL.
           "media-src 'self' blob:; " +
           joined("connect-src 'self'", inputs.connect_origins) +
           "; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr
            << "usage: torva-pagegen OUT_DIR UI_DIR [--replace FROM=TO]... [--connect URL]... "
               "FILE...\n";
        return 2;
    }
    try {
        const fs::path out_dir = argv[1];
        const fs::path ui_dir = argv[2];
        std::vector<Replacement> replacements;
        std::vector<std::string> files;
        PolicyInputs policy;
        for (int i = 3; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--replace" && i + 1 < argc) {
                std::string pair = argv[++i];
                auto eq = pair.find('=');
                replacements.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
            } else if (arg == "--connect" && i + 1 < argc) {
                policy.connect_origins.push_back(origin_of(argv[++i]));
            } else {
                files.push_back(arg);
            }
        }
        fs::create_directories(out_dir);
        std::ostringstream table;
        for (size_t i = 0; i < files.size(); ++i) {
            std::string data = read_file(ui_dir / files[i]);
            if (files[i] == "main.js") data = substitute(std::move(data), replacements, files[i]);
            if (fs::path(files[i]).extension() == ".html") add_inline_hashes(data, policy);
            const fs::path blob = fs::absolute(out_dir / ("page_" + std::to_string(i) + ".br"));
            const std::string compressed = compress(data, files[i]);
            write_file(blob, compressed);
            const std::string symbol = "torva_page_" + std::to_string(i);
            table << "    {" << c_string("/" + files[i]) << ", " << symbol << ", "
                  << compressed.size() << "U, " << data.size() << "U},\n";
        }
        std::ostringstream source;
        source
            << "// Generated by torva-pagegen; do not edit.\n#include \"shell/page_table.hpp\"\n\n";
        source << "asm(\".section .rodata\\n.balign 16\\n\"\n";
        for (size_t i = 0; i < files.size(); ++i) {
            const fs::path blob = fs::absolute(out_dir / ("page_" + std::to_string(i) + ".br"));
            source << "    \".global torva_page_" << i << "\\ntorva_page_" << i
                   << ":\\n.incbin \\\"" << blob.string() << "\\\"\\n\"\n";
        }
        source << "    \".previous\\n\");\n\n";
        for (size_t i = 0; i < files.size(); ++i)
            source << "extern \"C\" const unsigned char torva_page_" << i << "[];\n";
        source << "\nnamespace torva {\n\nnamespace {\nconst PageFile kPages[] = {\n"
               << table.str() << "};\n}  // namespace\n\n";
        source << "std::span<const PageFile> embedded_pages() { return kPages; }\n\n";
        source << "const char* embedded_page_policy() {\n    return "
               << c_string(content_security_policy(policy)) << ";\n}\n\n}  // namespace torva\n";
        write_file(out_dir / "page_table.cpp", source.str());
    } catch (const std::exception& e) {
        std::cerr << "torva-pagegen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
