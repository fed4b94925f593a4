// gtk/sign_in.h: a page's sign-in requests (a server asking for a user name and password), answered by
// the program.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/dialogs.h"
#include "platform/services.h"

namespace kelvo::platform::gtk {

// The "authenticate" answer (always handled here). A request of another origin than the page the view
// shows or loads (a frame's, an image's, a script's of another site) is refused, as browsers refuse
// cross-origin sign-in prompts: a site inside the CRM page would ask over it, in words of its own choosing.
// Otherwise, within the page's pace of dialogs, a dialog of the program's own names the site (or the
// proxy) that asks and shows its realm as the site's own words; beyond it the request is refused. The
// first refusal of another origin's request writes one stderr line naming the view.
bool answer_sign_in(PageDialogs& shown, WebKitWebView* view, WebKitAuthenticationRequest* request,
                    Clock& clock, const std::string& label);

}  // namespace kelvo::platform::gtk
