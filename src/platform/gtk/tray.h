// gtk/tray.h: the tray icon on the desktop: a StatusNotifierItem on the session bus with its menu exported
// as a D-Bus menu, registered with the StatusNotifierWatcher; where no watcher runs, an X11 system-tray icon.
#pragma once
#include <memory>

#include "platform/host.h"
#include "platform/tray.h"

namespace kelvo::platform::gtk {

class GtkTray final : public Tray {
 public:
  explicit GtkTray(Host& host);
  ~GtkTray() override;
  Status set_icon(const std::vector<Icon>& sizes) override;
  Status set_tooltip(const std::string& text) override;
  Status set_menu(std::vector<TrayMenuItem> items) override;
  Status set_checked(const std::string& id, bool checked) override;
  Status set_icon_handler(IconHandler handler) override;
  Status set_menu_handler(MenuHandler handler) override;
  // Registers the item with the watcher when one runs, else docks in the X11 system tray; the error says
  // that neither is there. An item whose watcher starts (or restarts) later registers then.
  Status show() override;
  bool is_shown() override;

  struct Impl;  // UI thread only

 private:
  Host& host_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::platform::gtk
