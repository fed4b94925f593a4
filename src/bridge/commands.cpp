// commands.cpp: the command table and the bodies of the shell core's own commands.
#include "bridge/commands.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/dropfiles.h"
#include "bridge/tab_commands.h"
#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "integrations/auth/auth.h"
#include "integrations/notify/mute.h"
#include "integrations/tray/badge.h"
#include "integrations/update/update.h"
#include "shell/bar.h"
#include "shell/invoke_errors.h"
#include "shell/pending_drops.h"
#include "shell/state.h"
#include "shell/tabs.h"
#include "shell/window.h"

namespace kelvo::commands {

using invoke_errors::invalid_args_text;
using invoke_errors::missing_key_complaint;
using invoke_errors::type_complaint;
using invoke_errors::value_complaint;
using platform::Responder;
using platform::Result;
using platform::Status;

// Matches are exact and case-sensitive, found by a linear scan of kCommandNames; comparing sizes
// first skips most names cheaply.
bool is_command_name(std::string_view name) {
  for (std::string_view known : kCommandNames)
    if (known.size() == name.size() && known == name) return true;
  return false;
}

namespace {

// The value under the key, nullptr when absent, or the refusal when the arguments are not an object.
Result<const Json*> find_key(const Json& args, std::string_view command, std::string_view key) {
  // Arguments that are not an object, such as an array or null, are refused at once, with the
  // complaint naming the key asked for. An absent key is a success holding nullptr, so each reader
  // decides for itself whether absence is an error.
  if (!args.is_object())
    return Result<const Json*>::failure(invalid_args_text(command, key, type_complaint(args, "a map")));
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

// Every refusal wraps its complaint in the command's invalid-arguments text, naming the command
// and the key.
template <class T>
Result<T> refuse(std::string_view command, std::string_view key, std::string complaint) {
  return Result<T>::failure(invalid_args_text(command, key, complaint));
}

// An unsigned 32-bit number from a value that is present and not null.
Result<uint32_t> u32_from(const Json& v, std::string_view command, std::string_view key) {
  // A float fails as a wrong type even when it is whole. Given 2.5, the complaint is about type;
  // given -1 or 4294967296, it is about value.
  if (!v.is_number_integer()) return refuse<uint32_t>(command, key, type_complaint(v, "u32"));
  // Parsed text gives non-negative numbers the unsigned form; a value built in code may be signed.
  const bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
                                               : v.get<int64_t>() >= 0 &&
                                                     v.get<int64_t>() <= std::numeric_limits<uint32_t>::max();
  if (!in_range) return refuse<uint32_t>(command, key, value_complaint(v, "u32"));
  // Reading the value as uint64_t is exact here: the range test above has already shown it lies
  // between 0 and 4294967295, whether it was stored signed or unsigned.
  return static_cast<uint32_t>(v.get<uint64_t>());
}

}  // namespace

// Null is a wrong type here, not a missing key, unlike read_optional_text, which accepts null.
Result<std::string> read_text(const Json& args, std::string_view command, std::string_view key) {
  auto found = find_key(args, command, key);
  if (!found) return Result<std::string>::failure(found.error());
  if (!*found) return refuse<std::string>(command, key, missing_key_complaint(key));
  if (!(*found)->is_string()) return refuse<std::string>(command, key, type_complaint(**found, "a string"));
  return (*found)->get<std::string>();
}

// An absent key and null both give nullopt, while an empty string stays a present, empty value.
Result<std::optional<std::string>> read_optional_text(const Json& args, std::string_view command,
                                                      std::string_view key) {
  using R = Result<std::optional<std::string>>;
  auto found = find_key(args, command, key);
  if (!found) return R::failure(found.error());
  if (!*found || (*found)->is_null()) return R(std::nullopt);
  if (!(*found)->is_string())
    return refuse<std::optional<std::string>>(command, key, type_complaint(**found, "a string"));
  return R((*found)->get<std::string>());
}

// A missing key gives the missing-key complaint; a null value reaches u32_from and gets a type
// complaint.
Result<uint32_t> read_u32(const Json& args, std::string_view command, std::string_view key) {
  auto found = find_key(args, command, key);
  if (!found) return Result<uint32_t>::failure(found.error());
  if (!*found) return refuse<uint32_t>(command, key, missing_key_complaint(key));
  return u32_from(**found, command, key);
}

Result<std::optional<uint32_t>> read_optional_u32(const Json& args, std::string_view command,
                                                  std::string_view key) {
  using R = Result<std::optional<uint32_t>>;
  auto found = find_key(args, command, key);
  if (!found) return R::failure(found.error());
  if (!*found || (*found)->is_null()) return R(std::nullopt);
  auto n = u32_from(**found, command, key);
  if (!n) return R::failure(n.error());
  return R(*n);
}

// Unsigned values above the largest int64_t are refused. For example, 9223372036854775808 gets a
// value complaint, while negative signed values pass through unchanged.
Result<std::optional<int64_t>> read_optional_i64(const Json& args, std::string_view command,
                                                 std::string_view key) {
  using R = Result<std::optional<int64_t>>;
  auto found = find_key(args, command, key);
  if (!found) return R::failure(found.error());
  const Json* v = *found;
  if (!v || v->is_null()) return R(std::nullopt);
  if (v->is_number_unsigned()) {
    const auto n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return refuse<std::optional<int64_t>>(command, key, value_complaint(*v, "i64"));
    return R(static_cast<int64_t>(n));
  }
  if (v->is_number_integer()) return R(v->get<int64_t>());
  return refuse<std::optional<int64_t>>(command, key, type_complaint(*v, "i64"));
}

// Only a JSON boolean is accepted: 0, 1 or the string "true" get a type complaint.
Result<bool> read_bool(const Json& args, std::string_view command, std::string_view key) {
  auto found = find_key(args, command, key);
  if (!found) return Result<bool>::failure(found.error());
  if (!*found) return refuse<bool>(command, key, missing_key_complaint(key));
  if (!(*found)->is_boolean()) return refuse<bool>(command, key, type_complaint(**found, "a boolean"));
  return (*found)->get<bool>();
}

// --- Caller checks and the bar's start-up answer ---------------------------------------------------------

Status require_bar_caller(std::string_view webview_label) {
  // Only the exact label "bar" passes. Any other caller is logged by its label and refused with
  // kBarOnlyText.
  if (webview_label == "bar") return Status::success();
  log::warn(log::target::commands, kUnauthorizedCallLog, {log::text("caller", webview_label)});
  return Status::failure(kBarOnlyText);
}

// When no tab view could be built, "tabs" is null rather than absent. The platform, inset and
// custom-controls fields are fixed values.
Json bar_boot_json(const BarBoot& boot) {
  Json out = Json::object();
  out["theme"] = theme::theme_to_json(boot.theme);
  out["tabs"] = boot.tabs ? *boot.tabs : Json(nullptr);
  out["update"] = boot.update;
  out["platform"] = "windows";
  out["leftInset"] = 0.0;
  out["customControls"] = true;
  out["test"] = boot.test;
  return out;
}

// When the host cannot start the task, the body never runs, so the refusal is sent here; otherwise
// the body is left to answer.
void spawn_task(platform::Host& host, Responder responder, std::function<void()> body) {
  Status started = host.spawn_task(std::move(body));
  if (!started) responder.reject(started.error());
}

namespace {

// One call on its way through the dispatcher.
struct Call {
  // These are references that last only as long as one dispatch. Handlers that answer later copy
  // the responder into their closures rather than keeping the Call.
  platform::Host& host;
  const platform::InvokeRequest& request;
  const Responder& responder;

  const std::string& name() const { return request.command; }
  const std::string& caller() const { return request.webview_label; }
  const Json& args() const { return request.args; }

  // The registered state, or the call refused for it.
  std::shared_ptr<AppState> state() const {
    // Callers that get a null state pointer just return, because the call has already been refused
    // here.
    std::shared_ptr<AppState> state = get_app_state(host);
    if (!state) responder.reject(invoke_errors::unregistered_state_text(name()));
    return state;
  }
  // The decoded argument, or the call refused for it.
  template <class T>
  std::optional<T> arg(Result<T> decoded) const {
    if (!decoded) {
      responder.reject(decoded.error());
      return std::nullopt;
    }
    return std::move(*decoded);
  }
  // False (the call refused) when the status is a failure.
  bool check(const Status& status) const {
    if (!status) responder.reject(status.error());
    return status.ok();
  }
  // A success answers with null.
  void answer(const Status& status) const {
    if (status)
      responder.resolve(nullptr);
    else
      responder.reject(status.error());
  }
};

// --- Window commands -------------------------------------------------------------------------------------

void bar_ready(const Call& call) {
  // The state is checked before the caller. The theme is copied inside the block, so the lock
  // guard ends before the tab view and update status are gathered; a poisoned lock refuses the
  // call.
  auto state = call.state();
  if (!state || !call.check(require_bar_caller(call.caller()))) return;
  BarBoot boot;
  {
    auto theme = state->theme.lock();
    if (theme.poisoned()) return call.responder.reject(kPoisonedLockText);
    boot.theme = *theme;
  }
  if (auto view = tabs::build_tabs_view(call.host)) boot.tabs = tabs::tabs_view_to_json(*view);
  boot.update = update::update_status_json(update::current_update_status(call.host));
  boot.test = state->config.test;
  call.responder.resolve(bar_boot_json(boot));
}

void win_minimize(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  auto window = window::main_window(call.host);
  if (!call.check(window.status())) return;
  call.answer((*window)->minimize());
}

// The answer is the new state: false after unmaximizing, true after maximizing. A failing step
// refuses the call before any answer is sent.
void win_toggle_maximize(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  auto window = window::main_window(call.host);
  if (!call.check(window.status())) return;
  Result<bool> maximized = (*window)->is_maximized();
  if (!call.check(maximized.status())) return;
  if (*maximized) {
    if (!call.check((*window)->unmaximize())) return;
    call.responder.resolve(false);
  } else {
    if (!call.check((*window)->maximize())) return;
    call.responder.resolve(true);
  }
}

void win_is_maximized(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  auto window = window::main_window(call.host);
  if (!call.check(window.status())) return;
  Result<bool> maximized = (*window)->is_maximized();
  if (!call.check(maximized.status())) return;
  call.responder.resolve(*maximized);
}

// Outside test mode, the close goes through close_main_window and the call is always answered with
// null. In test mode, the window itself is closed and its status becomes the answer.
void win_close(const Call& call) {
  auto state = call.state();
  if (!state || !call.check(require_bar_caller(call.caller()))) return;
  if (!state->config.test) {
    window::close_main_window(call.host);
    return call.responder.resolve(nullptr);
  }
  auto window = window::main_window(call.host);
  if (!call.check(window.status())) return;
  call.answer((*window)->close());
}

// --- Navigation ------------------------------------------------------------------------------------------

// The engine's own steps on the view: a script in the page would do nothing once the page's process has
// ended, and the bar's buttons are what brings such a page back.
void step_active_tab(const Call& call, platform::Status (platform::Webview::*step)()) {
  // Takes a pointer to one Webview member function and runs it on the active tab. It has no caller
  // check of its own.
  auto webview = tabs::active_tab_webview(call.host);
  if (!call.check(webview.status())) return;
  call.answer(((**webview).*step)());
}
void nav_back(const Call& call) {
  step_active_tab(call, &platform::Webview::go_back);
}
void nav_forward(const Call& call) {
  step_active_tab(call, &platform::Webview::go_forward);
}
void nav_reload(const Call& call) {
  step_active_tab(call, &platform::Webview::reload);
}

// The chat and mail tabs go to their own home addresses built from the CRM address; any other
// active tab is sent to the CRM address itself.
void nav_home(const Call& call) {
  auto state = call.state();
  if (!state || !call.check(require_bar_caller(call.caller()))) return;
  auto webview = tabs::active_tab_webview(call.host);
  if (!call.check(webview.status())) return;
  const Url& crm = state->config.crm_url;
  std::optional<Url> target;
  const std::string& label = (*webview)->label();
  if (label == "chat") target = tabs::tab_home_url(tabs::Kind::Chat, crm);
  if (label == "mail") target = tabs::tab_home_url(tabs::Kind::Mail, crm);
  const Url& home = target ? *target : crm;
  call.answer((*webview)->navigate(platform::WebviewUrl::web(home.href())));
}

// A call from the bar focuses the active tab, and a call from anywhere else focuses the bar.
// Repeated calls therefore move focus back and forth between them.
void focus_next_webview(const Call& call) {
  std::shared_ptr<platform::Webview> target;
  if (call.caller() == "bar") {
    auto active = tabs::active_tab_webview(call.host);
    if (!call.check(active.status())) return;
    target = *active;
  } else {
    target = call.host.webview("bar");
    if (!target) return call.responder.reject(kNoBarText);
  }
  call.answer(target->focus());
}

// --- Offline page ----------------------------------------------------------------------------------------

void crm_target(const Call& call) {
  auto state = call.state();
  if (!state) return;
  // An address without a host ("file:///…" has an empty one) is named "crm".
  std::optional<std::string_view> host = state->config.crm_url.host();
  // For example, an https CRM address with host "crm.local" answers "crm.local"; a file address
  // answers "crm".
  call.responder.resolve(host && !host->empty() ? std::string(*host) : std::string("crm"));
}

// An unreachable CRM answers false and navigates nothing. If navigating the crm view fails, the
// chat and mail tabs are not reloaded and the crm tab is not activated.
void retry_connection(const Call& call) {
  auto state = call.state();
  if (!state) return;
  const Url& crm = state->config.crm_url;
  const bool reachable = window::is_crm_reachable(call.host, crm);
  log::info(log::target::commands, kRetryLog, {log::boolean("reachable", reachable)});
  if (!reachable) return call.responder.resolve(false);
  auto webview = call.host.webview("crm");
  if (!webview) return call.responder.reject(kNoCrmWebviewText);
  if (!call.check(webview->navigate(platform::WebviewUrl::web(crm.href())))) return;
  tab_commands::reload_chat_and_mail_tabs(call.host, crm);
  tabs::activate_tab(call.host, "crm");
  call.responder.resolve(true);
}

// --- Tabs ------------------------------------------------------------------------------------------------

void report_tab_unread(const Call& call) {
  // The argument is decoded before the caller is checked, so a bad count is refused even for a
  // caller that is not allowed. Only the chat and mail views may report.
  auto count = call.arg(read_u32(call.args(), call.name(), "count"));
  if (!count) return;
  if (call.caller() != "chat" && call.caller() != "mail") return call.responder.reject(kChatMailOnlyText);
  std::optional<std::string> error = tabs::set_tab_unread(call.host, call.caller(), *count);
  if (error) return call.responder.reject(*error);
  call.responder.resolve(nullptr);
}

// Even the bar is always refused with kDevtoolsText.
void open_devtools(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  call.responder.reject(kDevtoolsText);
}

void tab_new(const Call& call) {
  tab_commands::spawn_tab_new(call.host, call.caller(), call.responder);
}

void tab_activate(const Call& call) {
  auto id = call.arg(read_text(call.args(), call.name(), "id"));
  if (!id) return;
  tab_commands::spawn_tab_activate(call.host, call.caller(), std::move(*id), call.responder);
}

void tab_close(const Call& call) {
  auto id = call.arg(read_text(call.args(), call.name(), "id"));
  if (!id) return;
  tab_commands::spawn_tab_close(call.host, call.caller(), std::move(*id), call.responder);
}

void tab_set_color(const Call& call) {
  auto id = call.arg(read_text(call.args(), call.name(), "id"));
  if (!id) return;
  // An absent or null color is passed on as nullopt.
  auto color = call.arg(read_optional_text(call.args(), call.name(), "color"));
  if (!color) return;
  call.answer(tab_commands::tab_set_color(call.host, call.caller(), *id, *color));
}

void open_tab(const Call& call) {
  auto url = call.arg(read_text(call.args(), call.name(), "url"));
  if (!url) return;
  auto title = call.arg(read_optional_text(call.args(), call.name(), "title"));
  if (!title) return;
  tab_commands::spawn_open_tab(call.host, call.caller(), std::move(*url), std::move(*title), call.responder);
}

// --- Theme -----------------------------------------------------------------------------------------------

void report_page_state(const Call& call) {
  auto state = call.state();
  if (!state) return;
  // The page's own text, when the host has it, also shows a report key given twice.
  auto decoded = call.request.args_text ? theme::decode_report_page_state_args_text(*call.request.args_text)
                                        : theme::decode_report_page_state_args(call.args());
  // The decoded result holds either a refusal text or a PageReport. Arguments are checked before
  // the caller, so any caller may receive a decoding refusal.
  if (auto* refusal = std::get_if<std::string>(&decoded)) return call.responder.reject(*refusal);
  if (!tabs::is_tab_label(call.caller())) return call.responder.reject(kReportCallerText);
  platform::Host& host = call.host;
  const theme::BarPush push = [&host](std::string_view kind, const Json& payload) {
    bar::push_to_bar(host, kind, payload);
  };
  const theme::FileReplace replace = [&host](const std::filesystem::path& path,
                                             std::string_view text) -> std::optional<std::string> {
    Status replaced = host.files().replace(path, text);
    if (!replaced) return replaced.error();
    return std::nullopt;
  };
  std::optional<std::string> refusal = theme::apply_page_report(
      state->theme, state->config.config_dir, push, replace, std::get<theme::PageReport>(decoded));
  if (refusal) return call.responder.reject(*refusal);
  call.responder.resolve(nullptr);
}

// --- The CRM page's reports and notifications, the paste and drop bridge: caller checks, then bodies -------

bool crm_only(const Call& call, const char* refusal) {
  if (call.caller() == "crm") return true;
  call.responder.reject(refusal);
  return false;
}
bool tab_or_bar(const Call& call) {
  if (call.caller() == "bar" || tabs::is_tab_label(call.caller())) return true;
  call.responder.reject(kUnauthorizedText);
  return false;
}

void report_live_status(const Call& call) {
  auto state = call.state();
  if (!state) return;
  // An absent or null unread count is passed on as nullopt.
  auto unread = call.arg(read_optional_u32(call.args(), call.name(), "unread"));
  if (!unread || !crm_only(call, kCrmReportText)) return;
  std::optional<std::string> error = badge::report_live_status(call.host, *unread);
  if (error) return call.responder.reject(*error);
  call.responder.resolve(nullptr);
}

void report_auth_change(const Call& call) {
  auto authenticated = call.arg(read_bool(call.args(), call.name(), "authenticated"));
  if (!authenticated || !crm_only(call, kCrmReportText)) return;
  auto state = call.state();
  if (!state) return;
  // The chat and mail tabs share the CRM's login, so they are reloaded to follow it.
  log::info(log::target::auth, "CRM oturumu değişti, sohbet ve e-posta sekmeleri yenileniyor",
            {log::boolean("authenticated", *authenticated)});
  tab_commands::reload_chat_and_mail_tabs(call.host, state->config.crm_url);
  // Json() resolves the call with null, the same answer as resolve(nullptr) elsewhere.
  call.responder.resolve(Json());
}

void auth_status(const Call& call) {
  auto state = call.state();
  if (!state || !call.check(require_bar_caller(call.caller()))) return;
  call.responder.resolve(auth::auth_status(*state));
}

// Unlike auth_status, this needs no registered state, so it works even before the state exists.
void auth_revoke(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  auth::auth_revoke(call.host);
  call.responder.resolve(Json());
}

void update_status(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  Result<Json> status = update::update_status_answer(call.host);
  if (!call.check(status.status())) return;
  call.responder.resolve(std::move(*status));
}

// The install held while it runs, let go when the last closure holding it is gone.
struct InstallSlot {
  std::shared_ptr<AppState> state;
  // Clears the flag so the next update_install is accepted.
  ~InstallSlot() { state->installing_update.store(false); }
};

// The download has no time limit and its server may be slow: it runs on a task, so the window goes on
// meanwhile. One install at a time; another one asked for meanwhile is refused.
void update_install(const Call& call) {
  if (!call.check(require_bar_caller(call.caller()))) return;
  std::shared_ptr<AppState> state = get_app_state(call.host);
  std::shared_ptr<InstallSlot> slot;
  if (state) {
    if (state->installing_update.exchange(true)) return call.responder.reject(update::kInstallRunningText);
    slot = std::shared_ptr<InstallSlot>(new InstallSlot{state});
  }
  spawn_task(call.host, call.responder, [&host = call.host, slot, responder = call.responder]() mutable {
    Status installed = update::install_update(host);
    // The slot is released before the answer, so the page may ask for another install as soon as
    // it hears the result.
    slot.reset();
    if (installed)
      responder.resolve(nullptr);
    else
      responder.reject(installed.error());
  });
}

void device_token_status(const Call& call) {
  auto state = call.state();
  if (!state || !crm_only(call, kCrmAskText)) return;
  call.responder.resolve(auth::device_token_status(call.host, *state));
}

void store_device_token(const Call& call) {
  auto state = call.state();
  if (!state) return;
  auto token = call.arg(read_text(call.args(), call.name(), "token"));
  if (!token) return;
  auto id = call.arg(read_optional_i64(call.args(), call.name(), "id"));
  // The token, then the id, are decoded before the caller check; an id that is absent or null is
  // passed as nullopt.
  if (!id || !crm_only(call, kCrmTokenText)) return;
  if (auto error = auth::store_device_token(call.host, *state, *token, *id))
    return call.responder.reject(*error);
  call.responder.resolve(Json());
}

// The longest title and body a page notification's log line carries, in characters.
constexpr std::size_t kNotificationTitleChars = 200;
constexpr std::size_t kNotificationBodyChars = 1000;

// The first characters (code points) of a text decoded from JSON.
std::string first_scalars(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t kept = 0; kept < count && at < text.size(); ++kept) at += decode_utf8(text, at).length;
  return text.substr(0, at);
}

void page_notification(const Call& call) {
  auto id = call.arg(read_u32(call.args(), call.name(), "id"));
  if (!id) return;
  auto title = call.arg(read_text(call.args(), call.name(), "title"));
  if (!title) return;
  auto body = call.arg(read_text(call.args(), call.name(), "body"));
  if (!body || !crm_only(call, kCrmNotifyText)) return;
  // A muted notification is still answered with null, so the page sees no difference.
  if (notify::notifications_muted(call.host)) {
    log::debug_log(log::target::notify, "bildirim susturuldu", {log::integer("id", *id)});
    return call.responder.resolve(nullptr);
  }
  std::string shown_title = first_scalars(*title, kNotificationTitleChars);
  std::string shown_body = first_scalars(*body, kNotificationBodyChars);
  log::info(log::target::notify, "sayfa bildirimi gösteriliyor",
            {log::integer("id", *id), log::display("title", shown_title),
             log::integer("body_len", shown_body.size())});
  call.responder.resolve(nullptr);
}

// The files of one drop onto the calling view from another program, recorded by the host at the drop under
// the number the page script was told with it: those of other drops are never handed over with them.
void dropped_files(const Call& call) {
  // Without a registered state no paths are taken, and the call answers an empty array. Only files
  // recorded for this caller under this drop number are returned, judged against the host clock's
  // current time.
  if (!tab_or_bar(call)) return;
  auto drop = call.arg(read_u32(call.args(), call.name(), "drop"));
  if (!drop) return;
  std::vector<std::filesystem::path> paths;
  if (std::shared_ptr<AppState> state = get_app_state(call.host))
    paths = dropfiles::take_drop(state->pending_drops, call.caller(), *drop, call.host.clock().now());
  if (paths.empty()) return call.responder.resolve(Json::array());
  // Up to 25 MiB a file: read off the UI thread.
  spawn_task(call.host, call.responder, [paths = std::move(paths), responder = call.responder] {
    responder.resolve(dropfiles::read_dropped_files(paths));
  });
}

// One of the few clipboard reads allowed at a time, given back when the last closure holding it is gone.
struct ClipboardReadSlot {
  std::shared_ptr<AppState> state;
  ~ClipboardReadSlot() { state->clipboard_reads.fetch_sub(1); }
};
constexpr int kMaxClipboardReads = 2;

// The clipboard's image as Base64 PNG, or null. Only a page of the CRM origin reads the clipboard, as
// only such a page gets the view's clipboard; every other caller is told there is none. A page asking
// again and again while images are still being read and encoded is told there is none.
void clipboard_image(const Call& call) {
  if (!tab_or_bar(call)) return;
  std::shared_ptr<AppState> state = get_app_state(call.host);
  UrlParseResult page = parse_url(call.request.page_url);
  if (!state || !page.url || page.url->origin() != state->config.crm_url.origin())
    return call.responder.resolve(nullptr);
  // fetch_add returns the count before this read. With kMaxClipboardReads at 2, a third read
  // arriving while two are running sees 2, undoes its increment, and is answered null.
  if (state->clipboard_reads.fetch_add(1) >= kMaxClipboardReads) {
    state->clipboard_reads.fetch_sub(1);
    return call.responder.resolve(nullptr);
  }
  // Made only after the count has been raised, so its destructor lowers it exactly once for this
  // read.
  auto slot = std::shared_ptr<ClipboardReadSlot>(new ClipboardReadSlot{state});
  platform::Host& host = call.host;
  host.clipboard().read_png(
      dropfiles::kMaxClipboardImageBytes,
      [&host, slot, responder = call.responder](std::shared_ptr<const std::string> png) mutable {
        if (!png) {
          slot.reset();  // before the answer: the page may ask again at once
          return responder.resolve(nullptr);
        }
        // Up to 25 MiB to encode: off the UI thread.
        spawn_task(host, responder, [slot = std::move(slot), png, responder]() mutable {
          std::string text = encode_base64(*png);
          slot.reset();
          responder.resolve(std::move(text));
        });
      });
}

// --- The table -------------------------------------------------------------------------------------------

struct Entry {
  std::string_view name;
  void (*run)(const Call&);
};

// In the order of kCommandNames.
constexpr Entry kTable[] = {
    {"bar_ready", bar_ready},
    {"win_minimize", win_minimize},
    {"win_toggle_maximize", win_toggle_maximize},
    {"win_is_maximized", win_is_maximized},
    {"win_close", win_close},
    {"nav_back", nav_back},
    {"nav_forward", nav_forward},
    {"nav_reload", nav_reload},
    {"nav_home", nav_home},
    {"focus_next_webview", focus_next_webview},
    {"crm_target", crm_target},
    {"retry_connection", retry_connection},
    {"report_tab_unread", report_tab_unread},
    {"open_devtools", open_devtools},
    {"tab_new", tab_new},
    {"tab_activate", tab_activate},
    {"tab_close", tab_close},
    {"tab_set_color", tab_set_color},
    {"open_tab", open_tab},
    {"report_page_state", report_page_state},
    {"report_live_status", report_live_status},
    {"report_auth_change", report_auth_change},
    {"auth_status", auth_status},
    {"auth_revoke", auth_revoke},
    {"device_token_status", device_token_status},
    {"store_device_token", store_device_token},
    {"update_status", update_status},
    {"update_install", update_install},
    {"page_notification", page_notification},
    {"dropped_files", dropped_files},
    {"clipboard_image", clipboard_image},
};
// Together with the check below, this makes a table entry that is missing, misspelled or out of
// order fail to compile.
static_assert(std::size(kTable) == kCommandNames.size());

constexpr bool table_matches_names() {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i)
    if (kTable[i].name != kCommandNames[i]) return false;
  return true;
}
static_assert(table_matches_names());

}  // namespace

// Returns true once a handler has run, even if that handler refused the call. It returns false
// only for a name with no entry, which route_page_command turns into "Command <name> not found".
bool dispatch_command(platform::Host& host, const platform::InvokeRequest& request, Responder responder) {
  const std::string_view name = request.command;
  for (const Entry& entry : kTable) {
    if (entry.name.size() != name.size() || entry.name != name) continue;
    entry.run(Call{host, request, responder});
    return true;
  }
  return false;
}

}  // namespace kelvo::commands
