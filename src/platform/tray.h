// tray.h: the program's icon in the desktop's notification area, with its tooltip, its menu and the
// handlers for a click on the icon and for a menu item chosen by its id.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/icon.h"
#include "platform/result.h"

namespace kelvo::platform {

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

// What the pointer did on the icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;  // Click: the button went up (false: it went down)
  static TrayIconEvent click(Button button, bool released = true) {
    TrayIconEvent event;
    event.button = button;
    event.released = released;
    return event;
  }
  static TrayIconEvent of(Kind kind) {
    TrayIconEvent event;
    event.kind = kind;
    return event;
  }
};

// The host's one tray icon. Nothing is shown until show(); the setters may come before or after it.
// Handlers run on the UI thread. The menu flips a check item's mark itself before its choice is reported.
class Tray {
 public:
  using IconHandler = std::function<void(const TrayIconEvent& event)>;  // every pointer event on the icon
  using MenuHandler = std::function<void(const std::string& id)>;       // an item or check item chosen
  virtual ~Tray() = default;
  // The picture at each size given, for the panel to draw the one that fits it (none: the icon shows no
  // image).
  virtual Status set_icon(const std::vector<Icon>& sizes) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_menu(std::vector<TrayMenuItem> items) = 0;
  // Sets the mark of the check item with the id; an id that is not a check item of the menu is an error.
  virtual Status set_checked(const std::string& id, bool checked) = 0;
  virtual Status set_icon_handler(IconHandler handler) = 0;
  virtual Status set_menu_handler(MenuHandler handler) = 0;
  // Puts the icon into the notification area; the error says why there is none.
  virtual Status show() = 0;
  // True while the icon is in the notification area (after a successful show()).
  virtual bool is_shown() = 0;
};

}  // namespace kelvo::platform
