// torva-pagegen: compresses the page files into the launcher at build time, and embeds the bridge
// script and the window icons.
//   torva-pagegen OUT_DIR UI_DIR [--replace FROM=TO]... [--connect URL]... FILE...
//   torva-pagegen --script OUT_CPP SCRIPT
//   torva-pagegen --icons OUT_CPP PNG...
// Writes one Brotli blob per file and page_table.cpp, which embeds the blobs with .incbin (fast
// to compile whatever their size) and lists them by absolute path. --replace substitutes a
// deployment setting in whichever page script holds it; a literal that no script holds, or that
// stands more than once, fails the build, so a renamed or moved constant cannot silently ship the
// placeholder address.
// The table also carries the content security policy the pages are served under: only our own
// scheme for code, styles, fonts and media, and only the origins of the --connect addresses (the
// same settings that go into the page scripts) for the page's own connections. Inline <style> and
// <script> blocks in the HTML files are allowed by their SHA-256 digests, so a block edited or
// injected later does not run.
// --script embeds the bridge script the shell injects into its page: not a page file, so it is
// neither compressed nor served, but written as one C string returned by torva::bridge_script(),
// so that its source stays a plain .js file the page tooling can check.
// --icons embeds the window's own icons as byte arrays returned by torva::window_icon_pngs(), in
// the order given. A file without the PNG signature fails the build: GTK would drop an icon it
// cannot decode without a word, and the window would go without it.
#include <openssl/evp.h>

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

bool is_script(const std::string& name) {
    const auto ext = fs::path(name).extension();
    return ext == ".js" || ext == ".mjs";
}

size_t occurrences(const std::string& text, const std::string& literal) {
    size_t count = 0;
    for (auto at = text.find(literal); at != std::string::npos;
         at = text.find(literal, at + literal.size()))
        ++count;
    return count;
}

// Each setting goes into the one page script that holds its placeholder, wherever the page keeps
// its settings. A placeholder found twice fails too: the page might read the copy left behind.
void substitute(std::vector<std::string>& data, const std::vector<std::string>& files,
                const std::vector<Replacement>& replacements) {
    for (const auto& r : replacements) {
        if (r.from.empty()) throw std::runtime_error("an empty literal to replace");
        std::vector<size_t> holders;
        size_t count = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (!is_script(files[i])) continue;
            const size_t here = occurrences(data[i], r.from);
            if (here > 0) holders.push_back(i);
            count += here;
        }
        if (count == 0) throw std::runtime_error("no page script has " + r.from + " to replace");
        if (count > 1) {
            std::string names;
            for (const size_t i : holders) names += (names.empty() ? "" : ", ") + files[i];
            throw std::runtime_error(r.from + " stands " + std::to_string(count) +
                                     " times in the page scripts (" + names +
                                     "); it must stand once");
        }
        std::string& text = data[holders.front()];
        text.replace(text.find(r.from), r.from.size(), r.to);
    }
}

// The text as the inside of a C string literal. Everything outside printable ASCII but the line
// break becomes a three-digit octal escape, which no following character can extend.
std::string c_escaped(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c > 0x7e) {
            out += '\\';
            for (const int shift : {6, 3, 0}) out += static_cast<char>('0' + ((c >> shift) & 7));
        } else {
            out += ch;
        }
    }
    return out;
}

std::string c_string(std::string_view text) {
    return "\"" + c_escaped(text) + "\"";
}

// A C string literal of the text, one source line per line of it, so the generated file reads
// like the script.
std::string c_literal_lines(std::string_view text) {
    std::string out = text.empty() ? "        \"\"" : "";
    for (size_t start = 0; start < text.size();) {
        const size_t line_end = text.find('\n', start);
        const size_t end = line_end == std::string_view::npos ? text.size() : line_end + 1;
        if (!out.empty()) out += '\n';
        out += "        \"" + c_escaped(text.substr(start, end - start)) + "\"";
        start = end;
    }
    return out;
}

void write_script_source(const fs::path& out_cpp, const fs::path& script) {
    const std::string text = read_file(script);
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error(script.string() + " holds a NUL byte");
    std::ostringstream source;
    source << "// Generated by torva-pagegen from " << script.filename().string()
           << "; do not edit.\n#include \"shell/bridge_script.hpp\"\n\n"
           << "namespace torva {\n\nconst char* bridge_script() {\n    return\n"
           << c_literal_lines(text) << ";\n}\n\n}  // namespace torva\n";
    if (out_cpp.has_parent_path()) fs::create_directories(out_cpp.parent_path());
    write_file(out_cpp, source.str());
}

// The digest a content security policy names an inline block by.
std::array<uint8_t, 32> sha256(std::string_view data) {
    std::array<uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size()) {
        throw std::runtime_error("cannot compute a SHA-256 digest");
    }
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

// The inside of a C array initialiser: every byte as hex, sixteen to a line.
std::string c_byte_rows(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += i % 16 == 0 ? "\n    " : " ";
        out += "0x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
        out += ',';
    }
    return out;
}

void require_png(const fs::path& path, std::string_view bytes) {
    static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
    if (!bytes.starts_with(kSignature))
        throw std::runtime_error(path.string() + " is not a PNG file (it lacks the PNG signature)");
}

void write_icon_source(const fs::path& out_cpp, const std::vector<fs::path>& pngs) {
    std::string names;
    std::ostringstream arrays;
    std::ostringstream rows;
    for (size_t i = 0; i < pngs.size(); ++i) {
        const std::string bytes = read_file(pngs[i]);
        require_png(pngs[i], bytes);
        const std::string array = "kIcon" + std::to_string(i);
        names += (i == 0 ? "" : ", ") + pngs[i].filename().string();
        arrays << "const unsigned char " << array << "[] = {" << c_byte_rows(bytes) << "\n};\n\n";
        rows << "    {" << array << ", sizeof " << array << "},\n";
    }
    std::ostringstream source;
    source << "// Generated by torva-pagegen from " << names
           << "; do not edit.\n#include \"shell/window_icons.hpp\"\n\n#include <array>\n\n"
           << "namespace torva {\n\nnamespace {\n\n"
           << arrays.str() << "const std::array<std::span<const unsigned char>, " << pngs.size()
           << "> kIcons{{\n"
           << rows.str() << "}};\n\n}  // namespace\n\n"
           << "std::span<const std::span<const unsigned char>> window_icon_pngs() { return kIcons; "
              "}\n\n}  // namespace torva\n";
    if (out_cpp.has_parent_path()) fs::create_directories(out_cpp.parent_path());
    write_file(out_cpp, source.str());
}

// OUT_DIR UI_DIR [--replace FROM=TO]... [--connect URL]... FILE...
void write_page_table(const std::vector<std::string>& args) {
    const fs::path out_dir = args[0];
    const fs::path ui_dir = args[1];
    std::vector<Replacement> replacements;
    std::vector<std::string> files;
    PolicyInputs policy;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--replace" && i + 1 < args.size()) {
            const std::string& pair = args[++i];
            auto eq = pair.find('=');
            replacements.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
        } else if (arg == "--connect" && i + 1 < args.size()) {
            policy.connect_origins.push_back(origin_of(args[++i]));
        } else {
            files.push_back(arg);
        }
    }
    std::vector<std::string> data;
    data.reserve(files.size());
    for (const auto& file : files) data.push_back(read_file(ui_dir / file));
    substitute(data, files, replacements);
    fs::create_directories(out_dir);
    std::ostringstream table;
    for (size_t i = 0; i < files.size(); ++i) {
        if (fs::path(files[i]).extension() == ".html") add_inline_hashes(data[i], policy);
        const fs::path blob = fs::absolute(out_dir / ("page_" + std::to_string(i) + ".br"));
        const std::string compressed = compress(data[i], files[i]);
        write_file(blob, compressed);
        const std::string symbol = "torva_page_" + std::to_string(i);
        table << "    {" << c_string("/" + files[i]) << ", " << symbol << ", " << compressed.size()
              << "U, " << data[i].size() << "U},\n";
    }
    std::ostringstream source;
    source << "// Generated by torva-pagegen; do not edit.\n#include \"shell/page_table.hpp\"\n\n";
    source << "asm(\".section .rodata\\n.balign 16\\n\"\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path blob = fs::absolute(out_dir / ("page_" + std::to_string(i) + ".br"));
        source << "    \".global torva_page_" << i << "\\ntorva_page_" << i << ":\\n.incbin \\\""
               << blob.string() << "\\\"\\n\"\n";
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
}

// Runs one mode; a failure is the build's error message.
template <typename Mode>
int run(Mode mode) {
    try {
        mode();
    } catch (const std::exception& e) {
        std::cerr << "torva-pagegen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--script")
        return run([&] { write_script_source(args[1], args[2]); });
    if (args.size() >= 3 && args[0] == "--icons")
        return run([&] { write_icon_source(args[1], {args.begin() + 2, args.end()}); });
    if (args.size() < 3 || args[0].starts_with("--")) {
        std::cerr
            << "usage: torva-pagegen OUT_DIR UI_DIR [--replace FROM=TO]... [--connect URL]... "
               "FILE...\n       torva-pagegen --script OUT_CPP SCRIPT\n"
               "       torva-pagegen --icons OUT_CPP PNG...\n";
        return 2;
    }
    return run([&] { write_page_table(args); });
}
