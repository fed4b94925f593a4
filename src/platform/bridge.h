// bridge.h: what a page's invoke(command, args) becomes on the shell's side, and how it is answered.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json.h"

namespace kelvo::platform {

// One call from a page, as the host's bridge delivers it (on the UI thread).
struct InvokeRequest {
  std::string command;
  std::string webview_label;  // the calling webview ("bar", "crm", "tab-3", ...)
  std::string window_label;   // the window holding it ("main")
  std::string page_url;       // the calling page's current URL, as the engine reports it
  std::string invoke_key;     // the per-run key the page presented
  Json args;                  // one JSON object of arguments
  // The arguments exactly as the page sent them, when the host has the text (a parsed object has lost
  // a key given twice).
  std::optional<std::string> args_text;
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
