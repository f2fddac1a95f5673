// The install record (launcher.json): the player's own file, which anything running as the
// player may have written, read at every start.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "install/installed/install_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    auto state = parse_install_state(fuzz::as_text(data, size));
    if (!state) return 0;
    // Whatever was read can be written again, and what is written reads back as the same record.
    auto written = format_install_record(*state);
    fuzz::require(written.ok());
    auto again = parse_install_state(written.value());
    fuzz::require(again.has_value());
    auto rewritten = format_install_record(*again);
    fuzz::require(rewritten.ok() && rewritten.value() == written.value());
    fuzz::require(again->installed_at == state->installed_at);
    fuzz::require(again->last_checked == state->last_checked);
    fuzz::require(again->install_path == state->install_path);
    fuzz::require(again->server == state->server);
    return 0;
}
