// Placeholder page script: only the values the shell fills in per tab.
(function () {
  "use strict";
  var ORIGIN = "__KELVO_ORIGIN__";
  var DIAG = __KELVO_DIAG__;
  var PLATFORM = "__KELVO_PLATFORM__";
  var TAB = "__KELVO_TAB__";
  void ORIGIN; void DIAG; void PLATFORM; void TAB;
})();
