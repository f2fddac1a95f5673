// A call from the page through the bridge, and the arguments the two commands that take any
// read from it, as the command table reads them.
#include <cstddef>
#include <cstdint>

#include "commands/args.hpp"
#include "commands/page_call.hpp"
#include "fuzz_support.hpp"
#include "install/release/manifest.hpp"

namespace torva::fuzz {
namespace {

void read_arguments(PageCall& call) {
    ArgReader install("download_and_install", call.args);
    (void)install.read<Manifest>("manifest", decode_manifest);
    (void)install.read_string("manifestUrl");
    auto repair = install.optional_bool("repair");
    if (repair.ok() && repair.value()) require(call.args.at("repair").is_boolean());

    ArgReader login("auth_login", call.args);
    auto username = login.read_string("username");
    if (username.ok()) require(call.args.at("username").get<std::string>() == username.value());
    const auto said = login.read_string("password");
    auto password = login.take_secret("password");
    require(password.ok() == said.ok());
    if (password.ok()) {
        require(password->view() == said.value());
        require(call.args.at("password").get_ref<const std::string&>().empty());
    }
}

}  // namespace
}  // namespace torva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torva;
    auto call = read_page_call(fuzz::as_text(data, size));
    if (!call.ok()) {
        fuzz::require(!call.error().empty());
        return 0;
    }
    // A copy: taking the password empties it in the record, and the call is resent whole below.
    PageCall taken = call.value();
    fuzz::read_arguments(taken);
    // A call that was read is the same call when the page sends it again as JSON.
    const JsonValue resent{{"command", call->command}, {"args", call->args}};
    auto again = read_page_call(resent.dump());
    fuzz::require(again.ok());
    fuzz::require(again->command == call->command && again->args == call->args);
    return 0;
}
