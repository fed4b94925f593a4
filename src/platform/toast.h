// toast.h: desktop toasts (a title, one text line, an activation handler) and the toast document that
// carries them as text content.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace kelvo::platform {

// One toast, set up and then shown once. Title and line are shown exactly as given, never read as markup.
class Toast {
 public:
  virtual ~Toast() = default;
  virtual Status set_title(std::string_view title) = 0;
  virtual Status set_line(std::string_view line) = 0;
  // Runs each time the user activates the shown toast, on a thread of the host's choosing (never one
  // that must stay free for the UI); it outlives this object for as long as the toast can be activated.
  virtual Status set_activation_handler(std::function<void()> handler) = 0;
  // Hands the toast to the desktop without waiting for it. `done` runs once with the desktop's answer (the
  // error is the desktop's own text), on a thread of the host's choosing, possibly before show returns.
  using Done = std::function<void(Status shown)>;
  virtual void show(Done done) = 0;
};

// A toast that holds its title, line and handler until it is shown: a host adds only show().
class HeldToast : public Toast {
 public:
  Status set_title(std::string_view title) override {
    title_ = title;
    return Status::success();
  }
  Status set_line(std::string_view line) override {
    line_ = line;
    return Status::success();
  }
  Status set_activation_handler(std::function<void()> handler) override {
    handler_ = std::move(handler);
    return Status::success();
  }

 protected:
  std::string title_, line_;
  std::function<void()> handler_;
};

class Toasts {
 public:
  virtual ~Toasts() = default;
  // A toast attributed to the application identifier.
  virtual Result<std::unique_ptr<Toast>> make(std::string_view app_id) = 0;
};

// The document of a toast: a toast element holding visual, binding (template "ToastGeneric") and two
// text elements with the ids "1" (the title) and "2" (the line). The texts are element content with
// "&", "<", ">" written as references, so they reach the toast as written.
std::string toast_document(std::string_view title, std::string_view line);

}  // namespace kelvo::platform
