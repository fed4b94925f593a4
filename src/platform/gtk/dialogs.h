// gtk/dialogs.h: a page's dialogs (alert, confirm, prompt, leave-page), shown in a window of the program's
// own, and its print dialogs, each kind in a burst and then one a while.
#pragma once
#include <webkit2/webkit2.h>

#include <cstddef>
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
  CallBudget sign_ins;
  bool told_foreign_sign_in = false;  // the stderr line of a refused sign-in of another origin
};

// The "script-dialog" answer (always handled here). Within the budget the dialog is shown in a window of
// the program's own over the view's window: the engine's own names the view's address as the asker,
// though a frame of any origin in the page may ask, and this engine tells neither the frame nor its
// origin; ours names no site. It is answered when the user answers it, or as dismissed when the view
// goes. Beyond the budget it is answered at once as if dismissed (a confirm is refused, a prompt gives
// nothing, leaving the page is allowed); the first refusal of a run writes one stderr line naming the view.
bool answer_script_dialog(PageDialogs& shown, WebKitWebView* view, WebKitScriptDialog* dialog, Clock& clock,
                          const std::string& label);
// The "print" answer: false lets the engine show its print dialog; true shows none.
bool answer_print(PageDialogs& shown, Clock& clock, const std::string& label);
// Whether the page may ask the user to sign in once more now (the same pace as its dialogs).
bool may_ask_sign_in(PageDialogs& shown, Clock& clock, const std::string& label);

// A window of the program's own over the view's window (transient for it, centred on it, not modal: the
// rest of the window stays in use), destroyed with the view.
GtkWidget* dialog_over(WebKitWebView* view, const char* title);
// A label holding `text` as it is (never markup), wrapped; at most `most` bytes of it, read only that far.
GtkWidget* text_label(const char* text, std::size_t most);

}  // namespace kelvo::platform::gtk
