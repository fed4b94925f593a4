// notify.h: page notifications of the CRM tab turned into desktop toasts (with what the user does with
// them reported back to the page) and the shell's own toasts.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/host.h"

namespace kelvo::notify {

// What became of a page toast.
enum class ToastOutcome { Shown = 0, Activated = 1, Closed = 2 };

// Polls of a shown page toast's activation flag, and the time between two.
inline constexpr int kWatchPolls = 600;
inline constexpr std::chrono::milliseconds kWatchInterval{100};
// The longest title and body of a page toast, in bytes (cut between characters).
inline constexpr std::size_t kMaxToastTextBytes = 64 * 1024;
// Page toasts waiting for their outcome, at most; a notification beyond them is closed at once.
inline constexpr std::size_t kMaxWaitingToasts = 100;

// Hung on the CRM tab's engine (UI thread): the notification permission for pages of the CRM origin and
// the handler of the page's notifications.
void attach_notification_bridge(platform::Host& host, platform::WebviewEngine& engine);
// Grants the notification permission to a page of the CRM origin and denies it to every other; other
// permissions are left to the engine.
platform::PermissionDecision allow_notification_permission(platform::Host& host,
                                                           const platform::PermissionRequest& request);
// A page notification (UI thread); true: handled, the engine shows nothing of its own.
bool on_notification_received(platform::Host& host, std::shared_ptr<platform::PageNotification> notification);
void remember_page_notification(platform::Host& host, uint64_t id,
                                std::shared_ptr<platform::PageNotification> notification);
void show_page_toast(platform::Host& host, uint64_t id, const std::string& title, const std::string& body);
// Hands a shown toast to the one thread that polls every shown toast's flag (started when it is not running).
void watch_toast_activation(platform::Host& host, uint64_t id, std::shared_ptr<std::atomic<bool>> activated);
void post_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome);
void deliver_toast_outcome(platform::Host& host, uint64_t id, ToastOutcome outcome);
// How many page notifications wait for their outcome (UI thread).
std::size_t remembered_page_notifications(platform::Host& host);

// Shell toasts sent to the desktop at once, at most, and how soon one more may follow.
inline constexpr std::size_t kShellToastBurst = 10;
inline constexpr std::chrono::milliseconds kShellToastInterval{1000};

// A toast of the shell's own (not muted), handed to the desktop without waiting for its answer; with a
// file, a click shows the file in its folder. Beyond the budget above it is left out (its info line is still
// written).
void show_shell_notification(platform::Host& host, const std::string& title, const std::string& body,
                             std::optional<std::filesystem::path> file);
void on_shell_toast_activated(platform::Shell& shell, const std::filesystem::path& path);

}  // namespace kelvo::notify
