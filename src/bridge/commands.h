// commands.h: the dispatcher of page-to-shell commands: the command table, argument decoding in a fixed
// order, the caller checks and the bar's start-up answer. The bridge's standard texts are in
// invoke_errors.h.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/bridge.h"
#include "platform/host.h"
#include "platform/result.h"
#include "shell/theme.h"

namespace kelvo::commands {

// The 31 commands the shell answers, compared byte for byte.
inline constexpr std::array<std::string_view, 31> kCommandNames = {"bar_ready",
                                                                   "win_minimize",
                                                                   "win_toggle_maximize",
                                                                   "win_is_maximized",
                                                                   "win_close",
                                                                   "nav_back",
                                                                   "nav_forward",
                                                                   "nav_reload",
                                                                   "nav_home",
                                                                   "focus_next_webview",
                                                                   "crm_target",
                                                                   "retry_connection",
                                                                   "report_tab_unread",
                                                                   "open_devtools",
                                                                   "tab_new",
                                                                   "tab_activate",
                                                                   "tab_close",
                                                                   "tab_set_color",
                                                                   "open_tab",
                                                                   "report_page_state",
                                                                   "report_live_status",
                                                                   "report_auth_change",
                                                                   "auth_status",
                                                                   "auth_revoke",
                                                                   "device_token_status",
                                                                   "store_device_token",
                                                                   "update_status",
                                                                   "update_install",
                                                                   "page_notification",
                                                                   "dropped_files",
                                                                   "clipboard_image"};

bool is_command_name(std::string_view name);

// Caller-check and command texts.
inline constexpr const char* kBarOnlyText = "bu komut yalnızca pencere barından çağrılabilir";
inline constexpr const char* kUnauthorizedCallLog = "yetkisiz komut çağrısı reddedildi";
inline constexpr const char* kChatMailOnlyText = "yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir";
inline constexpr const char* kOpenTabCallerText = "yalnızca CRM sekmeleri sekme açabilir";
inline constexpr const char* kReportCallerText = "yalnızca CRM sekmeleri rapor gönderebilir";
inline constexpr const char* kCrmReportText = "yalnızca crm webview'ı bildirebilir";
inline constexpr const char* kCrmAskText = "yalnızca crm webview'ı sorabilir";
inline constexpr const char* kCrmTokenText = "yalnızca crm webview'ı token verebilir";
inline constexpr const char* kCrmNotifyText = "yalnızca crm webview'ı bildirim gösterebilir";
inline constexpr const char* kUnauthorizedText = "yetkisiz";
inline constexpr const char* kNoBarText = "bar webview'ı yok";
inline constexpr const char* kNoCrmWebviewText = "crm webview'ı bulunamadı";
inline constexpr const char* kDevtoolsText = "devtools yalnızca geliştirme derlemesinde açık";
inline constexpr const char* kRetryLog = "bağlantı yeniden denendi";

// Argument readers: the value of one key of the arguments object, or the complete invalid-arguments text.
platform::Result<std::string> read_text(const Json& args, std::string_view command, std::string_view key);
platform::Result<std::optional<std::string>> read_optional_text(const Json& args, std::string_view command,
                                                                std::string_view key);
// An integer from 0 to 4294967295; a negative number, a fraction (3.0 included) or a larger one is refused.
platform::Result<uint32_t> read_u32(const Json& args, std::string_view command, std::string_view key);
platform::Result<std::optional<uint32_t>> read_optional_u32(const Json& args, std::string_view command,
                                                            std::string_view key);
platform::Result<std::optional<int64_t>> read_optional_i64(const Json& args, std::string_view command,
                                                           std::string_view key);
platform::Result<bool> read_bool(const Json& args, std::string_view command, std::string_view key);

// Ok for the webview "bar"; otherwise logs WARN "yetkisiz komut çağrısı reddedildi" (caller) and refuses.
platform::Status require_bar_caller(std::string_view webview_label);

// The answer of "bar_ready".
struct BarBoot {
  theme::Theme theme;
  std::optional<Json> tabs;  // the TabsView JSON; none gives null
  Json update;               // the stored update status
  bool test = false;
};
// {"theme","tabs","update","platform":"windows","leftInset":0.0,"customControls":true,"test"}.
Json bar_boot_json(const BarBoot& boot);

// The bridge's entry for every admitted call (UI thread). True when the name is one of the 31: the call is
// then answered by the command, now or (for a task command) when its task ends. False, with the call left
// unanswered, for any other name.
bool dispatch_command(platform::Host& host, const platform::InvokeRequest& request,
                      platform::Responder responder);

// Runs a task command's body off the UI thread. The body answers its call; when no task can be started
// the call is refused with the system's text.
void spawn_task(platform::Host& host, platform::Responder responder, std::function<void()> body);

}  // namespace kelvo::commands
