// gtk/bridge_script.cpp: the scripts of the bridge's end in a page, written with the run's key and the
// names of the handler and the local scheme.
#include "platform/gtk/bridge_script.h"

#include "foundation/json.h"
#include "platform/gtk/local_page.h"

namespace kelvo::platform::gtk {

// The script is raw-string pieces joined around the JSON-encoded handler name and key; when the
// handler is missing it returns before defining __kelvoInvoke.
std::string bridge_script(std::string_view invoke_key) {
  // The key is 64 hexadecimal digits; written as a JSON string it cannot leave its literal.
  std::string key = to_json_text(Json(std::string(invoke_key)));
  // to_json_text writes the quotes too, so the name lands in the script as a string literal used
  // to index messageHandlers.
  std::string handler = to_json_text(Json(std::string(kBridgeHandlerName)));
  // The reply is resolved only when answer.ok is true; anything else rejects with answer.error, or
  // "no answer" when the reply is empty. When args is undefined it is sent as "{}"; when stringify
  // gives undefined (a function), "args" is left out. The invoke property is neither writable nor
  // configurable, so a page script cannot replace it. For the drag area, a double press toggles
  // maximize; otherwise only the first move with the left button held after a press starts a drag,
  // since pending is cleared there.
  return R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[)JS" +
         handler + R"JS(];
  if (!handler || typeof handler.postMessage !== "function") return;
  // Taken before any page script runs, so a page cannot change what the bridge calls.
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var then = Function.prototype.call.bind(Promise.prototype.then);
  var reject = Promise.reject.bind(Promise);
  var toText = String;
  var here = window.location;
  var key = )JS" +
         key + R"JS(;
  // The message is put together as text: no object holding the key is ever handed to JSON.stringify,
  // whose toJSON look-up would give it to a function the page put on Object.prototype. Only the page's
  // own arguments (and plain strings, which have no toJSON) are stringified.
  function invoke(command, args) {
    var message;
    try {
      var argsText = args === undefined ? "{}" : stringify(args);
      message = '{"key":' + stringify(key) + ',"command":' + stringify(toText(command)) + ',"href":' +
                stringify(toText(here.href)) + (argsText === undefined ? "" : ',"args":' + argsText) + "}";
    } catch (err) {
      return reject(err);
    }
    return then(post(message), function (answer) {
      if (answer && answer.ok === true) return answer.value;
      throw answer ? answer.error : "no answer";
    });
  }
  Object.defineProperty(window, "__kelvoInvoke", { value: invoke, writable: false, configurable: false });

  // The drag area: elements marked data-drag-area="deep" (with their descendants) or "true" / "" (the
  // element itself) move the window when pressed and dragged, and maximize or restore it on a double
  // press; "false" and controls (buttons, fields, links) keep their own clicks.
  var CONTROLS = "button,input,select,textarea,a[href],label,[contenteditable],[role=button]";
  function inDragArea(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var value = el.getAttribute("data-drag-area");
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === target;
      if (el.matches(CONTROLS)) return false;
    }
    return false;
  }
  function ignore() {}
  var pending = false;
  window.addEventListener("mousedown", function (e) {
    pending = false;
    if (e.button !== 0 || !inDragArea(e.target)) return;
    if (e.detail === 2) {
      then(invoke("window.toggle_maximize_internal", {}), null, ignore);
      return;
    }
    pending = true;
  }, true);
  window.addEventListener("mousemove", function (e) {
    if (!pending) return;
    pending = false;
    if ((e.buttons & 1) === 1) then(invoke("window.start_drag", {}), null, ignore);
  }, true);
  window.addEventListener("mouseup", function () { pending = false; }, true);
})();
)JS";
}

// Relies on __kelvoInvoke already being defined in the same world when it runs; without it the
// script returns and adds no listener. Each call event must carry a numeric id and a string
// command, and its answer event carries the same id.
std::string local_page_relay_script() {
  // window.location.protocol ends with a colon, so the scheme is compared with one appended.
  std::string scheme = to_json_text(Json(std::string(kLocalScheme) + ":"));
  // Non-object args become {}, an undefined value is answered as null, and any rejection is turned
  // into a string error.
  return R"JS((function () {
  "use strict";
  // The program's own pages in a view of the shell's world (the offline page in a tab) have no bridge in
  // their world: their calls come as events on the window, are taken here and answered by an event.
  if (window.location.protocol !== )JS" +
         scheme + R"JS() return;
  var invoke = window.__kelvoInvoke;
  if (typeof invoke !== "function") return;
  window.addEventListener("kelvo-desktop:call", function (ev) {
    var detail = ev.detail;
    if (!detail || typeof detail !== "object" || typeof detail.id !== "number" ||
        typeof detail.command !== "string") return;
    ev.preventDefault();
    function answer(reply) {
      reply.id = detail.id;
      window.dispatchEvent(new CustomEvent("kelvo-desktop:answer", { detail: reply }));
    }
    var args = detail.args && typeof detail.args === "object" ? detail.args : {};
    invoke(detail.command, args).then(function (value) {
      answer({ ok: true, value: value === undefined ? null : value });
    }, function (err) {
      answer({ ok: false, error: typeof err === "string" ? err : String(err && err.message || err) });
    });
  }, true);
})();
)JS";
}

}  // namespace kelvo::platform::gtk
