// Added by the shell to every CRM page at document creation, in a script world of the shell's own: it
// shares the page's DOM and events but none of its globals or prototypes, and only it can reach the
// command bridge. It reports the page's theme, title, unread counts and login changes to the shell, asks
// the CRM for a device token, carries the bar's shortcuts, bridges pastes and drops the engine does not
// deliver, and answers what page_offer.js (in the page's own world) passes on: the page's calls of
// __kelvoDesktop and the start and end of its clipboard reads. It never changes the DOM.
// The shell fills in the four values at the top before it adds the script.
(function () {
  "use strict";

  var ORIGIN = "__KELVO_ORIGIN__";
  var PLATFORM = "__KELVO_PLATFORM__";
  var TAB = "__KELVO_TAB__";

  // Name of the command bridge's invoke function, defined on the window by the desktop host:
  // window[BRIDGE_INVOKE](command, args) returns a promise of the shell's answer.
  var BRIDGE_INVOKE = "__kelvoInvoke";

  // ---- run guard: the CRM origin only, once per document ----
  try {
    if (window.location.origin !== ORIGIN) return;
  } catch (e) {
    return;
  }
  if (window.__kelvoShellProbe) return;
  window.__kelvoShellProbe = true;

  var COLOR_VARS = {
    bg: "--color-bg",
    panel: "--color-panel",
    border: "--color-border",
    text: "--color-text",
    text_muted: "--color-text-muted",
    accent: "--color-accent",
    success: "--color-success",
    danger: "--color-danger",
  };
  var TOKEN_PATH = "/api/user/security/tokens";
  var TOKEN_NAME = "Masaüstü";
  var RELAYS_UNREAD = TAB === "main" || TAB === "chat" || TAB === "mail";
  // Only where the page has no notification interface of its own (see page_offer.js).
  var FORWARDS_NOTIFICATIONS = PLATFORM === "macos" && TAB === "main";
  // The events by which the page's world and this one speak (page_offer.js).
  var CALL_EVENT = "kelvo-desktop:call";
  var ANSWER_EVENT = "kelvo-desktop:answer";
  var CLIPBOARD_EVENT = "kelvo-desktop:clipboard";

  // ---- the bridge ----
  function bridge() {
    var fn = window[BRIDGE_INVOKE];
    return typeof fn === "function" ? fn : null;
  }

  // Calls a command and gives its answer as a promise (rejected when there is no bridge).
  function call(command, args) {
    var fn = bridge();
    if (!fn) return Promise.reject(new Error("IPC yok"));
    try {
      return Promise.resolve(fn(command, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Fire and forget: nothing without the bridge, every failure swallowed.
  function invoke(command, args) {
    if (!bridge()) return;
    call(command, args).then(null, function () {});
  }

  function errorText(err) {
    if (err && typeof err === "object" && typeof err.message === "string") return err.message;
    try {
      return String(err);
    } catch (e) {
      return "?";
    }
  }

  function typesOf(data) {
    try {
      return data && data.types ? Array.prototype.slice.call(data.types) : [];
    } catch (e) {
      return [];
    }
  }

  function fileCount(data) {
    try {
      return data && data.files ? data.files.length : 0;
    } catch (e) {
      return 0;
    }
  }

  function tagOf(target) {
    return target && target.tagName ? target.tagName : "?";
  }

  function base64ToBytes(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // ---- page report ----
  function isOpaqueColor(value) {
    return !!value && value !== "transparent" && value.indexOf("rgba(0, 0, 0, 0)") !== 0;
  }

  function collect() {
    var root = document.documentElement;
    if (!root) return null;
    var style = getComputedStyle(root);
    var colors = {};
    Object.keys(COLOR_VARS).forEach(function (key) {
      var value = style.getPropertyValue(COLOR_VARS[key]).trim();
      if (value) colors[key] = value;
    });
    if (document.body) {
      var bodyStyle = getComputedStyle(document.body);
      if (isOpaqueColor(bodyStyle.backgroundColor)) colors.bg = bodyStyle.backgroundColor;
      if (bodyStyle.color) colors.text = bodyStyle.color;
    }
    var attr = function (name) {
      var value = root.getAttribute(name);
      return value ? value : null;
    };
    var fontFamily = style.getPropertyValue("--ui-font-family").trim();
    var fontSize = style.getPropertyValue("--ui-font-size").trim();
    return {
      title: document.title || "",
      url: window.location.href,
      scheme: root.classList.contains("theme-light") ? "light" : "dark",
      general_theme: attr("data-general-theme"),
      grid_palette: attr("data-grid-palette"),
      font_family: fontFamily || null,
      font_size: fontSize || null,
      colors: colors,
    };
  }

  var lastSent = null;
  var pending = null;

  function send() {
    if (pending !== null) {
      clearTimeout(pending);
      pending = null;
    }
    if (!bridge()) return;
    var text;
    var report;
    try {
      report = collect();
      if (!report) return;
      text = JSON.stringify(report);
    } catch (e) {
      return;
    }
    if (text === lastSent) return;
    lastSent = text;
    invoke("report_page_state", { report: report });
  }

  // ---- the style check ----
  // A style sheet that changes (a rule added through the style-sheet interface, an adopted sheet) is seen
  // by no observer: a check every 5 s catches it, but only while the page is active, as a page at rest
  // changes nothing and a check for ever would wake its process every 5 s all day. Active: shown, and
  // within half a minute of the start, the user's input, an observer's signal, a navigation, a change of
  // the desktop's colour scheme or of the window's size. A page that was hidden (the window in the tray, a
  // tab behind another) is looked at again once it is shown.
  var CHECK_INTERVAL = 5000;
  var CHECKS_WHILE_ACTIVE = 6;
  var checkTimer = null;
  var checksLeft = 0;

  function isHidden() {
    try {
      return document.visibilityState === "hidden";
    } catch (e) {
      return false;
    }
  }

  function check() {
    checkTimer = null;
    if (isHidden()) return;
    send();
    if (--checksLeft > 0) checkTimer = setTimeout(check, CHECK_INTERVAL);
  }

  function active() {
    checksLeft = CHECKS_WHILE_ACTIVE;
    if (checkTimer === null && !isHidden()) checkTimer = setTimeout(check, CHECK_INTERVAL);
  }

  function schedule() {
    if (pending === null) pending = setTimeout(send, 80);
    active();
  }

  // ---- device token (main tab) ----
  function readXsrfCookie() {
    var text;
    try {
      text = String(document.cookie || "");
    } catch (e) {
      return null;
    }
    var value = null;
    var seen = 0;
    text.split(";").forEach(function (part) {
      var eq = part.indexOf("=");
      if (eq < 0) return;
      if (part.slice(0, eq).trim() !== "XSRF-TOKEN") return;
      seen++;
      value = part.slice(eq + 1);
    });
    if (seen !== 1 || !value) return null;
    try {
      return decodeURIComponent(value);
    } catch (e) {
      return null;
    }
  }

  function tryDeviceToken() {
    if (!bridge()) return;
    call("device_token_status")
      .then(function (wanted) {
        if (wanted !== true) return;
        var xsrf = readXsrfCookie();
        if (!xsrf) return;
        return fetch(window.location.origin + TOKEN_PATH, {
          method: "POST",
          credentials: "same-origin",
          headers: {
            "Content-Type": "application/json",
            Accept: "application/json",
            "X-Requested-With": "XMLHttpRequest",
            "X-XSRF-TOKEN": xsrf,
          },
          body: JSON.stringify({ name: TOKEN_NAME }),
        }).then(function (response) {
          if (response.status < 200 || response.status > 299) return;
          return response.json().then(function (body) {
            if (!body || body.success !== true || !body.data) return;
            var token = body.data.token;
            if (token === undefined || token === null) return;
            var meta = body.data.token_meta;
            var id = meta && typeof meta.id === "number" ? meta.id : null;
            invoke("store_device_token", { token: token, id: id });
          });
        });
      })
      .then(null, function () {});
  }

  // ---- start: first report, observers, intervals ----
  function start() {
    send();
    try {
      new MutationObserver(schedule).observe(document.documentElement, {
        attributes: true,
        attributeFilter: ["class", "style", "data-general-theme", "data-grid-palette"],
      });
    } catch (e) {
      // no observer: the style check still catches changes while the page is active
    }
    try {
      if (document.head) {
        new MutationObserver(schedule).observe(document.head, {
          childList: true,
          subtree: true,
          characterData: true,
        });
      }
    } catch (e) {
      // as above
    }
    window.addEventListener("popstate", schedule);
    window.addEventListener("hashchange", schedule);
    ["pointerdown", "keydown", "resize"].forEach(function (type) {
      window.addEventListener(type, active, { capture: true, passive: true });
    });
    document.addEventListener("visibilitychange", function () {
      if (!isHidden()) schedule();
    });
    try {
      var scheme = window.matchMedia("(prefers-color-scheme: dark)");
      if (typeof scheme.addEventListener === "function") scheme.addEventListener("change", schedule);
    } catch (e) {
      // no scheme to follow: the checks after the user's input still catch the page's change
    }
    active();
    if (TAB === "main") {
      setTimeout(tryDeviceToken, 3000);
      setInterval(tryDeviceToken, 60000);
    }
  }

  // ---- live counts and login ----
  function readCount(ev) {
    var detail = ev && ev.detail;
    var count = detail ? detail.count : undefined;
    if (typeof count !== "number" || !isFinite(count) || count < 0) return null;
    return Math.floor(count);
  }

  if (TAB === "main") {
    // A count changing in a loop is told at a bounded pace: ten changes at once, then at most one a
    // quarter second, and the count standing when the quarter second ends is always told. (Every change
    // was a call: a page changing its count a hundred times a second kept the shell busy answering.)
    var LIVE_BURST = 10;
    var LIVE_INTERVAL = 250;
    var lastLive = { unread: null };
    var waitingLive = null;
    var liveTimer = null;
    var liveBudget = LIVE_BURST;
    var liveAt = null;
    var takeLive = function () {
      var t = Date.now();
      if (liveAt !== null && t > liveAt) liveBudget = Math.min(LIVE_BURST, liveBudget + (t - liveAt) / LIVE_INTERVAL);
      liveAt = liveAt === null || t > liveAt ? t : liveAt;
      if (liveBudget < 1) return false;
      liveBudget -= 1;
      return true;
    };
    var flushLive = function () {
      var patch = waitingLive;
      waitingLive = null;
      if (!patch) return;
      var changed = false;
      Object.keys(patch).forEach(function (key) {
        if (lastLive[key] !== patch[key]) {
          lastLive[key] = patch[key];
          changed = true;
        }
      });
      if (changed) invoke("report_live_status", patch);
    };
    var sendLive = function (patch) {
      if (!bridge()) return;
      waitingLive = patch;
      if (liveTimer !== null) return;  // the planned call tells the count standing then
      var changed = Object.keys(patch).some(function (key) {
        return lastLive[key] !== patch[key];
      });
      if (!changed) {
        waitingLive = null;
        return;
      }
      if (takeLive()) return flushLive();
      liveTimer = setTimeout(function () {
        liveTimer = null;
        takeLive();
        flushLive();
      }, LIVE_INTERVAL);
    };
    window.addEventListener("kelvo:unread", function (ev) {
      var count = readCount(ev);
      if (count !== null) sendLive({ unread: count });
    });
    window.addEventListener("kelvo:auth", function (ev) {
      var detail = ev && ev.detail;
      if (!detail || typeof detail.authenticated !== "boolean") return;
      invoke("report_auth_change", { authenticated: detail.authenticated });
    });
  } else if (TAB === "chat" || TAB === "mail") {
    var lastTabUnread = null;
    window.addEventListener("kelvo:unread", function (ev) {
      var count = readCount(ev);
      if (count === null || count === lastTabUnread) return;
      lastTabUnread = count;
      invoke("report_tab_unread", { count: count });
    });
  }

  if (RELAYS_UNREAD) {
    setTimeout(function () {
      try {
        window.dispatchEvent(new CustomEvent("kelvo:request-unread"));
      } catch (e) {
        // nothing to ask then
      }
    }, 1500);
  }

  // ---- paste bridge ----
  var synthetic = false;
  var syntheticDrop = false;

  function hasImage(data) {
    try {
      var items = data.items || [];
      for (var i = 0; i < items.length; i++) {
        if (items[i].kind === "file" && String(items[i].type).indexOf("image/") === 0) return true;
      }
      var files = data.files || [];
      for (var j = 0; j < files.length; j++) {
        if (String(files[j].type).indexOf("image/") === 0) return true;
      }
    } catch (e) {
      // unreadable clipboard data counts as no image
    }
    return false;
  }

  function dispatchImagePaste(base64, target) {
    var file = new File([base64ToBytes(base64)], "pano-" + Date.now() + ".png", { type: "image/png" });
    var transfer = new DataTransfer();
    transfer.items.add(file);
    var el = (target && target.isConnected ? target : null) || document.activeElement || document.body;
    var ev = null;
    try {
      ev = new ClipboardEvent("paste", { bubbles: true, cancelable: true, clipboardData: transfer });
    } catch (e) {
      ev = null;
    }
    if (!ev || !ev.clipboardData || fileCount(ev.clipboardData) === 0) {
      ev = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(ev, "clipboardData", { value: transfer });
    }
    synthetic = true;
    try {
      el.dispatchEvent(ev);
    } finally {
      synthetic = false;
    }
  }

  window.addEventListener(
    "paste",
    function (ev) {
      var data = ev.clipboardData;
      try {
        var items = [];
        if (data && data.items) {
          for (var i = 0; i < data.items.length; i++) items.push(data.items[i].kind + ":" + data.items[i].type);
        }
        window.__kelvoLastPaste = {
          at: Date.now(),
          synthetic: synthetic,
          types: typesOf(data),
          items: items,
          files: fileCount(data),
          target: tagOf(ev.target),
        };
      } catch (e) {
        window.__kelvoLastPaste = { error: errorText(e) };
      }
      // Only a paste the user made fetches the clipboard: any script of the page can dispatch a paste
      // event of its own (isTrusted false, as this world reads it), and would otherwise be handed the
      // image the user copied last without pasting anything.
      if (synthetic || !ev.isTrusted) return;
      if (data && hasImage(data)) return;
      var types = typesOf(data);
      if (types.length > 0 && types.indexOf("Files") < 0) return;
      if (!bridge()) return;
      var target = ev.target instanceof Element ? ev.target : null;
      call("clipboard_image")
        .then(function (base64) {
          if (!base64) return;
          dispatchImagePaste(base64, target);
        })
        .then(null, function (err) {
          window.__kelvoLastPaste = { error: "clipboard_image: " + errorText(err) };
        });
    },
    true,
  );

  // ---- drop bridge ----
  function looksLikeExternalFileDrop(data) {
    var types = typesOf(data);
    if (types.indexOf("Files") >= 0) return true;
    if (types.indexOf("text/uri-list") < 0) return false;
    var list;
    try {
      list = data.getData("text/uri-list");
    } catch (e) {
      return true;
    }
    return !list || list.indexOf("file://") >= 0;
  }

  function recordDrag(ev) {
    try {
      var data = ev.dataTransfer;
      window.__kelvoLastDrop = {
        at: Date.now(),
        type: ev.type,
        synthetic: syntheticDrop,
        types: typesOf(data),
        files: fileCount(data),
        external: data ? looksLikeExternalFileDrop(data) : false,
        target: tagOf(ev.target),
      };
    } catch (e) {
      window.__kelvoLastDrop = { error: errorText(e) };
    }
  }

  function dispatchFileDrop(files, x, y) {
    var transfer = new DataTransfer();
    files.forEach(function (file) {
      transfer.items.add(file);
    });
    var el = document.elementFromPoint(x, y) || document.body;
    syntheticDrop = true;
    try {
      ["dragenter", "dragover", "drop"].forEach(function (type) {
        var ev = null;
        try {
          ev = new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: transfer });
        } catch (e) {
          ev = null;
        }
        if (!ev || !ev.dataTransfer || fileCount(ev.dataTransfer) === 0) {
          ev = new Event(type, { bubbles: true, cancelable: true });
          Object.defineProperty(ev, "dataTransfer", { value: transfer });
          Object.defineProperty(ev, "clientX", { value: x });
          Object.defineProperty(ev, "clientY", { value: y });
        }
        el.dispatchEvent(ev);
      });
    } finally {
      syntheticDrop = false;
    }
  }

  window.addEventListener("dragenter", recordDrag, true);
  window.addEventListener("dragover", recordDrag, true);
  window.addEventListener("drop", recordDrag, true);

  // The shell takes every drop of files from another program from the engine (which would have opened the
  // file's address wherever the page did not take the drop) and calls this, in this script's own world,
  // with the drop's number and the point it was let go at. No event of the page asks for files: those of a
  // page's own drag, or of a drop a script of the page made up, are never read.
  window.__kelvoDropped = function (drop, x, y) {
    if (!bridge()) return;
    call("dropped_files", { drop: drop })
      .then(function (answer) {
        var files = [];
        (Array.isArray(answer) ? answer : []).forEach(function (entry) {
          if (!entry || !entry.data) return;
          files.push(new File([base64ToBytes(entry.data)], String(entry.name), { type: String(entry.mime || "") }));
        });
        if (files.length > 0) dispatchFileDrop(files, x, y);
        // Written after the synthetic events, which record themselves on the way.
        window.__kelvoLastDrop = {
          at: Date.now(),
          type: "bridge",
          drop: drop,
          delivered: files.length,
          names: files.map(function (file) {
            return file.name + " (" + file.type + ")";
          }),
        };
      })
      .then(null, function (err) {
        window.__kelvoLastDrop = { error: "dropped_files: " + errorText(err) };
      });
  };

  // ---- keyboard shortcuts of the bar ----
  function shortcutFor(ev) {
    var key = ev.key;
    if (ev.altKey && !ev.ctrlKey && !ev.metaKey && key === "ArrowLeft") return "nav_back";
    if (ev.altKey && !ev.ctrlKey && !ev.metaKey && key === "ArrowRight") return "nav_forward";
    if (key === "F5" && !ev.ctrlKey && !ev.altKey) return "nav_reload";
    if ((ev.ctrlKey || ev.metaKey) && !ev.shiftKey && (key === "r" || key === "R")) return "nav_reload";
    if (ev.ctrlKey && key === "F6") return "focus_next_webview";
    return null;
  }

  window.addEventListener(
    "keydown",
    function (ev) {
      var command = shortcutFor(ev);
      if (!command || !bridge()) return;
      ev.preventDefault();
      ev.stopPropagation();
      invoke(command);
    },
    true,
  );

  // ---- what the page asks of the shell (page_offer.js) ----
  function answerPage(id, answer) {
    answer.id = id;
    try {
      window.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: answer }));
    } catch (e) {
      // the page has no answer then
    }
  }

  // The arguments of a call the page may make, as the shell gets them; null for any other call.
  function offeredCall(command, args) {
    if (command === "open_tab") {
      if (typeof args.url !== "string" || args.url === "") return null;
      return { url: args.url, title: typeof args.title === "string" ? args.title : null };
    }
    if (command === "page_notification" && FORWARDS_NOTIFICATIONS) {
      if (typeof args.id !== "number") return null;
      return { id: args.id, title: String(args.title), body: String(args.body) };
    }
    return null;
  }

  // A call taken is marked by cancelling its event; its answer comes as an event with the call's id.
  window.addEventListener(
    CALL_EVENT,
    function (ev) {
      var detail = ev.detail;
      if (!detail || typeof detail !== "object" || typeof detail.id !== "number") return;
      var args = detail.args && typeof detail.args === "object" ? detail.args : {};
      var offered = offeredCall(detail.command, args);
      if (!offered) return;
      ev.preventDefault();
      var id = detail.id;
      if (!bridge()) return answerPage(id, { ok: false, missing: true });
      call(detail.command, offered).then(
        function (value) {
          answerPage(id, { ok: true, value: value === undefined ? null : value });
        },
        function (err) {
          answerPage(id, { ok: false, error: typeof err === "string" ? err : errorText(err) });
        },
      );
    },
    true,
  );

  // ---- the page's clipboard reads ----
  // The engine asks the shell for every read a script of the page makes; the shell grants one only while
  // this document has said it is reading. The page's world says so just before its read starts and once it
  // has started (the engine asks in between, before any other script runs); an end that never comes is
  // said here once the page's script has run.
  var clipboardNote = (function () {
    try {
      var handlers = window.webkit && window.webkit.messageHandlers;
      var handler = handlers && handlers.kelvoClipboard;
      return handler && typeof handler.postMessage === "function" ? handler.postMessage.bind(handler) : null;
    } catch (e) {
      return null;
    }
  })();

  function endClipboardRead() {
    try {
      clipboardNote("end");
    } catch (e) {
      // nothing more to say
    }
  }

  window.addEventListener(
    CLIPBOARD_EVENT,
    function (ev) {
      if (!clipboardNote) return;
      if (ev.detail === "begin") {
        try {
          clipboardNote("begin " + window.location.href);
        } catch (e) {
          return;
        }
        ev.preventDefault();
        Promise.resolve().then(endClipboardRead);
      } else if (ev.detail === "end") {
        endClipboardRead();
      }
    },
    true,
  );

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start, { once: true });
  } else {
    start();
  }
})();
