// The offline page's script: names the CRM host and asks the shell to try the connection again.
(function () {
  "use strict";

  // Name of the command bridge's invoke function, defined on the window by the desktop host.
  const BRIDGE_INVOKE = "__kelvoInvoke";

  const host = document.getElementById("host");
  const retry = document.getElementById("retry");
  const status = document.getElementById("status");

  function invoke(command) {
    const fn = window[BRIDGE_INVOKE];
    if (typeof fn !== "function") return Promise.reject(new Error("IPC yok"));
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
