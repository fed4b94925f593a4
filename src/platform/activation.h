// activation.h: what the desktop hands a program to bring its window forward for something the user
// did elsewhere (a second start, a click on the tray or on a notification).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo::platform {

// The longest token taken: the desktops' own are far shorter (a few dozen characters).
inline constexpr std::size_t kMaxActivationTokenBytes = 512;

struct ActivationToken {
  std::string wayland;  // an xdg-activation token (XDG_ACTIVATION_TOKEN, a service's activation token)
  std::string x11;      // a startup notification id (DESKTOP_STARTUP_ID)
  bool empty() const { return wayland.empty() && x11.empty(); }
  bool operator==(const ActivationToken&) const = default;
};

// True for a token fit to hand to the window system: 1 to kMaxActivationTokenBytes printable ASCII
// characters without space and without "|" (which would split a hand-over message).
bool is_activation_token(std::string_view text);

}  // namespace kelvo::platform
