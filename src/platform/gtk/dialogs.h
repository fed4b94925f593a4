// gtk/dialogs.h: a page's dialogs (alert, confirm, prompt, leave-page) and print dialogs, shown in a burst
// and then one a while.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "platform/call_budget.h"
#include "platform/services.h"

namespace kelvo::platform::gtk {

// What a view's page has shown of each kind. A page, a frame of any origin in it included, that asks for
// them in a loop holds its view (and the print dialog the whole window) until each is answered; beyond a
// burst it gets one a while. UI thread.
struct PageDialogs {
  CallBudget dialogs;
  CallBudget prints;
};

// The "script-dialog" answer: false lets the engine show the dialog; true answers it here as if dismissed
// (a confirm is refused, a prompt gives nothing, leaving the page is allowed). The first refusal of a run
// writes one stderr line naming the view.
bool answer_script_dialog(PageDialogs& shown, WebKitScriptDialog* dialog, Clock& clock,
                          const std::string& label);
// The "print" answer: false lets the engine show its print dialog; true shows none.
bool answer_print(PageDialogs& shown, Clock& clock, const std::string& label);

}  // namespace kelvo::platform::gtk
