// gtk/sign_in.cpp: a page's sign-in requests, refused for another origin, else asked in a dialog of the
// program's own.
#include "platform/gtk/sign_in.h"

#include <cstdio>

namespace kelvo::platform::gtk {

namespace {

// How much of a realm is shown: the server writes it, as long as it likes.
constexpr std::size_t kRealmBytes = 256;

// The port of an origin, its scheme's own where none is given (a request's origin names 443, a page's
// none).
guint16 port_of(WebKitSecurityOrigin* origin) {
  if (guint16 port = webkit_security_origin_get_port(origin)) return port;
  const char* scheme = webkit_security_origin_get_protocol(origin);
  return g_strcmp0(scheme, "https") == 0 ? 443 : g_strcmp0(scheme, "http") == 0 ? 80 : 0;
}

// The site as the tab strip names it: the host, its port when not the scheme's own, and the scheme when
// not https.
std::string site_of(WebKitSecurityOrigin* origin) {
  const char* scheme = webkit_security_origin_get_protocol(origin);
  const char* host = webkit_security_origin_get_host(origin);
  std::string site =
      g_strcmp0(scheme, "https") != 0 ? std::string(scheme ? scheme : "") + "://" : std::string();
  site += host ? host : "";
  const guint16 port = port_of(origin);
  // This computes the scheme's own port the same way port_of falls back, so a port equal to the
  // scheme's default is left off.
  const guint16 own = g_strcmp0(scheme, "https") == 0 ? 443 : g_strcmp0(scheme, "http") == 0 ? 80 : 0;
  if (port != own) site += ":" + std::to_string(port);
  return site;
}

// Whether two origins are one: scheme, host and port.
bool same_origin(WebKitSecurityOrigin* a, WebKitSecurityOrigin* b) {
  const char* host = webkit_security_origin_get_host(a);
  const char* other = webkit_security_origin_get_host(b);
  // An empty or missing host in `a` never matches. Hosts are compared without regard to case and
  // schemes exactly. Ports go through port_of, so for https an unnamed port and 443 are one.
  return host && *host && other &&
         g_strcmp0(webkit_security_origin_get_protocol(a), webkit_security_origin_get_protocol(b)) == 0 &&
         g_ascii_strcasecmp(host, other) == 0 && port_of(a) == port_of(b);
}

// A sign-in request on screen; answered once.
struct ShownSignIn {
  // The reference is taken when the dialog is built and dropped in on_sign_in_gone, so the request
  // outlives the engine's own hold while the dialog is up.
  WebKitAuthenticationRequest* request = nullptr;  // held until answered
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* window = nullptr;
  // Set by whichever answer comes first (credentials or the engine's cancel), so on_sign_in_gone
  // cancels only a request nobody answered.
  bool answered = false;
  // Kept so the destroy handler can disconnect it before the request is released.
  gulong cancelled = 0;
};

// The engine gave the request up (its load was stopped): the dialog goes.
void on_sign_in_cancelled(WebKitAuthenticationRequest*, gpointer data) {
  auto* shown = static_cast<ShownSignIn*>(data);
  // Marked first, so the destroy handler that runs inside gtk_widget_destroy does not cancel a
  // request the engine already gave up.
  shown->answered = true;
  gtk_widget_destroy(shown->window);
}

void on_sign_in_response(GtkDialog* window, gint response, gpointer data) {
  auto* shown = static_cast<ShownSignIn*>(data);
  // Any other response, such as İptal or closing the window, destroys the dialog unanswered, and
  // on_sign_in_gone then cancels the request.
  if (!shown->answered && response == GTK_RESPONSE_OK) {
    WebKitCredential* credential = webkit_credential_new(gtk_entry_get_text(GTK_ENTRY(shown->user)),
                                                         gtk_entry_get_text(GTK_ENTRY(shown->password)),
                                                         WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(shown->request, credential);
    webkit_credential_free(credential);
    shown->answered = true;
  }
  gtk_widget_destroy(GTK_WIDGET(window));
}

void on_sign_in_gone(GtkWidget*, gpointer data) {
  auto* shown = static_cast<ShownSignIn*>(data);
  // Disconnecting before unref and delete keeps a later "cancelled" emission from reaching the
  // freed ShownSignIn.
  g_signal_handler_disconnect(shown->request, shown->cancelled);
  if (!shown->answered) webkit_authentication_request_cancel(shown->request);
  g_object_unref(shown->request);
  delete shown;
}

void show_sign_in(WebKitWebView* view, WebKitAuthenticationRequest* request, const std::string& site) {
  const bool proxy = webkit_authentication_request_is_for_proxy(request);
  GtkWidget* window = dialog_over(view, "Oturum açma isteği");
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(window));
  gtk_box_set_spacing(GTK_BOX(box), 10);
  // A proxy's request gets its own prefix, so the person sees that a proxy asks and not the site.
  std::string asks = (proxy ? "Vekil sunucu " : "") + site + " kullanıcı adı ve parola istiyor.";
  GtkWidget* heading = text_label(asks.c_str(), asks.size());
  g_autoptr(PangoAttrList) bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(heading), bold);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  const char* realm = webkit_authentication_request_get_realm(request);
  if (realm && *realm) {
    // The realm is the server's to write: it is shown as the site's words, never as the program's.
    std::string words = std::string(proxy ? "Vekil sunucunun" : "Sitenin") + " kendi sözleri:";
    GtkWidget* said = text_label(words.c_str(), words.size());
    gtk_style_context_add_class(gtk_widget_get_style_context(said), "dim-label");
    gtk_box_pack_start(GTK_BOX(box), said, FALSE, FALSE, 0);
    // text_label caps the realm at kRealmBytes.
    gtk_box_pack_start(GTK_BOX(box), text_label(realm, kRealmBytes), FALSE, FALSE, 0);
  }
  // Only the request is set here. The window and the cancel handler id are filled in once the
  // dialog exists.
  auto* shown = new ShownSignIn{WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))};
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  shown->user = gtk_entry_new();
  shown->password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(shown->password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(shown->password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(shown->user), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(shown->password), TRUE);
  GtkWidget* user_label = gtk_label_new("Kullanıcı adı");
  GtkWidget* password_label = gtk_label_new("Parola");
  gtk_label_set_xalign(GTK_LABEL(user_label), 0);
  gtk_label_set_xalign(GTK_LABEL(password_label), 0);
  gtk_grid_attach(GTK_GRID(grid), user_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), shown->user, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), shown->password, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  gtk_dialog_add_button(GTK_DIALOG(window), "İptal", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(window), "Oturum aç", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
  g_signal_connect(window, "response", G_CALLBACK(on_sign_in_response), shown);
  g_signal_connect(window, "destroy", G_CALLBACK(on_sign_in_gone), shown);
  shown->window = window;
  // Connected only after `window` is recorded, because on_sign_in_cancelled destroys
  // shown->window.
  shown->cancelled = g_signal_connect(request, "cancelled", G_CALLBACK(on_sign_in_cancelled), shown);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(shown->user);
}

}  // namespace

bool answer_sign_in(PageDialogs& shown, WebKitWebView* view, WebKitAuthenticationRequest* request,
                    Clock& clock, const std::string& label) {
  g_autoptr(WebKitSecurityOrigin) asker = webkit_authentication_request_get_security_origin(request);
  std::string site = asker ? site_of(asker) : std::string();
  // A proxy's request is exempt from the origin check, since the proxy is not the page's origin.
  if (!webkit_authentication_request_is_for_proxy(request)) {
    const char* shown_uri = webkit_web_view_get_uri(view);
    g_autoptr(WebKitSecurityOrigin) page =
        shown_uri ? webkit_security_origin_new_for_uri(shown_uri) : nullptr;
    if (!asker || !page || !same_origin(asker, page)) {
      // Printed once per PageDialogs, so repeated foreign requests log a single line.
      if (!shown.told_foreign_sign_in)
        std::fprintf(stderr, "%s: başka bir kaynağın oturum açma isteği reddedildi (%s)\n", label.c_str(),
                     site.c_str());
      shown.told_foreign_sign_in = true;
      webkit_authentication_request_cancel(request);
      return true;
    }
  }
  // When may_ask_sign_in says no, the request is cancelled here rather than left to the engine.
  if (!may_ask_sign_in(shown, clock, label)) {
    webkit_authentication_request_cancel(request);
    return true;
  }
  show_sign_in(view, request, site);
  // Always true: every request is answered here, either cancelled at once or answered later
  // through the dialog's handlers.
  return true;
}

}  // namespace kelvo::platform::gtk
