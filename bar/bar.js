// The window bar's script: draws what the shell pushes (theme, tabs, update status) and turns
// clicks and shortcuts into shell commands. Its only global is __kelvoApply.
(function () {
  "use strict";

  // Name of the command bridge's invoke function, defined on the window by the desktop host:
  // window[BRIDGE_INVOKE](command, args) returns a promise of the shell's answer.
  const BRIDGE_INVOKE = "__kelvoInvoke";

  const THEME_MAP = {
    bg: "--bar-bg",
    panel: "--bar-panel",
    border: "--bar-border",
    text: "--bar-text",
    textMuted: "--bar-text-muted",
    accent: "--bar-accent",
    accentText: "--bar-accent-text",
  };
  const FIELD_ALIASES = { text_muted: "textMuted", accent_text: "accentText" };
  const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

  const SVG_OPEN =
    '<svg class="ico" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">';
  const TAB_ICONS = {
    chat:
      SVG_OPEN +
      '<path d="M2.75 4.25a1.5 1.5 0 0 1 1.5-1.5h7.5a1.5 1.5 0 0 1 1.5 1.5v5a1.5 1.5 0 0 1-1.5 1.5H7.5' +
      'l-3 2.5v-2.5h-.25a1.5 1.5 0 0 1-1.5-1.5z"/></svg>',
    mail:
      SVG_OPEN +
      '<rect x="2.25" y="3.5" width="11.5" height="9" rx="1.5"/><path d="m2.75 4.5 5.25 4.25 5.25-4.25"/></svg>',
  };
  const CLOSE_ICON = SVG_OPEN + '<path d="M4.5 4.5l7 7M11.5 4.5l-7 7"/></svg>';
  const PALETTE = ["#10b981", "#3b82f6", "#f59e0b", "#ef4444", "#8b5cf6", "#ec4899", "#06b6d4", "#9ca3af"];

  const root = document.documentElement;
  const tabsEl = document.getElementById("tabs");
  const scroller = document.getElementById("tabs-scroll");
  const tabArea = tabsEl.parentElement;
  const palette = document.getElementById("palette");
  const preview = document.getElementById("palette-preview");
  const swatches = document.getElementById("palette-swatches");
  const colorInput = document.getElementById("palette-input");
  const envBadge = document.getElementById("env-badge");
  const pill = document.getElementById("update-pill");
  const pillText = document.getElementById("update-text");
  const controls = document.getElementById("controls");
  const maximizeBtn = document.querySelector('[data-cmd="win_toggle_maximize"]');

  let lastTabs = null;
  // What the last rebuild showed: the active tab is brought into view when it changes or a tab comes or
  // goes, not on every push (a title changing would undo the user's scrolling).
  let shownActive = null;
  let shownIds = "";
  // The strip as last built: its key (stripKey) and the element of each tab of that push, by position.
  let shownKey = null;
  let shownEls = [];
  let paletteFor = null;
  // The kinds a push has set so far. The boot answer is the shell's state when it answered "bar_ready",
  // and the engine may run a push the shell sent later before the answer's callbacks: a kind already
  // pushed keeps the pushed value, which is at least as new as the answer's.
  const pushed = { theme: false, tabs: false, update: false };

  function invoke(command, args) {
    const fn = window[BRIDGE_INVOKE];
    if (typeof fn !== "function") {
      return Promise.reject(new Error("IPC yok"));
    }
    try {
      return Promise.resolve(fn(command, args || {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function isHex(value) {
    return typeof value === "string" && HEX_COLOR.test(value);
  }

  // ---- theme ----

  // Each apply function answers whether it took the payload.
  function applyTheme(theme) {
    if (!theme || typeof theme !== "object") return false;
    for (const key of Object.keys(theme)) {
      const name = FIELD_ALIASES[key] || key;
      if (!Object.prototype.hasOwnProperty.call(THEME_MAP, name)) continue;
      const value = theme[key];
      if (isHex(value)) root.style.setProperty(THEME_MAP[name], value);
    }
    if (typeof theme.font_family === "string" && theme.font_family !== "") {
      root.style.setProperty("--bar-font", theme.font_family);
    }
    if (typeof theme.font_size_px === "number" && Number.isFinite(theme.font_size_px)) {
      // The shell keeps its sizes in this range; a bigger one would push the window buttons out.
      const size = Math.min(16, Math.max(10, Math.round(theme.font_size_px)));
      root.style.setProperty("--bar-font-size", size + "px");
    }
    root.setAttribute("data-scheme", theme.scheme === "light" ? "light" : "dark");
    root.setAttribute("data-theme-source", theme.source == null ? "" : String(theme.source));
    return true;
  }

  // ---- tabs ----

  function iconOf(tab) {
    return typeof tab.icon === "string" && Object.prototype.hasOwnProperty.call(TAB_ICONS, tab.icon)
      ? tab.icon
      : null;
  }

  // The site of a tab whose page is not the CRM's, which the strip shows ahead of any title the page
  // sets: a page of another site cannot pass for the CRM by its title.
  function siteOf(tab) {
    return typeof tab.site === "string" && tab.site !== "" ? tab.site : null;
  }

  // How the tab is named: its title, after its site when it has one.
  function nameOf(tab) {
    const title = tab.title == null ? "" : String(tab.title);
    const site = siteOf(tab);
    return site ? site + " — " + title : title;
  }

  // The tab's unread badge (before its close button) and the label that names the count.
  function showUnread(el, tab) {
    const title = nameOf(tab);
    const unread = typeof tab.unread === "number" ? tab.unread : 0;
    let badge = el.querySelector(":scope > .tab__badge");
    if (unread > 0) {
      if (!badge) {
        badge = document.createElement("span");
        badge.className = "tab__badge";
        badge.setAttribute("aria-hidden", "true");
        el.insertBefore(badge, el.querySelector(":scope > .tab__close"));
      }
      const text = unread > 99 ? "99+" : String(unread);
      if (badge.textContent !== text) badge.textContent = text;
      el.setAttribute("aria-label", title + ", " + unread + " okunmamış");
    } else {
      if (badge) badge.remove();
      if (iconOf(tab) || siteOf(tab)) el.setAttribute("aria-label", title);
      else el.removeAttribute("aria-label");
    }
  }

  // What the strip shows of a push besides the counts. A push that changes nothing else (a count that
  // changes often, as in a busy chat) only sets the badges: the strip is not built again.
  function stripKey(view) {
    try {
      return JSON.stringify([
        view.active,
        view.tabs.map(function (tab) {
          return tab && typeof tab === "object"
            ? [tab.id, tab.title, tab.closable, tab.icon, tab.color, tab.site, tab.address]
            : null;
        }),
      ]);
    } catch (err) {
      return null;
    }
  }

  function renderTab(tab, activeId) {
    const title = tab.title == null ? "" : String(tab.title);
    const site = siteOf(tab);
    const icon = iconOf(tab);
    const el = document.createElement("div");
    el.className = "tab";
    if (tab.closable === false) el.classList.add("tab--pinned");
    if (icon) el.classList.add("tab--icon");
    el.setAttribute("role", "tab");
    el.tabIndex = 0; // reached with Tab and chosen with Enter or Space, as with the mouse
    el.setAttribute("aria-selected", tab.id === activeId ? "true" : "false");
    // The tooltip of a tab of another site begins with its whole address.
    el.title = site ? (typeof tab.address === "string" ? tab.address : site) + "\n" + title : title;
    el.setAttribute("data-tab-id", String(tab.id));
    el.setAttribute("data-drag-area", "false");

    if (icon) {
      el.setAttribute("aria-label", title);
      el.title = title + " — renk için sağ tıklayın";
      el.innerHTML = TAB_ICONS[icon];
      if (isHex(tab.color)) el.style.setProperty("--tab-color", tab.color);
    } else {
      if (site) {
        // Cut at its start when too long: the end of a host names the site.
        const siteEl = document.createElement("span");
        siteEl.className = "tab__site";
        const text = document.createElement("span");
        text.dir = "ltr";
        text.textContent = site;
        siteEl.appendChild(text);
        el.appendChild(siteEl);
      }
      const span = document.createElement("span");
      span.className = "tab__title";
      span.textContent = title;
      el.appendChild(span);
    }

    showUnread(el, tab);

    if (tab.closable) {
      const close = document.createElement("button");
      close.type = "button";
      close.className = "tab__close";
      close.setAttribute("data-close-tab", String(tab.id));
      close.title = "Sekmeyi kapat";
      close.setAttribute("aria-label", nameOf(tab) + " sekmesini kapat");
      close.innerHTML = CLOSE_ICON;
      el.appendChild(close);
    }
    return el;
  }

  function applyTabs(view) {
    if (!view || typeof view !== "object" || !Array.isArray(view.tabs)) return false;
    lastTabs = view;
    const key = stripKey(view);
    if (key !== null && key === shownKey) {
      view.tabs.forEach(function (tab, i) {
        if (shownEls[i]) showUnread(shownEls[i], tab);
      });
      return true;
    }
    shownKey = key;
    shownEls = [];
    // The keyboard focus on a tab or its close button survives the rebuild: on the same tab, or on the
    // active one when its tab is gone.
    const focused = tabsEl.contains(document.activeElement) ? document.activeElement : null;
    const focusedTab = focused && focused.closest("[data-tab-id]");
    const focusedId = focusedTab ? focusedTab.getAttribute("data-tab-id") : null;
    const onClose = !!focused && focused.hasAttribute("data-close-tab");
    const scrolled = scroller.scrollLeft;
    // Pinned tabs stand before the scrolling part; the others go into it.
    tabsEl.replaceChildren(scroller);
    scroller.replaceChildren();
    let activeEl = null;
    let refocus = null;
    const ids = [];
    for (const tab of view.tabs) {
      shownEls.push(null);
      if (!tab || typeof tab !== "object") continue;
      const el = renderTab(tab, view.active);
      shownEls[shownEls.length - 1] = el;
      if (tab.closable === false) tabsEl.insertBefore(el, scroller);
      else scroller.appendChild(el);
      ids.push(String(tab.id));
      if (tab.id === view.active) activeEl = el;
      if (focused && String(tab.id) === focusedId) refocus = (onClose && el.querySelector("[data-close-tab]")) || el;
    }
    scroller.scrollLeft = scrolled;
    const joined = ids.join("\n");
    if (activeEl && (view.active !== shownActive || joined !== shownIds)) bringIntoView(activeEl);
    shownActive = view.active;
    shownIds = joined;
    if (focused && (refocus || activeEl)) (refocus || activeEl).focus({ preventScroll: true });
    return true;
  }

  // Scrolls the strip's scrolling part, and nothing around it, so the tab is wholly in sight.
  function bringIntoView(el) {
    if (el.parentElement !== scroller) return;
    const tab = el.getBoundingClientRect();
    const area = scroller.getBoundingClientRect();
    if (tab.left < area.left) scroller.scrollLeft -= Math.ceil(area.left - tab.left);
    else if (tab.right > area.right) scroller.scrollLeft += Math.ceil(tab.right - area.right);
  }

  // A vertical wheel scrolls the tabs sideways; a sideways one does so by itself.
  function onWheel(event) {
    if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? scroller.clientWidth : 1;
    const before = scroller.scrollLeft;
    scroller.scrollLeft = before + event.deltaY * unit;
    if (scroller.scrollLeft !== before) event.preventDefault();
  }

  function findTab(id) {
    if (!lastTabs || !Array.isArray(lastTabs.tabs)) return null;
    for (const tab of lastTabs.tabs) {
      if (tab && tab.id === id) return tab;
    }
    return null;
  }

  // ---- update pill ----

  // What the pill says after an install that did not install the release, and whether a click retries.
  const INSTALL_FAILURES = {
    unverified: { text: "doğrulanamadı", retry: false },
    "not-authorized": { text: "kurulum izni verilmedi", retry: true },
    dependencies: { text: "bağımlılıklar eksik", retry: false },
    "no-installer": { text: "kurulamadı", retry: true },
    failed: { text: "kurulamadı", retry: true },
  };

  function applyUpdate(status) {
    if (!status || typeof status !== "object") return false;
    const phase = status.phase;
    if (phase !== "available" && phase !== "downloading" && phase !== "installing" && phase !== "ready") {
      pill.hidden = true;
      return true;
    }
    pill.hidden = false;
    if (phase === "downloading") {
      pillText.textContent = "İndiriliyor…";
      pill.disabled = true;
      pill.removeAttribute("data-manual");
      pill.removeAttribute("title");
    } else if (phase === "installing") {
      // The package is with the system's package installer, which may be asking for a password.
      pillText.textContent = "Kuruluyor…";
      pill.disabled = true;
      pill.removeAttribute("data-manual");
      pill.title = "Güncelleme kuruluyor; sistem parola isteyebilir";
    } else if (phase === "ready") {
      pillText.textContent = "Yeniden başlatılıyor…";
      pill.disabled = true;
      pill.removeAttribute("data-manual");
      pill.removeAttribute("title");
    } else {
      const version =
        typeof status.newVersion === "string" && status.newVersion !== ""
          ? "v" + status.newVersion
          : "Yeni sürüm";
      const failed = typeof status.error === "string" && status.error !== "";
      const failure =
        typeof status.installFailure === "string" &&
        Object.prototype.hasOwnProperty.call(INSTALL_FAILURES, status.installFailure)
          ? INSTALL_FAILURES[status.installFailure]
          : INSTALL_FAILURES.failed;
      if (status.selfInstallable && failed) {
        // The package was not installed: the pill says why and where it is kept; a click tries again
        // where trying again can help (not for a package that did not verify or whose dependencies
        // are missing, which would fail the same way).
        pillText.textContent = version + " — " + failure.text;
        pill.disabled = !failure.retry;
        pill.removeAttribute("data-manual");
        pill.title = failure.retry ? status.error + " — Tıklayın: yeniden denenecek" : status.error;
      } else if (status.selfInstallable) {
        pillText.textContent = version + " — güncelle";
        pill.disabled = false;
        pill.removeAttribute("data-manual");
        pill.title = "Tıklayın: indirilip kurulacak ve uygulama yeniden başlayacak";
      } else {
        pillText.textContent = version + " hazır";
        pill.disabled = true;
        pill.setAttribute("data-manual", "1");
        const hint =
          typeof status.manualHint === "string" && status.manualHint !== ""
            ? status.manualHint
            : "paket yöneticinizi kullanın";
        pill.title = "Güncellemek için: " + hint;
      }
    }
    return true;
  }

  // ---- window buttons ----

  function refreshMaximizeState() {
    invoke("win_is_maximized").then(
      function (maximized) {
        const label = maximized === true ? "Önceki boyut" : "Büyüt";
        maximizeBtn.title = label;
        maximizeBtn.setAttribute("aria-label", label);
        maximizeBtn.setAttribute("data-maximized", maximized === true ? "1" : "0");
      },
      function () {},
    );
  }

  // ---- colour strip ----

  function paletteOpen() {
    return !palette.hidden;
  }

  function showPreview(icon, color) {
    preview.innerHTML = icon ? TAB_ICONS[icon] : "";
    preview.style.color = isHex(color) ? color : "";
  }

  function openPalette(id) {
    const tab = findTab(id);
    const icon = tab ? iconOf(tab) : null;
    if (!icon) return;
    paletteFor = id;
    const start = isHex(tab.color) ? tab.color.toLowerCase() : "#ffffff";
    showPreview(icon, start);
    colorInput.value = start;
    let pressed = null;
    for (const swatch of swatches.children) {
      const on = swatch.getAttribute("data-color") === start;
      swatch.setAttribute("aria-pressed", on ? "true" : "false");
      if (on && !pressed) pressed = swatch;
    }
    const title = tab.title == null ? "" : String(tab.title);
    palette.setAttribute("aria-label", title + " sekmesinin rengi");
    tabArea.classList.add("is-editing");
    palette.hidden = false;
    const focusTarget = pressed || swatches.firstElementChild;
    if (focusTarget) focusTarget.focus();
  }

  function closePalette() {
    paletteFor = null;
    palette.hidden = true;
    tabArea.classList.remove("is-editing");
  }

  function setTabColor(color) {
    const id = paletteFor;
    closePalette();
    if (id == null) return;
    invoke("tab_set_color", { id: id, color: color }).catch(function (err) {
      console.warn("[bar] sekme rengi kaydedilemedi:", err);
    });
  }

  function buildSwatches() {
    for (const color of PALETTE) {
      const swatch = document.createElement("button");
      swatch.type = "button";
      swatch.className = "swatch";
      swatch.setAttribute("data-color", color);
      swatch.title = color;
      swatch.setAttribute("aria-label", color);
      swatch.setAttribute("aria-pressed", "false");
      swatch.style.setProperty("--swatch", color);
      swatches.appendChild(swatch);
    }
  }

  // Returns true when the click was used up by the strip.
  function handlePaletteClick(target) {
    if (!palette.contains(target)) {
      closePalette();
      return false;
    }
    const swatch = target.closest(".swatch");
    if (swatch) {
      setTabColor(swatch.getAttribute("data-color"));
      return true;
    }
    const action = target.closest("[data-palette]");
    if (action) {
      const which = action.getAttribute("data-palette");
      if (which === "reset") setTabColor(null);
      else if (which === "close") closePalette();
    }
    return true;
  }

  // ---- events ----

  function onClick(event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (paletteOpen() && handlePaletteClick(target)) return;

    const closeBtn = target.closest("[data-close-tab]");
    if (closeBtn) {
      event.preventDefault();
      invoke("tab_close", { id: closeBtn.getAttribute("data-close-tab") }).catch(function (err) {
        console.warn("[bar] sekme kapatılamadı:", err);
      });
      return;
    }

    const tabEl = target.closest("[data-tab-id]");
    if (tabEl) {
      invoke("tab_activate", { id: tabEl.getAttribute("data-tab-id") }).catch(function () {});
      return;
    }

    const cmdEl = target.closest("[data-cmd]");
    if (cmdEl) {
      event.preventDefault();
      if (cmdEl.disabled) return;
      const command = cmdEl.getAttribute("data-cmd");
      invoke(command, {}).then(
        function () {
          if (command === "win_toggle_maximize") refreshMaximizeState();
        },
        function (err) {
          console.warn("[bar] komut başarısız:", command, err);
        },
      );
    }
  }

  function onContextMenu(event) {
    const target = event.target instanceof Element ? event.target : null;
    const tabEl = target ? target.closest(".tab--icon[data-tab-id]") : null;
    if (!tabEl) return;
    event.preventDefault();
    openPalette(tabEl.getAttribute("data-tab-id"));
  }

  function shortcutFor(event) {
    const key = event.key;
    if (event.altKey && key === "ArrowLeft") return "nav_back";
    if (event.altKey && key === "ArrowRight") return "nav_forward";
    if (key === "F5") return "nav_reload";
    if ((event.ctrlKey || event.metaKey) && (key === "r" || key === "R")) return "nav_reload";
    if (event.ctrlKey && key === "F6") return "focus_next_webview";
    if (key === "F12") return "open_devtools";
    return null;
  }

  function onKeyDown(event) {
    if (event.key === "Escape" && paletteOpen()) {
      event.preventDefault();
      closePalette();
      return;
    }
    const target = event.target instanceof Element ? event.target : null;
    if ((event.key === "Enter" || event.key === " ") && target && target.matches(".tab[data-tab-id]")) {
      event.preventDefault();
      invoke("tab_activate", { id: target.getAttribute("data-tab-id") }).catch(function () {});
      return;
    }
    const command = shortcutFor(event);
    if (!command) return;
    event.preventDefault();
    invoke(command).catch(function () {});
  }

  colorInput.addEventListener("input", function () {
    if (paletteFor == null) return;
    const tab = findTab(paletteFor);
    showPreview(tab ? iconOf(tab) : null, colorInput.value);
  });
  colorInput.addEventListener("change", function () {
    if (isHex(colorInput.value)) setTabColor(colorInput.value.toLowerCase());
  });

  // ---- start ----

  function boot(answer) {
    const b = answer && typeof answer === "object" ? answer : {};
    if (!pushed.theme) applyTheme(b.theme);
    if (!pushed.tabs) applyTabs(b.tabs);
    root.setAttribute("data-platform", typeof b.platform === "string" ? b.platform : "");
    if (b.test === true) {
      root.setAttribute("data-env", "test");
      envBadge.hidden = false;
    }
    const inset = typeof b.leftInset === "number" && Number.isFinite(b.leftInset) ? b.leftInset : 0;
    root.style.setProperty("--bar-left-inset", inset + "px");
    if (b.customControls === false) controls.hidden = true;
    refreshMaximizeState();
    if (!pushed.update) applyUpdate(b.update);
  }

  window.__kelvoApply = function (kind, payload) {
    if (kind === "theme") pushed.theme = applyTheme(payload) || pushed.theme;
    else if (kind === "tabs") pushed.tabs = applyTabs(payload) || pushed.tabs;
    else if (kind === "update") pushed.update = applyUpdate(payload) || pushed.update;
  };

  buildSwatches();
  document.addEventListener("click", onClick);
  document.addEventListener("contextmenu", onContextMenu);
  scroller.addEventListener("wheel", onWheel, { passive: false });
  // The strip's width follows the window's: a narrower strip keeps the active tab in sight.
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(function () {
      const active = scroller.querySelector('[aria-selected="true"]');
      if (active) bringIntoView(active);
    }).observe(scroller);
  }
  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("resize", refreshMaximizeState);

  invoke("bar_ready").then(boot, function (err) {
    console.error("[bar] açılış başarısız:", err);
  });
})();
