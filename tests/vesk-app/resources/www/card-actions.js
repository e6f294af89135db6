// The page side of the card action tests. The PINs live here, so that no test's script text, and
// so no failure message, carries one.
(function () {
  "use strict";

  const pin = Object.freeze({ good: "SIGN2345", wrong: "WRONG999" });

  function toBase64(buffer) {
    let binary = "";
    for (const byte of new Uint8Array(buffer)) binary += String.fromCharCode(byte);
    return btoa(binary);
  }

  // One line per answer: "OK <payload>" or "ERROR <payload>". Payloads: "bytes:<base 64>",
  // "list:<element>,<element>" (texts as they are), "text:<text>", "null".
  function describe(value) {
    if (value instanceof ArrayBuffer) return "bytes:" + toBase64(value);
    if (Array.isArray(value)) return "list:" + value.map(v => (typeof v === "string" ? v : "<" + typeof v + ">")).join(",");
    if (value === null || value === undefined) return "null";
    if (typeof value === "string") return "text:" + value;
    return "other:" + JSON.stringify(value);
  }

  function call(action, args) {
    return tessaly.exec("QorAppVESK", action, args).then(v => "OK " + describe(v), v => "ERROR " + describe(v));
  }

  // Base 64 with a line break after every 64 characters, as mail and PEM tools write it.
  function wrapped(text) {
    return text.replace(/(.{64})/g, "$1\r\n");
  }

  window.cardActions = Object.freeze({ pin: pin, call: call, wrapped: wrapped });
})();
