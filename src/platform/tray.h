// tray.h: the program's icon in the desktop's notification area, with its tooltip, its menu and the
// handlers for a click on the icon and for a menu item chosen by its id.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kelvo::platform {

// The icon's image: PNG bytes, or the name of an icon the desktop knows.
struct TrayImage {
  enum class Kind { Png, Named };
  Kind kind = Kind::Png;
  std::string data;  // the PNG file's bytes, or the icon's name
  static TrayImage png(std::string bytes) {
    TrayImage image;
    image.data = std::move(bytes);
    return image;
  }
  static TrayImage named(std::string name) {
    TrayImage image;
    image.kind = Kind::Named;
    image.data = std::move(name);
    return image;
  }
};

// One entry of the menu. A chosen item or check item reports its id; a submenu holds its entries;
// a separator has neither id nor text.
struct TrayMenuItem {
  enum class Kind { Item, Check, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;                // check items: the mark shown at first
  std::vector<TrayMenuItem> children;  // submenus

  static TrayMenuItem item(std::string id, std::string text) {
    return make(Kind::Item, std::move(id), std::move(text));
  }
  static TrayMenuItem check(std::string id, std::string text, bool checked) {
    TrayMenuItem entry = make(Kind::Check, std::move(id), std::move(text));
    entry.checked = checked;
    return entry;
  }
  static TrayMenuItem submenu(std::string text, std::vector<TrayMenuItem> children) {
    TrayMenuItem entry = make(Kind::Submenu, "", std::move(text));
    entry.children = std::move(children);
    return entry;
  }
  static TrayMenuItem separator() { return make(Kind::Separator, "", ""); }

 private:
  static TrayMenuItem make(Kind kind, std::string id, std::string text) {
    TrayMenuItem entry;
    entry.kind = kind;
    entry.id = std::move(id);
    entry.text = std::move(text);
    return entry;
  }
};

// The host's one tray icon. Nothing is shown until show(); the setters may come before or after it.
// Handlers run on the UI thread. The menu flips a check item's mark itself before its choice is reported.
class Tray {
 public:
  using ClickHandler = std::function<void()>;                      // the left button released on the icon
  using MenuHandler = std::function<void(const std::string& id)>;  // an item or check item chosen
  virtual ~Tray() = default;
  virtual Status set_icon(const TrayImage& image) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_menu(std::vector<TrayMenuItem> items) = 0;
  virtual Status set_click_handler(ClickHandler handler) = 0;
  virtual Status set_menu_handler(MenuHandler handler) = 0;
  // Puts the icon into the notification area.
  virtual Status show() = 0;
};

}  // namespace kelvo::platform
