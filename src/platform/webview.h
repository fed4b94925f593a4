// webview.h: a child webview of a window, what it is created with, and the engine hooks it offers.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/result.h"

namespace kelvo::platform {

class Webview;

// What a webview shows: a web address, or one of the program's local pages ("bar.html").
struct WebviewUrl {
  enum class Kind { Web, Local };
  Kind kind = Kind::Web;
  std::string value;  // the URL's text, or the local page's path without a leading "/"
  static WebviewUrl web(std::string url) { return {Kind::Web, std::move(url)}; }
  static WebviewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
  bool operator==(const WebviewUrl&) const = default;
};

// Where the host serves the local pages, as a navigation sees them.
struct LocalPageOrigin {
  std::string scheme;     // the host's own scheme for local pages
  std::string http_host;  // the host name under which it serves them over http and https
};

// A navigation about to start or under way. The desktop host asks about the main frame only, as soon as
// it knows that frame navigates (before an answer where the engine tells it, else at the answer or at the
// load's failure, the page shown so far staying); the headless host lets a test say which frame.
struct NavigationRequest {
  std::string url;
  bool main_frame = true;
};
// Answers whether the navigation may go ahead.
using NavigationHandler = std::function<bool(const NavigationRequest& request)>;

using TitleHandler = std::function<void(Webview& webview, const std::string& title)>;
// The address of each new document of the top frame, once it is there (its load committed).
using AddressHandler = std::function<void(Webview& webview, const std::string& url)>;

// A download as the engine reports it.
struct DownloadEvent {
  enum class Kind { Started, Finished };
  Kind kind = Kind::Started;
  std::string url;
  std::optional<std::filesystem::path> path;  // started: the proposed destination; finished: the saved file
  bool success = false;                       // finished only
};
// For a started download: whether it may go ahead. Ignored for a finished one.
using DownloadHandler = std::function<bool(Webview& webview, const DownloadEvent& event)>;

// Files dropped onto the view by another program: their paths, in the drop's order, and where in the view
// (logical pixels from its top left corner) the pointer let go.
struct FileDrop {
  std::vector<std::filesystem::path> paths;
  double x = 0;
  double y = 0;
};
// Called as the drop happens, for an engine that does not hand such files to the page itself. The host
// takes every such drop from the engine (which would otherwise open the file's address where the page did
// not take the drop): the page hears of it only through what the handler tells it.
using FileDropHandler = std::function<void(Webview& webview, const FileDrop& drop)>;

// Why a view's page process ended while it ran (not by the view's own close).
enum class PageEndReason { Crashed, MemoryLimit, Ended };
// The page's process ended: the address the view showed and why. A tab's view shows a notice in the
// page's place, with a link that loads the address again; a view that keeps its own page (the bar) shows
// nothing more of it until its handler loads it again.
struct PageEnd {
  std::string url;
  PageEndReason reason = PageEndReason::Crashed;
};
using PageEndHandler = std::function<void(Webview& webview, const PageEnd& end)>;

// What was wrong with a server's certificate that the engine refused.
struct CertificateProblems {
  bool unknown_issuer = false;  // signed by no authority the system trusts (a self-signed one too)
  bool wrong_host = false;      // made out for another name
  bool expired = false;
  bool not_yet_valid = false;
  bool revoked = false;
  bool insecure = false;  // signed with an algorithm held unsafe
};

// A main-frame load that failed, with the engine's error.
struct LoadFailure {
  std::string url;
  std::string domain;  // the error's domain as the engine names it
  int code = 0;
  std::string message;
  std::optional<CertificateProblems> certificate;  // the server's certificate was refused
  // The view shows the program's error page for it; false for a load that only stopped (another
  // navigation, a download) or whose address went elsewhere (the navigation guard).
  bool shown = false;
};
using LoadFailureHandler = std::function<void(Webview& webview, const LoadFailure& failure)>;

// A page asking for a permission.
enum class PermissionKind { Notifications, ClipboardRead, Media, Geolocation, Other };
struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  std::string page_url;  // the page the view shows (its committed URL)
  // The document that asked, where the host knows it: for a clipboard read, the address the shell's own
  // script world gave for the document whose read is under way; none when no document of the view's top
  // frame said it is reading (a frame's read, or one the page made past the page script).
  std::optional<std::string> document_url;
};
enum class PermissionDecision { Default, Grant, Deny };
// Handlers are asked in the order they were added; the first that does not answer Default decides.
// When all answer Default the engine's own default applies.
using PermissionHandler = std::function<PermissionDecision(const PermissionRequest& request)>;

// A web notification a page created. The engine reports it shown by itself where it can
// (report_shown does nothing there); clicked and closed are reported by calls.
class PageNotification {
 public:
  virtual ~PageNotification() = default;
  virtual std::string title() const = 0;
  virtual std::string body() const = 0;
  virtual void report_shown() = 0;
  virtual void report_clicked() = 0;
  virtual void report_closed() = 0;
  // Handled and never shown (dropped by the mute): the page is to hear nothing of it. An engine that reports
  // every handled notification shown by itself closes it instead (called before the handler returns), so
  // its page hears neither a show nor a click.
  virtual void drop() {}
};
// Answers whether the notification was handled (the engine then shows nothing of its own).
using NotificationHandler = std::function<bool(std::shared_ptr<PageNotification> notification)>;

// A page's request for a new window (window.open, a link with a target).
// Engines with a deferral let the handler return and complete the request later; engines without one
// need the new view before the handler returns (can_defer false). The same core code serves both:
// on an engine without a deferral it creates the view inside the handler.
class NewWindowRequest {
 public:
  virtual ~NewWindowRequest() = default;
  virtual Result<std::string> uri() const = 0;  // empty for a window without an address
  virtual bool can_defer() const = 0;
  // Keeps the request pending after the handler returns (engines with a deferral only).
  virtual Status defer() = 0;
  // The webview the page gets as its opened window. It must have been created with this request
  // as its opener (WebviewSpec::opener).
  virtual Status set_new_window(Webview& webview) = 0;
  // No other window may open for the request (without a new window: nothing opens).
  virtual Status mark_handled() = 0;
  // Completes a deferred request (does nothing for one that was not deferred).
  virtual Status complete() = 0;
};
// The engine's answer: a failure is passed back to the engine.
using NewWindowHandler = std::function<Status(std::shared_ptr<NewWindowRequest> request)>;

// The webview's engine, reached on the UI thread through Webview::with_engine.
class WebviewEngine {
 public:
  virtual ~WebviewEngine() = default;
  virtual Status set_new_window_handler(NewWindowHandler handler) = 0;
  virtual Status set_notification_handler(NotificationHandler handler) = 0;
  virtual Status add_permission_handler(PermissionHandler handler) = 0;
  virtual Status set_muted(bool muted) = 0;
};

// Everything a webview is created with.
struct WebviewSpec {
  std::string label;
  WebviewUrl url;
  LogicalRect bounds;
  std::optional<std::filesystem::path> data_dir;  // the engine's web-data folder; none: the host's default
  std::vector<std::string> init_scripts;          // run at document creation, main frame only
  // The bridge and init_scripts run in a script world of the shell's own, which the page's scripts (and
  // every frame) cannot reach: they share the page's DOM, not its globals or prototypes, and only they can
  // post to the bridge. Without it they run in the page's own world (the program's local pages).
  bool shell_world = false;
  // With shell_world: run at document creation in the page's own world, main frame only (what the page is
  // offered; it reaches the shell only through events the init scripts listen to).
  std::vector<std::string> page_scripts;
  bool host_drop_handling = true;  // the host's own file drag-and-drop interception
  bool clipboard_access = false;   // the page may use the clipboard
  // With clipboard access: the documents that may read the clipboard (none given: every document). Given,
  // a page's script never reads it on its own: each read is put to the permission handlers with the
  // document that asked, and goes ahead only for a document these admit.
  std::function<bool(const std::string& url)> clipboard_pages;
  // The view shows its own page only: every navigation to another address, in any frame, is refused before
  // it starts (the bar).
  bool keep_page = false;
  std::string background;  // "#rrggbb" the view shows before its page draws; empty: the engine's
  // "#rrggbb" behind the view's pages from its first page's commit on (a page without a background of its
  // own shows it); empty: background stays. A blank view made for a page's new window, which the opener
  // fills, shows it from the start.
  std::string page_background;
  bool focus = false;  // takes the keyboard focus when created
  // A small local page: no WebGL, media, page cache or GPU compositing, and a context of its own whose
  // web process keeps no caches and nothing on disk (a smaller process that sleeps while idle).
  bool lean = false;
  // The engine's view (and the web process it starts) is made once another view has begun loading its
  // page (or its process has ended), or ten seconds after being asked for, whichever comes first: two
  // web processes starting at once share the machine, and a view that only draws the window's own strip
  // should not slow the page the user waits for. Until then the webview keeps what it is told (bounds,
  // address, visibility).
  bool after_first_page = false;
  TitleHandler on_title;      // document-title changes
  AddressHandler on_address;  // each new document of the top frame
  DownloadHandler on_download;
  FileDropHandler on_file_drop;        // none: drops from other programs are not reported
  NavigationHandler on_navigation;     // none: every navigation goes ahead
  PageEndHandler on_page_end;          // none: the view shows its notice all the same
  LoadFailureHandler on_load_failure;  // none: failures are shown, not reported
  PermissionHandler on_permission;     // asked before the handlers added through the engine
  // A request for the notification permission by a page of this origin in the view's top frame is
  // answered with the permission it has, granted or denied, without the user's click (an engine that
  // insists on a click for any answer is bypassed). Empty: no page's request is answered so.
  std::string notification_answer_origin;
  std::shared_ptr<NewWindowRequest> opener;  // the new-window request this webview answers
};

// A child webview. Operations may be called from any thread: the host carries them to the UI thread
// and waits for the answer. A closed webview answers every operation with an error.
class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  virtual std::string window_label() const = 0;
  virtual std::string current_url() const = 0;
  virtual Status set_bounds(const LogicalRect& bounds) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status close() = 0;
  virtual Status navigate(const WebviewUrl& url) = 0;
  // The engine's own reload and history steps, which work whatever the page is (one whose process
  // ended included); a step with nowhere to go does nothing.
  virtual Status reload() = 0;
  virtual Status go_back() = 0;
  virtual Status go_forward() = 0;
  // Evaluates the script text without waiting for its result.
  virtual Status eval(const std::string& script) = 0;
  // The same in the shell's script world of a view made with shell_world (in the page's own world in any
  // other view): what it calls there no script of the page can call or replace.
  virtual Status eval_in_shell_world(const std::string& script) = 0;
  // Runs the closure on the UI thread with the engine: in place when called there, else posted.
  // Fails when it cannot be run (the webview or the event loop is gone).
  virtual Status with_engine(std::function<void(WebviewEngine& engine)> closure) = 0;
};

}  // namespace kelvo::platform
