// gtk/dialogs.cpp: a page's script dialogs in a window of the program's own, and its print dialogs, each
// kind in a burst and then one a while.
#include "platform/gtk/dialogs.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/text.h"

namespace kelvo::platform::gtk {

namespace {

// A page's dialogs shown at once, and how soon one more may follow; the same for its print dialogs.
constexpr std::size_t kDialogBurst = 5;
constexpr std::chrono::milliseconds kDialogInterval{5000};
constexpr std::size_t kPrintBurst = 2;
constexpr std::chrono::milliseconds kPrintInterval{30000};
// What of a page's message and a prompt's default text is shown: a page may hand megabytes, which a
// label would lay out on the UI thread.
constexpr std::size_t kMessageBytes = 4096;
constexpr std::size_t kDefaultTextBytes = 1024;

// Whether the page may have one more of a kind now; the first refusal of a run writes one stderr line
// naming `what` ("sayfanın <what> bir süre gösterilmiyor").
bool may_open(CallBudget& budget, std::size_t burst, std::chrono::milliseconds interval, Clock& clock,
              const std::string& label, const char* what) {
  bool first_refusal = false;
  if (take_from_budget(budget, clock.now(), burst, interval, first_refusal)) return true;
  if (first_refusal) std::fprintf(stderr, "%s: sayfanın %s bir süre gösterilmiyor\n", label.c_str(), what);
  return false;
}

// The first `most` bytes of a text the engine hands over, read no further (less a character the cut
// would split).
std::string head_of(const char* text, std::size_t most) {
  if (!text) return {};
  std::string_view read(text, strnlen(text, most + 1));
  return shortened(read, most);
}

// A page's dialog on screen; answered once, by the user's answer or as dismissed when it goes.
struct ShownScriptDialog {
  WebKitScriptDialog* dialog = nullptr;  // held until answered
  GtkWidget* entry = nullptr;            // a prompt's field
  bool answered = false;
};

void on_script_dialog_response(GtkDialog* window, gint response, gpointer data) {
  auto* shown = static_cast<ShownScriptDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(shown->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(shown->dialog, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (accepted && shown->entry)
        webkit_script_dialog_prompt_set_text(shown->dialog, gtk_entry_get_text(GTK_ENTRY(shown->entry)));
      break;
    default:
      break;
  }
  shown->answered = true;
  gtk_widget_destroy(GTK_WIDGET(window));
}

void on_script_dialog_gone(GtkWidget*, gpointer data) {
  auto* shown = static_cast<ShownScriptDialog*>(data);
  // Closed without an answer (its view went, or the window was closed): dismissed, staying on the page.
  if (!shown->answered &&
      webkit_script_dialog_get_dialog_type(shown->dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(shown->dialog, FALSE);
  webkit_script_dialog_close(shown->dialog);
  webkit_script_dialog_unref(shown->dialog);
  delete shown;
}

void show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  GtkWidget* window = dialog_over(view, leaving ? "Sayfadan ayrılma" : "Sayfadan ileti");
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(window));
  gtk_box_set_spacing(GTK_BOX(box), 10);
  auto* shown = new ShownScriptDialog{webkit_script_dialog_ref(dialog)};
  if (leaving) {
    // The page's own words are not shown for this one, as in any browser.
    gtk_box_pack_start(GTK_BOX(box),
                       text_label("Bu sayfadan ayrılmak istiyor musunuz? Yaptığınız değişiklikler "
                                  "kaydedilmemiş olabilir.",
                                  kMessageBytes),
                       FALSE, FALSE, 0);
  } else {
    GtkWidget* asker = text_label(
        "Bu sekmedeki sayfa ya da içindeki bir çerçeve diyor ki (hangi siteden "
        "geldiği bilinmiyor):",
        kMessageBytes);
    gtk_style_context_add_class(gtk_widget_get_style_context(asker), "dim-label");
    gtk_box_pack_start(GTK_BOX(box), asker, FALSE, FALSE, 0);
    GtkWidget* message = text_label(webkit_script_dialog_get_message(dialog), kMessageBytes);
    gtk_label_set_selectable(GTK_LABEL(message), TRUE);
    gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);
  }
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    shown->entry = gtk_entry_new();
    std::string text = head_of(webkit_script_dialog_prompt_get_default_text(dialog), kDefaultTextBytes);
    gtk_entry_set_text(GTK_ENTRY(shown->entry), text.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), shown->entry, FALSE, FALSE, 0);
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(window), leaving ? "Sayfada kal" : "İptal", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(window), leaving ? "Ayrıl" : "Tamam", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
  g_signal_connect(window, "response", G_CALLBACK(on_script_dialog_response), shown);
  g_signal_connect(window, "destroy", G_CALLBACK(on_script_dialog_gone), shown);
  gtk_widget_show_all(window);
  if (shown->entry) gtk_widget_grab_focus(shown->entry);
}

}  // namespace

GtkWidget* dialog_over(WebKitWebView* view, const char* title) {
  GtkWidget* window = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(window), title);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_is_toplevel(top)) {
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(window), 12);
  // The dialog belongs to the view's page: it goes when the view does (a closed tab).
  g_signal_connect_object(view, "destroy", G_CALLBACK(gtk_widget_destroy), window, G_CONNECT_SWAPPED);
  return window;
}

GtkWidget* text_label(const char* text, std::size_t most) {
  std::string shown = head_of(text, most);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(label), shown.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

bool answer_script_dialog(PageDialogs& shown, WebKitWebView* view, WebKitScriptDialog* dialog, Clock& clock,
                          const std::string& label) {
  if (may_open(shown.dialogs, kDialogBurst, kDialogInterval, clock, label, "iletişim kutuları")) {
    show_script_dialog(view, dialog);
    return true;
  }
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return true;
}

bool answer_print(PageDialogs& shown, Clock& clock, const std::string& label) {
  return !may_open(shown.prints, kPrintBurst, kPrintInterval, clock, label, "yazdırma istekleri");
}

bool may_ask_sign_in(PageDialogs& shown, Clock& clock, const std::string& label) {
  return may_open(shown.sign_ins, kDialogBurst, kDialogInterval, clock, label, "oturum açma istekleri");
}

}  // namespace kelvo::platform::gtk
