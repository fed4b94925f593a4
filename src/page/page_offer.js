// Added by the shell to every CRM page at document creation, in the page's own script world, beside
// page_script.js, which runs in a world of the shell's own. What the page is offered: __kelvoDesktop, the
// page's errors kept for diagnosis, and its clipboard reads announced to the shell's side just before
// they start. The two sides speak only through events on the window: a call here is taken there by
// cancelling its event and answered by an event of its own. Nothing here holds anything of the shell; a
// page that changes any of it gains nothing it could not ask for itself. It never changes the DOM.
// The shell fills in the four values at the top before it adds the script.
(function () {
  "use strict";

  var ORIGIN = "__KELVO_ORIGIN__";
  var DIAG = __KELVO_DIAG__;
  var PLATFORM = "__KELVO_PLATFORM__";
  var TAB = "__KELVO_TAB__";

  var CALL_EVENT = "kelvo-desktop:call";
  var ANSWER_EVENT = "kelvo-desktop:answer";
  var CLIPBOARD_EVENT = "kelvo-desktop:clipboard";

  // ---- run guard: the CRM origin only, once per document ----
  try {
    if (window.location.origin !== ORIGIN) return;
  } catch (e) {
    return;
  }
  if (window.__kelvoDesktopProbe) return;
  window.__kelvoDesktopProbe = true;

  // ---- error capture ----
  var errors = [];
  window.__kelvoErrors = errors;

  function note(kind, detail) {
    try {
      if (errors.length >= 50) return;
      errors.push(kind + ": " + String(detail).slice(0, 300));
    } catch (e) {
      // a detail that cannot be turned into text is dropped
    }
  }

  window.addEventListener("error", function (ev) {
    note("error", ev.message + " @ " + ev.filename + ":" + (ev.lineno || 0));
  });
  window.addEventListener("unhandledrejection", function (ev) {
    var r = ev.reason;
    note("reject", r && r.stack ? r.stack : r && r.message ? r.message : r);
  });

  function errorText(err) {
    if (err && typeof err === "object" && typeof err.message === "string") return err.message;
    try {
      return String(err);
    } catch (e) {
      return "?";
    }
  }

  // ---- calls to the shell's side ----
  // What a call is rejected with when nobody took it (no bridge).
  var NO_BRIDGE = {};
  var waiting = {};
  var nextCall = 1;

  window.addEventListener(ANSWER_EVENT, function (ev) {
    var answer = ev.detail;
    var entry = answer && typeof answer === "object" ? waiting[answer.id] : undefined;
    if (!entry) return;
    delete waiting[answer.id];
    if (answer.ok === true) entry.resolve(answer.value);
    else entry.reject(answer.missing ? NO_BRIDGE : answer.error);
  });

  function ask(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      waiting[id] = { resolve: resolve, reject: reject };
      var taken = false;
      try {
        taken = !window.dispatchEvent(
          new CustomEvent(CALL_EVENT, { cancelable: true, detail: { id: id, command: command, args: args } }),
        );
      } catch (e) {
        taken = false;
      }
      if (!taken && waiting[id]) {
        delete waiting[id];
        reject(NO_BRIDGE);
      }
    });
  }

  // ---- clipboard reads ----
  // The engine asks the shell for each read a script makes; the shell grants it only while this document
  // says it is reading. The top document's own reads say so; a frame's do not, and are refused.
  function announced(read) {
    return function () {
      var begun = false;
      try {
        begun = !window.dispatchEvent(new CustomEvent(CLIPBOARD_EVENT, { cancelable: true, detail: "begin" }));
      } catch (e) {
        begun = false;
      }
      try {
        return read.apply(this, arguments);
      } finally {
        if (begun) {
          try {
            window.dispatchEvent(new CustomEvent(CLIPBOARD_EVENT, { detail: "end" }));
          } catch (e) {
            // the shell's side ends the read itself
          }
        }
      }
    };
  }

  try {
    var execCommand = Document.prototype.execCommand;
    var pasteCommand = announced(execCommand);
    Document.prototype.execCommand = function (command) {
      var paste = false;
      try {
        paste = this === document && String(command).toLowerCase() === "paste";
      } catch (e) {
        paste = false;
      }
      return (paste ? pasteCommand : execCommand).apply(this, arguments);
    };
    if (typeof Clipboard === "function") {
      ["read", "readText"].forEach(function (name) {
        var original = Clipboard.prototype[name];
        if (typeof original === "function") Clipboard.prototype[name] = announced(original);
      });
    }
  } catch (e) {
    // the reads stay unannounced, and the shell refuses them
  }

  // ---- the page's view of the shell ----
  window.__kelvoDesktop = {
    platform: PLATFORM,
    tab: TAB,
    openTab: function (options) {
      var url = options && options.url;
      if (typeof url !== "string" || url === "") return Promise.reject(new Error("openTab: url gerekli"));
      var title = typeof options.title === "string" ? options.title : null;
      return ask("open_tab", { url: url, title: title }).then(null, function (err) {
        throw err === NO_BRIDGE ? new Error("openTab: IPC yok") : err;
      });
    },
  };

  // ---- notifications forwarded to the shell where the page has no notification interface ----
  if (PLATFORM === "macos" && TAB === "main" && typeof window.Notification === "undefined") {
    var shown = {};
    var nextId = 1;
    var ShellNotification = function (title, options) {
      var opts = options || {};
      this.id = nextId++;
      this.title = String(title);
      this.body = opts.body == null ? "" : String(opts.body);
      this.onclick = null;
      this.onclose = null;
      this.onshow = null;
      this.onerror = null;
      shown[this.id] = this;
      ask("page_notification", { id: this.id, title: this.title, body: this.body }).then(null, function () {});
    };
    ShellNotification.permission = "granted";
    ShellNotification.requestPermission = function (callback) {
      if (typeof callback === "function") callback("granted");
      return Promise.resolve("granted");
    };
    ShellNotification.prototype.close = function () {
      delete shown[this.id];
    };
    window.Notification = ShellNotification;
    window.__kelvoNotification = function (id, event) {
      var n = shown[id];
      if (!n) return;
      var handler = event === "click" ? n.onclick : event === "close" ? n.onclose : event === "show" ? n.onshow : null;
      if (event === "close") delete shown[id];
      if (typeof handler === "function") {
        try {
          handler.call(n, { type: event, target: n });
        } catch (e) {
          note("error", errorText(e));
        }
      }
    };
  }

  // ---- diagnostic test notification ----
  if (DIAG) {
    setTimeout(function () {
      try {
        window.__kelvoDiagPermission = typeof Notification === "undefined" ? "unsupported" : Notification.permission;
        var n = new Notification("Kelvo masaüstü testi", { body: "Bu bildirim sayfanın Notification API'sinden geldi." });
        window.__kelvoDiagCreatedAt = Date.now();
        n.onclick = function () {
          window.__kelvoDiagClickedAt = Date.now();
        };
      } catch (e) {
        note("diag", errorText(e));
      }
    }, 6000);
  }
})();
