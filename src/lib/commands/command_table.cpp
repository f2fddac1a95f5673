#include "commands/command_table.hpp"

#include "core/args.hpp"

namespace torva {

namespace {

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Answer not_built_yet(std::string_view command) {
    return LauncherError::install(std::string(command) + " is not built yet").display();
}

Decoded<Json> decode_object(const Json& value) {
    if (!value.is_object()) return err(invalid_type_text(value, "a map"));
    return value;
}

}  // namespace

std::vector<Command> make_command_table(AppContext& context, SessionSlot& session) {
    std::vector<Command> table;
    table.push_back(
        {"current_platform_cmd", CommandMode::immediate,
         [&context](const Json&) -> Answer { return Json(context.settings.platform_key); }});
    table.push_back({"auth_status", CommandMode::immediate, [&session](const Json&) -> Answer {
                         return optional_text(auth_status(session));
                     }});
    table.push_back(
        {"auth_session_token", CommandMode::immediate,
         [&session](const Json&) -> Answer { return optional_text(auth_session_token(session)); }});
    table.push_back({"read_install_state", CommandMode::task,
                     [](const Json&) { return not_built_yet("read_install_state"); }});
    table.push_back({"download_and_install", CommandMode::task, [](const Json& args) -> Answer {
                         ArgReader reader("download_and_install", args);
                         auto manifest = reader.read<Json>("manifest", decode_object);
                         if (!manifest.ok()) return manifest.error();
                         auto url = reader.read_string("manifestUrl");
                         if (!url.ok()) return url.error();
                         return not_built_yet("download_and_install");
                     }});
    table.push_back({"uninstall_game", CommandMode::task,
                     [](const Json&) { return not_built_yet("uninstall_game"); }});
    table.push_back({"open_install_folder", CommandMode::task,
                     [](const Json&) { return not_built_yet("open_install_folder"); }});
    table.push_back(
        {"open_logs", CommandMode::task, [](const Json&) { return not_built_yet("open_logs"); }});
    table.push_back({"auth_login", CommandMode::task, [](const Json& args) -> Answer {
                         ArgReader reader("auth_login", args);
                         auto username = reader.read_string("username");
                         if (!username.ok()) return username.error();
                         auto password = reader.read_string("password");
                         if (!password.ok()) return password.error();
                         return not_built_yet("auth_login");
                     }});
    table.push_back({"launch_game", CommandMode::task,
                     [](const Json&) { return not_built_yet("launch_game"); }});
    return table;
}

}  // namespace torva
