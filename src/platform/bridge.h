// bridge.h: what a page's invoke(command, args) becomes on the shell's side, and how it is answered.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json.h"

namespace kelvo::platform {

// One call from a page, as the host's bridge delivers it (on the UI thread).
struct InvokeRequest {
  std::string command;
  std::string webview_label;  // the calling webview ("bar", "crm", "tab-3", ...)
  std::string window_label;   // the window holding it ("main")
  std::string page_url;       // the calling document's URL, as the engine committed it for the view
  std::string invoke_key;     // the per-run key the page presented
  Json args;                  // one JSON object of arguments
  // The arguments exactly as the page sent them, when the host has the text (a parsed object has lost
  // a key given twice).
  std::optional<std::string> args_text;
  // The address the calling document gives for itself (its location), when the host has it: a call whose
  // origin differs from page_url's comes from another document than the one the view shows.
  std::optional<std::string> document_url;
  // Set when the host could not read the message (too large, nested too deeply, malformed): once the
  // key matched, the call is answered with this text; command and args are empty.
  std::optional<std::string> message_error;
  // Set when the host read only the message's head (key, command, document address): args_text then holds
  // the arguments' text, not yet parsed, so a call the gate refuses costs nothing to read; the gate reads
  // them (read_unread_args) once the call is admitted.
  bool args_unread = false;
};

// Answers one call exactly once: resolve with a JSON value or reject with an error text.
// Copies share one answer; a second answer is ignored. Callable from any thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const Json& value)>;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
  void resolve(const Json& value) const { answer(true, value); }
  void reject(const std::string& error) const { answer(false, Json(error)); }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, const Json& value) const {
    if (!state_->done.exchange(true)) state_->sink(ok, value);
  }
  std::shared_ptr<State> state_;
};

// The shell's entry for every page call (access check, then the dispatcher).
using CommandHandler = std::function<void(const InvokeRequest& request, Responder responder)>;

}  // namespace kelvo::platform
