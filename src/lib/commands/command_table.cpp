/*
 * Binds each command name a page can call to its handler and to the mode it runs in. Handlers with
 * arguments read them through ArgReader and return the first rejection before any work starts; the
 * outcome then goes through answer, which encodes the value or passes on the error's text. The
 * handlers capture the context, session, games and cancel signal by reference, so these must
 * outlive the table and every running task. Installing and verifying share the one cancel signal
 * that cancel_install raises.
 */
#include "commands/command_table.hpp"

#include "account/auth_login.hpp"
#include "commands/args.hpp"
#include "install/download_and_install.hpp"
#include "install/installed/folder_commands.hpp"
#include "install/installed/install_state.hpp"
#include "install/installed/uninstall.hpp"
#include "install/installed/verify_install.hpp"
#include "install/update_download_size.hpp"
#include "launch/launch_game.hpp"

namespace torva {

namespace {

// A handler's outcome as the page gets it: the value, encoded, or the failure's display text as
// the call's rejection.
template <class T, class Encode>
Answer answer(const Outcome<T>& outcome, Encode encode) {
    if (!outcome.ok()) return err(Rejection(outcome.error().display()));
    return encode(outcome.value());
}

// A success without a value still has to be answered, so it becomes JSON null.
Answer answer_null(const Status& status) {
    return answer(status, [](Unit) { return Json(nullptr); });
}

// The arguments are read in the order manifest, manifestUrl, repair. If several are bad, the first
// in that order is reported, and the install starts only when all three are readable.
Answer run_download_and_install(const AppContext& context, CancelSignal& cancel, JsonValue& args) {
    ArgReader reader("download_and_install", args);
    auto manifest = reader.read<Manifest>("manifest", decode_manifest);
    if (!manifest.ok()) return err(manifest.error());
    auto url = reader.read_string("manifestUrl");
    if (!url.ok()) return err(url.error());
    auto repair = reader.optional_bool("repair");
    if (!repair.ok()) return err(repair.error());
    InstallOptions options;
    // Absent, null and false all mean an update; only an explicit true asks for a repair.
    options.mode = repair.value().value_or(false) ? InstallMode::repair : InstallMode::update;
    options.limits.stall_time = context.settings.patience.stall_time;
    options.retry.unit = context.settings.patience.retry_unit;
    options.cancel = &cancel;
    // cancel_install raises the signal and nothing in this table lowers it again, so it is handed
    // over a second time as the one whose earlier pause is to be forgotten.
    options.forget_earlier_pause = &cancel;
    return answer(download_and_install(context, manifest.value(), url.value(), options),
                  encode_install_state);
}

// A question, not an install: a pause of the install does not stop it, and it holds no lock.
Answer run_update_download_size(const AppContext& context, JsonValue& args) {
    ArgReader reader("update_download_size", args);
    auto manifest = reader.read<Manifest>("manifest", decode_manifest);
    if (!manifest.ok()) return err(manifest.error());
    DownloadOptions options;
    options.limits.stall_time = context.settings.patience.stall_time;
    options.retry.unit = context.settings.patience.retry_unit;
    // A known size of 0 still gives {"downloadBytes":0}, which the page can tell from the null it
    // gets when there is no size.
    return answer(update_download_size(context, manifest.value(), options), [](const auto& bytes) {
        return json_or_null(bytes, [](std::uint64_t n) { return Json{{"downloadBytes", n}}; });
    });
}

Answer run_auth_login(const AppContext& context, SessionSlot& session, JsonValue& args) {
    ArgReader reader("auth_login", args);
    auto username = reader.read_string("username");
    if (!username.ok()) return err(username.error());
    // Moved out, so from here on args holds an empty text under this key and the password lives
    // only in this local, until the login returns.
    auto password = reader.take_secret("password");
    if (!password.ok()) return err(password.error());
    return answer(auth_login(context, session, username.value(), password.value()),
                  [](const std::string& name) { return Json(name); });
}

}  // namespace

std::vector<Command> make_command_table(AppContext& context, SessionSlot& session, GameWatch& games,
                                        CancelSignal& install_cancel) {
    std::vector<Command> table;
    table.push_back(
        {"current_platform_cmd", CommandMode::immediate,
         [&context](const JsonValue&) -> Answer { return Json(context.settings.platform_key); }});
    // An immediate command waits for the slot's lock, so a task that held that lock across a
    // request would stall this one.
    table.push_back({"auth_status", CommandMode::immediate, [&session](const JsonValue&) -> Answer {
                         return json_or_null(auth_status(session));
                     }});
    table.push_back(
        {"auth_session_token", CommandMode::immediate, [&session](const JsonValue&) -> Answer {
             return json_or_null(auth_session_token(session));
         }});
    // Having no install state is not an error here: the page gets null, where launch_game would
    // fail with "not installed".
    table.push_back({"read_install_state", CommandMode::task, [&context](const JsonValue&) {
                         return answer(read_install_state(context), [](const auto& state) {
                             return json_or_null(state, encode_install_state);
                         });
                     }});
    table.push_back(
        {"download_and_install", CommandMode::task, [&context, &install_cancel](JsonValue& args) {
             return run_download_and_install(context, install_cancel, args);
         }});
    table.push_back({"update_download_size", CommandMode::task, [&context](JsonValue& args) {
                         return run_update_download_size(context, args);
                     }});
    // Immediate, so it is answered while the install it stops holds the task's worker.
    table.push_back(
        {"cancel_install", CommandMode::immediate, [&install_cancel](const JsonValue&) -> Answer {
             // The null says only that the signal is raised. The task may still be running, and it
             // answers its own call when it stops.
             install_cancel.raise();
             return Json(nullptr);
         }});
    // cancel_install pauses a check too: it is the one way to stop reading a large build.
    table.push_back(
        {"verify_install", CommandMode::task, [&context, &install_cancel](const JsonValue&) {
             // The shared signal fills both fields, so a raise meant for an install also reaches a
             // check that is running at the time.
             const VerifyOptions options{&install_cancel, &install_cancel};
             return answer(verify_install(context, options), [](const auto& report) {
                 return json_or_null(report, encode_verify_report);
             });
         }});
    table.push_back({"uninstall_game", CommandMode::task, [&context](const JsonValue&) {
                         return answer_null(uninstall_game(context));
                     }});
    table.push_back({"open_install_folder", CommandMode::task, [&context](const JsonValue&) {
                         return answer_null(open_install_folder(context));
                     }});
    table.push_back({"open_logs", CommandMode::task,
                     [&context](const JsonValue&) { return answer_null(open_logs(context)); }});
    // Takes the record by mutable reference because take_secret empties the password inside it.
    table.push_back({"auth_login", CommandMode::task, [&context, &session](JsonValue& args) {
                         return run_auth_login(context, session, args);
                     }});
    // The page's arguments are ignored: the install state and the session are read at launch, so
    // launching an installed game with nobody logged in fails with "login_required".
    table.push_back(
        {"launch_game", CommandMode::task, [&context, &session, &games](const JsonValue&) {
             return answer_null(launch_game(context, session, games));
         }});
    return table;
}

}  // namespace torva
