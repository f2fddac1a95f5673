/*
 * Converts between UTC instants counted in nanoseconds and RFC 3339 text. Formatting splits an
 * instant into a whole second and its fraction. Parsing moves one position through the text from
 * left to right, each helper advancing it past what it took, then checks the ranges of the fields,
 * subtracts the offset and scales the result to nanoseconds with overflow checks.
 */
#include "install/installed/rfc3339.hpp"

#include <date/date.h>

#include <cstdint>
#include <cstdio>

namespace torva {

namespace {

using std::chrono::nanoseconds;

// Expects 0 to 999'999'999. The padding keeps each digit's place: 120'000'000 gives ".120", 45'000
// gives ".000045" and 7 gives ".000000007".
std::string fraction_digits(long long nanos) {
    if (nanos == 0) return {};
    char text[32];
    if (nanos % 1'000'000 == 0) {
        (void)std::snprintf(text, sizeof text, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        (void)std::snprintf(text, sizeof text, ".%06lld", nanos / 1'000);
    } else {
        (void)std::snprintf(text, sizeof text, ".%09lld", nanos);
    }
    return text;
}

// Reads exactly `width` digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, size_t& pos, size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The position moves only once every digit has been read; on failure it stays where it was.
    pos += width;
    return value;
}

bool expect(std::string_view text, size_t& pos, char wanted) {
    if (pos >= text.size() || text[pos] != wanted) return false;
    ++pos;
    return true;
}

// No dot means a fraction of zero and leaves the position alone, but a dot with no digit after it
// is refused.
std::optional<nanoseconds> parse_fraction(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '.') return nanoseconds(0);
    ++pos;
    long long nanos = 0;
    int taken = 0;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits after the ninth are read past but dropped, so the fraction is cut, not rounded.
        if (taken < 9) {
            nanos = nanos * 10 + (text[pos] - '0');
            ++taken;
        }
        ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" has nanos 5 after one digit, and eight more
    // zeros make it 500'000'000.
    for (; taken < 9; ++taken) nanos *= 10;
    return nanoseconds(nanos);
}

// "Z" or "+hh:mm"/"-hh:mm": the offset to subtract to reach UTC.
std::optional<std::chrono::minutes> parse_offset(std::string_view text, size_t& pos) {
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
        return std::chrono::minutes(0);
    }
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    int sign = text[pos++] == '-' ? -1 : 1;
    auto hours = digits(text, pos, 2);
    if (!hours || !expect(text, pos, ':')) return std::nullopt;
    auto minutes = digits(text, pos, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "+09:00" gives 540 and "-05:30" gives -330.
    return std::chrono::minutes(sign * (*hours * 60 + *minutes));
}

}  // namespace

std::string format_rfc3339(UtcTime time) {
    // floor goes to the earlier second before 1970 too, which keeps the fraction from being
    // negative: one nanosecond before the epoch becomes second -1 and 999'999'999 nanoseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    auto nanos = (time - seconds).count();
    return date::format("%Y-%m-%dT%H:%M:%S", seconds) + fraction_digits(nanos) + "Z";
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    size_t pos = 0;
    auto year = digits(text, pos, 4);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    auto month = digits(text, pos, 2);
    if (!month || !expect(text, pos, '-')) return std::nullopt;
    auto day = digits(text, pos, 2);
    if (!day || pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' '))
        return std::nullopt;
    ++pos;
    auto hour = digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':')) return std::nullopt;
    auto minute = digits(text, pos, 2);
    if (!minute || !expect(text, pos, ':')) return std::nullopt;
    auto second = digits(text, pos, 2);
    if (!second) return std::nullopt;
    auto fraction = parse_fraction(text, pos);
    if (!fraction) return std::nullopt;
    auto offset = parse_offset(text, pos);
    // Text left over after the offset makes the whole input invalid.
    if (!offset || pos != text.size()) return std::nullopt;

    // Building the date checks nothing by itself; ok() below refuses a day its month does not
    // have, such as 30 February, before the date is converted.
    date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                             date::day(static_cast<unsigned>(*day))};
    // A leap second (":60") is accepted as RFC 3339 allows and lands on the next second.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    auto local = date::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                 std::chrono::seconds(*second);
    // The instant, not the year as written, must fit the 64-bit nanosecond count it is kept in
    // (1677 to 2262): an offset can carry a time near either end across a year's boundary, and
    // what the launcher writes in UTC must read back.
    std::int64_t since_epoch = 0;
    // Subtracting the offset may change the day: 00:30 at "+09:00" is 15:30 UTC on the day before.
    if (__builtin_mul_overflow((local - *offset).time_since_epoch().count(),
                               std::int64_t{1'000'000'000}, &since_epoch) ||
        __builtin_add_overflow(since_epoch, fraction->count(), &since_epoch))
        return std::nullopt;
    return UtcTime(nanoseconds(since_epoch));
}

}  // namespace torva
