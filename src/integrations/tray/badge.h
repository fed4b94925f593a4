// badge.h: the unread badge: the CRM page's unread count on the taskbar entry, the tray icon and its
// tooltip, and the "crm" tab; the body of "report_live_status".
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host.h"

namespace kelvo::badge {

// A reported count above the cap is taken as the cap everywhere.
inline constexpr uint32_t kUnreadCap = 9999;
// Changes the desktop's side of the badge takes at once, and how soon one more may follow; a change
// beyond them is applied when the interval has passed (the count standing then). A count the page keeps
// changing is shown every two seconds: each showing costs the window, the panel and the bar's page a
// drawing of their own (the bar's alone some 14 ms of CPU between the program and its web process), and
// once a second still kept a busy queue's tree near twice its quiet CPU.
inline constexpr std::size_t kDesktopBadgeBurst = 10;
inline constexpr std::chrono::milliseconds kDesktopBadgeInterval{2000};
inline constexpr const char* kUpdatedLog = "okunmamış sayısı güncellendi";
inline constexpr const char* kApplyingLog = "okunmamış sayısı uygulanıyor";
inline constexpr const char* kOverlayFailedLog = "overlay ikonu ayarlanamadı";
inline constexpr const char* kTrayIconFailedLog = "tepsi ikonu ayarlanamadı";

// The picture for a count: none for 0, "1" to "9", and "9plus" from 10 on.
std::optional<std::string> image_suffix(uint32_t count);
// The taskbar overlay for a count, decoded from the built-in picture each time; none for 0 and when the
// picture does not decode.
std::optional<platform::Icon> overlay_image(uint32_t count);
// The tray icon for a count at each of the tray's sides: the resting picture for 0, else the built-in
// picture drawn at each (none when it does not decode).
std::vector<platform::Icon> tray_images(platform::Host& host, uint32_t count);
// "Kelvo Desktop", or "Kelvo Desktop — <count> okunmamış".
std::string tray_tooltip(uint32_t count);

// Applies a report of the "crm" page (its argument read, its caller admitted; UI thread): nothing for a
// null answer, or the answer's error text.
std::optional<std::string> report_live_status(platform::Host& host, std::optional<uint32_t> unread);

}  // namespace kelvo::badge
