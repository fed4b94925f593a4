// headless/tray.h: the headless tray icon: what the core set on it, and the events a test raises on it.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/headless/recording.h"
#include "platform/host.h"
#include "platform/tray.h"

namespace kelvo::platform::headless {

struct TrayState {
  bool shown = false;
  std::vector<Icon> icons;  // the picture at each size given
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // check items with their current mark
};

// Operations run on the UI thread (the host's hop), fail when a test says so ("tray.<name>") and are
// recorded ("tray.<name> <detail>").
class HeadlessTray final : public Tray {
 public:
  // ui: the host whose UI thread runs every operation.
  HeadlessTray(Host& ui, Recording& recording) : ui_(ui), recording_(recording) {}

  Status set_icon(const std::vector<Icon>& sizes) override;
  Status set_tooltip(const std::string& text) override;
  Status set_menu(std::vector<TrayMenuItem> items) override;
  Status set_checked(const std::string& id, bool checked) override;
  Status set_icon_handler(IconHandler handler) override;
  Status set_menu_handler(MenuHandler handler) override;
  Status show() override;
  bool is_shown() override;

  // For the host (UI thread).
  TrayState state();
  // A pointer event on the icon; false when it is not shown or has no icon handler.
  bool raise(const TrayIconEvent& event);
  // The item chosen (a check item's mark flips first); false when not shown or without a menu handler.
  bool choose(const std::string& id);
  void release_handlers();

 private:
  template <class Change>
  Status op(const char* name, const std::string& detail, Change change);

  Host& ui_;
  Recording& recording_;
  std::mutex mutex_;
  TrayState state_;
  IconHandler icon_;
  MenuHandler menu_;
};

}  // namespace kelvo::platform::headless
