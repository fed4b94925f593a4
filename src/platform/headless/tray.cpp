// headless/tray.cpp: the headless tray's operations, recorded on the UI thread, and its raised events.
#include "platform/headless/tray.h"

#include "platform/headless/op_text.h"

namespace kelvo::platform::headless {

namespace {

// The check item with the id, at any depth of the menu.
TrayMenuItem* find_check_item(std::vector<TrayMenuItem>& items, const std::string& id) {
  // Depth-first, in menu order: an item is tested before its children, and the first match wins.
  for (TrayMenuItem& item : items) {
    if (item.kind == TrayMenuItem::Kind::Check && item.id == id) return &item;
    if (TrayMenuItem* found = find_check_item(item.children, id)) return found;
  }
  return nullptr;
}

}  // namespace

// The scripted failure check comes first, so a failing operation neither changes the state nor
// gets recorded. The change runs under mutex_, and the record is written after that lock is
// released. A line reads "tray.<name>", plus " <detail>" when the detail is non-empty.
template <class Change>
Status HeadlessTray::op(const char* name, const std::string& detail, Change change) {
  // The lambda captures by reference; this works because run_on_ui returns the lambda's Status and
  // so has run it by then.
  return ui_.run_on_ui([&]() -> Status {
    if (recording_.fails(std::string("tray.") + name)) return Status::failure(std::string(name) + " failed");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    recording_.record(std::string("tray.") + name + (detail.empty() ? "" : " " + detail));
    return Status::success();
  });
}

Status HeadlessTray::set_icon(const std::vector<Icon>& sizes) {
  std::string detail;
  // Sizes are joined by spaces, e.g. 16x16 and 32x32 give "16x16 32x32". An empty list is recorded
  // as "none" while the stored icons are cleared.
  for (const Icon& icon : sizes) detail += (detail.empty() ? "" : " ") + icon_text(icon);
  return op("icon", detail.empty() ? "none" : detail, [&] { state_.icons = sizes; });
}

Status HeadlessTray::set_tooltip(const std::string& text) {
  return op("tooltip", text, [&] { state_.tooltip = text; });
}

Status HeadlessTray::set_menu(std::vector<TrayMenuItem> items) {
  // The detail is built before the items are moved into the state.
  std::string detail = menu_text(items);
  return op("menu", detail, [&] { state_.menu = std::move(items); });
}

Status HeadlessTray::set_checked(const std::string& id, bool checked) {
  return ui_.run_on_ui([&]() -> Status {
    // The scripted failure name is "tray.checked" for every id.
    if (recording_.fails("tray.checked")) return Status::failure("checked failed");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TrayMenuItem* check = find_check_item(state_.menu, id);
      // An unknown id, or one naming a non-check item, fails and records nothing.
      if (!check) return Status::failure("no check item " + id);
      check->checked = checked;
    }
    recording_.record("tray.checked " + id + " " + (checked ? "true" : "false"));
    return Status::success();
  });
}

Status HeadlessTray::set_icon_handler(IconHandler handler) {
  // After the swap the old handler sits in the parameter, so it is destroyed when this method
  // returns, outside mutex_.
  return op("icon_handler", "", [&] { icon_.swap(handler); });
}

Status HeadlessTray::set_menu_handler(MenuHandler handler) {
  return op("menu_handler", "", [&] { menu_.swap(handler); });
}

Status HeadlessTray::show() {
  return op("show", "", [&] { state_.shown = true; });
}

bool HeadlessTray::is_shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.shown;
}

TrayState HeadlessTray::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool HeadlessTray::raise(const TrayIconEvent& event) {
  IconHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.shown) return false;
    // The handler is copied under the lock and called outside it, so it may call back into the
    // tray without deadlocking on mutex_.
    handler = icon_;
  }
  if (!handler) return false;
  handler(event);
  return true;
}

bool HeadlessTray::choose(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.shown) return false;
    // The mark flips before the handler check and is not recorded. A shown tray without a menu
    // handler therefore still flips the mark and returns false.
    if (TrayMenuItem* check = find_check_item(state_.menu, id)) check->checked = !check->checked;
    handler = menu_;
  }
  if (!handler) return false;
  handler(id);
  return true;
}

void HeadlessTray::release_handlers() {
  IconHandler icon;
  MenuHandler menu;
  // The locals are declared before the lock, so the old handlers are destroyed after it is
  // released.
  std::lock_guard<std::mutex> lock(mutex_);
  icon.swap(icon_);
  menu.swap(menu_);
}

}  // namespace kelvo::platform::headless
