// gtk/bridge_end.cpp: a view's end of the command bridge: a posted message read within bounds, handed to
// the command handler, and its answer sent back.
#include "platform/gtk/bridge_end.h"

#include <memory>

#include "foundation/json.h"
#include "platform/bridge_message.h"
#include "platform/gtk/ui_owned.h"

namespace kelvo::platform::gtk {

namespace {

// The first characters of a posted string, where the bridge script writes the key.
std::string message_start(JSCValue* value) {
  g_autoptr(JSCValue) start =
      jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT, 512, G_TYPE_NONE);
  g_autofree char* text = start ? jsc_value_to_string(start) : nullptr;
  return text ? text : "";
}

// The call a posted message makes. Only a string that starts with the run's key and is not too long is
// read whole.
InvokeRequest read_message(JSCValue* value, std::string_view run_key) {
  InvokeRequest request;
  if (!jsc_value_is_string(value)) {
    request.message_error = std::string(kMalformedBridgeMessage);  // nothing the bridge script sends
    return request;
  }
  std::string start = message_start(value);
  if (!bridge_message_has_key(start, run_key)) {
    // Not from the bridge script (a frame of any origin can post): dropped unread, whatever its size.
    request.invoke_key = bridge_message_key(start);
    return request;
  }
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
  if (!length || jsc_value_to_double(length) > static_cast<double>(kMaxBridgeMessageBytes)) {
    // Too long to be read at all: only its start is looked at, for the key.
    request.invoke_key = bridge_message_key(start);
    request.message_error = std::string(kBridgeMessageTooLarge);
    return request;
  }
  g_autofree char* text = jsc_value_to_string(value);
  return read_bridge_message_head(text ? std::string_view(text) : std::string_view());
}

// What a page's invoke gets back: {"ok":true,"value":...} or {"ok":false,"error":"..."}, written without a
// copy of the value.
std::string reply_text(bool ok, const Json& value) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + to_json_text(value) + "}";
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  g_autoptr(JSCValue) result = jsc_value_new_from_json(context, text.c_str());
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, "the answer could not be handed to the page");
    return;
  }
  webkit_script_message_reply_return_value(reply, result);
}

}  // namespace

void take_bridge_message(Host& host, const BridgeCaller& caller, JSCValue* value,
                         WebKitScriptMessageReply* reply) {
  InvokeRequest request = read_message(value, host.invoke_key());
  request.webview_label = caller.webview_label;
  request.window_label = caller.window_label;
  request.page_url = caller.page_url;

  std::shared_ptr<WebKitScriptMessageReply> held_reply =
      ui_owned(host, webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> held_context =
      ui_owned(host, static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))), g_object_unref);
  Responder responder([&host, held_reply, held_context](bool ok, const Json& answer) {
    // Written on the thread that answers: an answer of many megabytes (dropped files) is not copied and
    // serialised on the UI thread.
    auto text = std::make_shared<const std::string>(reply_text(ok, answer));
    auto deliver = [held_reply, held_context, text] {
      send_reply(held_reply.get(), held_context.get(), *text);
    };
    if (host.on_ui_thread())
      deliver();
    else
      (void)host.post(deliver);
  });
  if (host.command_handler())
    host.command_handler()(request, responder);
  else
    responder.reject("no command handler");
}

}  // namespace kelvo::platform::gtk
