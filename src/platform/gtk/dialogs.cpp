// gtk/dialogs.cpp: a page's script and print dialogs, each kind in a burst and then one a while.
#include "platform/gtk/dialogs.h"

#include <chrono>
#include <cstdio>

namespace kelvo::platform::gtk {

namespace {

// A page's dialogs shown at once, and how soon one more may follow; the same for its print dialogs.
constexpr std::size_t kDialogBurst = 5;
constexpr std::chrono::milliseconds kDialogInterval{5000};
constexpr std::size_t kPrintBurst = 2;
constexpr std::chrono::milliseconds kPrintInterval{30000};

// Whether the page may have one more of a kind now; the first refusal of a run writes one stderr line
// naming `what` ("sayfanın <what> bir süre gösterilmiyor").
bool may_open(CallBudget& budget, std::size_t burst, std::chrono::milliseconds interval, Clock& clock,
              const std::string& label, const char* what) {
  bool first_refusal = false;
  if (take_from_budget(budget, clock.now(), burst, interval, first_refusal)) return true;
  if (first_refusal) std::fprintf(stderr, "%s: sayfanın %s bir süre gösterilmiyor\n", label.c_str(), what);
  return false;
}

}  // namespace

bool answer_script_dialog(PageDialogs& shown, WebKitScriptDialog* dialog, Clock& clock,
                          const std::string& label) {
  if (may_open(shown.dialogs, kDialogBurst, kDialogInterval, clock, label, "iletişim kutuları"))
    return false;  // the engine's own dialog
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return true;
}

bool answer_print(PageDialogs& shown, Clock& clock, const std::string& label) {
  return !may_open(shown.prints, kPrintBurst, kPrintInterval, clock, label, "yazdırma istekleri");
}

}  // namespace kelvo::platform::gtk
