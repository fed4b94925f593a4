// gtk/activation.cpp: the offered token, and the compositor's activation asked on a queue of the
// program's own on GDK's connection (GDK keeps its own binding to itself).
#include "platform/gtk/activation.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <chrono>
#include <mutex>

#include "platform/activation.h"
#include "xdg-activation-v1-client-protocol.h"

namespace kelvo::platform::gtk {

namespace {

// A service sends its token right before the request it belongs to; one older than this was not
// followed by an activation and is not used for a later one.
constexpr std::chrono::seconds kOfferKept{10};

struct Offered {
  std::mutex mutex;
  std::string token;
  std::chrono::steady_clock::time_point at;
};

Offered& offered() {
  static Offered slot;
  return slot;
}

// The compositor's activation interface, bound once per process on a queue of its own.
struct Activation {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* activation = static_cast<Activation*>(data);
  if (std::string_view(interface) == xdg_activation_v1_interface.name && !activation->manager)
    activation->manager =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

Activation* bound(GdkDisplay* gdk_display) {
  static Activation activation;
  static bool tried = false;
  if (tried) return activation.manager ? &activation : nullptr;
  tried = true;
  activation.display = gdk_wayland_display_get_wl_display(gdk_display);
  if (!activation.display) return nullptr;
  activation.queue = wl_display_create_queue(activation.display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(activation.display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), activation.queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &kRegistryListener, &activation);
  wl_display_roundtrip_queue(activation.display, activation.queue);
  return activation.manager ? &activation : nullptr;
}

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::string*>(data) = token ? token : "";
}
const xdg_activation_token_v1_listener kTokenListener{on_token_done};

}  // namespace

void offer_activation_token(std::string token) {
  if (!is_activation_token(token)) return;
  Offered& slot = offered();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.token = std::move(token);
  slot.at = std::chrono::steady_clock::now();
}

std::string take_activation_token() {
  Offered& slot = offered();
  std::lock_guard<std::mutex> lock(slot.mutex);
  std::string token = std::move(slot.token);
  slot.token.clear();
  if (std::chrono::steady_clock::now() - slot.at > kOfferKept) return {};
  return token;
}

bool on_wayland(GtkWidget* widget) {
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
}

bool wayland_activate(GtkWidget* window, const std::string& token) {
  GdkWindow* shown = gtk_widget_get_window(window);
  if (!shown || !GDK_IS_WAYLAND_WINDOW(shown)) return false;
  wl_surface* surface = gdk_wayland_window_get_wl_surface(shown);
  Activation* activation = bound(gtk_widget_get_display(window));
  if (!surface || !activation) return false;
  std::string use = token;
  if (use.empty()) {
    // A token asked with no input event's serial: the compositor cannot tell it from the user's request
    // and marks the window as wanting attention instead of raising it.
    xdg_activation_token_v1* asked = xdg_activation_v1_get_activation_token(activation->manager);
    std::string given;
    xdg_activation_token_v1_add_listener(asked, &kTokenListener, &given);
    xdg_activation_token_v1_set_surface(asked, surface);
    xdg_activation_token_v1_commit(asked);
    // The compositor answers a commit at once; a second round trip is the bound.
    for (int round = 0; round < 2 && given.empty(); ++round) {
      if (wl_display_roundtrip_queue(activation->display, activation->queue) < 0) break;
    }
    xdg_activation_token_v1_destroy(asked);
    if (given.empty()) return false;
    use = std::move(given);
  }
  xdg_activation_v1_activate(activation->manager, use.c_str(), surface);
  wl_display_flush(activation->display);
  return true;
}

}  // namespace kelvo::platform::gtk
