// gtk/permissions.cpp: a view's permission requests and the clipboard reads its shell's world announces.
#include "platform/gtk/permissions.h"

#include <utility>

namespace kelvo::platform::gtk {

namespace {

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Media;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  return PermissionKind::Other;
}

}  // namespace

void note_clipboard_read(JSCValue* message, std::optional<std::string>& reader) {
  // "begin " and a document's address, or "end"; only the shell's own script world can post here.
  constexpr double kMostBytes = 16 * 1024;
  if (!message || !jsc_value_is_string(message)) return;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(message, "length");
  if (!length || jsc_value_to_double(length) > kMostBytes) return;
  g_autofree char* text = jsc_value_to_string(message);
  std::string_view note = text ? std::string_view(text) : std::string_view();
  constexpr std::string_view kBegin = "begin ";
  if (note.substr(0, kBegin.size()) == kBegin)
    reader = std::string(note.substr(kBegin.size()));
  else
    reader.reset();
}

bool answer_permission(WebKitPermissionRequest* request, const WebviewSpec& spec,
                       const std::vector<PermissionHandler>& handlers, std::string page_url,
                       std::optional<std::string>& reader) {
  PermissionRequest asked{permission_kind(request), std::move(page_url), std::nullopt};
  if (asked.kind == PermissionKind::ClipboardRead && spec.clipboard_pages) {
    // Only the read the shell's world announced, once; a frame's read, or one made past the page script,
    // has no document here and is refused.
    asked.document_url = std::exchange(reader, std::nullopt);
    if (!asked.document_url || !spec.clipboard_pages(*asked.document_url) ||
        !spec.clipboard_pages(asked.page_url)) {
      webkit_permission_request_deny(request);
      return true;
    }
  }
  PermissionDecision decision = PermissionDecision::Default;
  if (spec.on_permission) decision = spec.on_permission(asked);
  for (std::size_t i = 0; decision == PermissionDecision::Default && i < handlers.size(); ++i)
    decision = handlers[i](asked);
  if (decision == PermissionDecision::Grant) {
    webkit_permission_request_allow(request);
    return true;
  }
  if (decision == PermissionDecision::Deny) {
    webkit_permission_request_deny(request);
    return true;
  }
  return false;
}

}  // namespace kelvo::platform::gtk
