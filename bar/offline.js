// The offline page's script: names the CRM host and asks the shell to try the connection again.
(function () {
  "use strict";

  // Name of the command bridge's invoke function, defined on the window by the desktop host.
  const BRIDGE_INVOKE = "__kelvoInvoke";

  const host = document.getElementById("host");
  const retry = document.getElementById("retry");
  const status = document.getElementById("status");

  // In a tab the bridge is in the shell's own script world: calls go there as events on the window, and
  // their answers come back the same way.
  const CALL_EVENT = "kelvo-desktop:call";
  const ANSWER_EVENT = "kelvo-desktop:answer";
  const waiting = new Map();
  let nextCall = 1;
  window.addEventListener(ANSWER_EVENT, function (ev) {
    const answer = ev.detail;
    const entry = answer && typeof answer === "object" ? waiting.get(answer.id) : undefined;
    if (!entry) return;
    waiting.delete(answer.id);
    if (answer.ok === true) entry.resolve(answer.value);
    else entry.reject(answer.error);
  });

  function relayed(command) {
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      waiting.set(id, { resolve, reject });
      const taken = !window.dispatchEvent(
        new CustomEvent(CALL_EVENT, { cancelable: true, detail: { id, command, args: {} } }),
      );
      if (!taken) {
        waiting.delete(id);
        reject(new Error("IPC yok"));
      }
    });
  }

  function invoke(command) {
    const fn = window[BRIDGE_INVOKE];
    if (typeof fn !== "function") return relayed(command);
    try {
      return Promise.resolve(fn(command, {}));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function errorText(err) {
    if (err && typeof err === "object" && typeof err.message === "string") return err.message;
    return String(err);
  }

  invoke("crm_target").then(
    function (name) {
      if (typeof name === "string" && name !== "") host.textContent = name;
    },
    function () {},
  );

  retry.addEventListener("click", function () {
    if (retry.disabled) return;
    retry.disabled = true;
    status.textContent = "Bağlantı deneniyor…";
    invoke("retry_connection").then(
      function (reachable) {
        if (reachable !== true) {
          status.textContent = "Hâlâ ulaşılamıyor.";
          retry.disabled = false;
        }
      },
      function (err) {
        status.textContent = "Hata: " + errorText(err);
        retry.disabled = false;
      },
    );
  });
})();
