// RFC 3339 times: the manifest's releasedAt and the install record's times.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "install/installed/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    auto time = parse_rfc3339(fuzz::as_text(data, size));
    if (!time) return 0;
    // The launcher writes back what it read, in its own form: "YYYY-MM-DDTHH:MM:SS", 0, 3, 6 or
    // 9 fraction digits, "Z". That text reads as the same instant and writes the same again.
    const std::string text = format_rfc3339(*time);
    const std::size_t length = text.size();
    fuzz::require(length == 20 || length == 24 || length == 27 || length == 30);
    fuzz::require(text[4] == '-' && text[10] == 'T' && text.back() == 'Z');
    auto again = parse_rfc3339(text);
    fuzz::require(again.has_value() && *again == *time);
    fuzz::require(format_rfc3339(*again) == text);
    return 0;
}
