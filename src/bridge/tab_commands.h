// tab_commands.h: the bar's and the page script's commands that change the tab list (new, activate, close,
// colour, open), and the reload of the chat and mail tabs.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/url.h"
#include "platform/bridge.h"
#include "platform/host.h"
#include "platform/result.h"

namespace kelvo::tab_commands {

inline constexpr const char* kTabNotFoundText = "sekme bulunamadı";
inline constexpr const char* kFixedTabText = "sabit sekme kapatılamaz";
inline constexpr const char* kNoColorTabText = "bu sekmenin rengi değiştirilemez";
inline constexpr const char* kColorFormatText = "renk #rrggbb biçiminde olmalı";

// The four task commands: each moves its call into a task and returns at once; the task makes the caller
// check, does the work and answers the call (null, or the refusal) when it ends.
void spawn_tab_new(platform::Host& host, std::string caller, platform::Responder responder);
void spawn_tab_activate(platform::Host& host, std::string caller, std::string id,
                        platform::Responder responder);
void spawn_tab_close(platform::Host& host, std::string caller, std::string id, platform::Responder responder);
void spawn_open_tab(platform::Host& host, std::string caller, std::string url,
                    std::optional<std::string> title, platform::Responder responder);

// The task bodies, after the arguments were read.
platform::Status tab_new(platform::Host& host, std::string_view caller);
platform::Status tab_activate(platform::Host& host, std::string_view caller, const std::string& id);
platform::Status tab_close(platform::Host& host, std::string_view caller, const std::string& id);
platform::Status open_tab(platform::Host& host, std::string_view caller, const std::string& url,
                          const std::optional<std::string>& title);

// "tab_set_color" (on the thread that delivers the call): a colour for "chat" or "mail", or a reset (none).
platform::Status tab_set_color(platform::Host& host, std::string_view caller, const std::string& id,
                               const std::optional<std::string>& color);

// The text of "tab-colors.json": the map indented by two spaces, "{}" when empty, no final line break.
std::string tab_colors_text(const std::map<std::string, std::string>& colors);

// Navigates each existing webview of "chat" and "mail" to its home address; failures are logged.
void reload_chat_and_mail_tabs(platform::Host& host, const Url& crm);

}  // namespace kelvo::tab_commands
