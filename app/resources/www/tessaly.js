// The page's side of the native bridge.
//
//   tessaly.exec(service, action, args) -> Promise
//
// The promise resolves with the payload of an OK answer (status 1) and rejects with the payload of
// any other answer. args is an array, or undefined or null for none; anything else rejects with a
// TypeError. An ArrayBuffer (or typed array) at the top level of args travels as bytes; a bytes
// payload arrives as an ArrayBuffer.
//
// A call goes out as a "tessaly-call" event dispatched at this window. The application takes it only
// in the top frame's document, and cancels the event when it does: a call made in a frame, or with
// arguments that cannot be copied (functions, DOM nodes), is rejected at once. Arguments beyond the
// application's budget (too many values, or nested too deep) never leave the page: the call goes out
// without them, marked refused, and the application rejects it with its error. Its answers come
// back as "tessaly-answer" events at this window, in the document that made the call only.
(function () {
  "use strict";

  const STATUS_OK = 1;
  // The application's budget for one call's arguments, put in place before any script of the page.
  const callFits = window.tessalyCallFits;
  const pending = new Map();
  let lastId = 0;
  // New with every page load: an answer meant for an earlier load of the page matches no call here.
  const loadToken = Array.from(crypto.getRandomValues(new Uint32Array(2)), function (n) {
    return n.toString(16).padStart(8, "0");
  }).join("");

  // The engine's own base 64 where it has it; by hand otherwise.
  const nativeBase64 = typeof Uint8Array.prototype.toBase64 === "function" &&
    typeof Uint8Array.fromBase64 === "function";

  function toBase64(buffer) {
    const bytes = buffer instanceof ArrayBuffer
      ? new Uint8Array(buffer)
      : new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    if (nativeBase64) return bytes.toBase64();
    const chunks = [];
    for (let i = 0; i < bytes.length; i += 0x8000)
      chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    return btoa(chunks.join(""));
  }

  function fromBase64(text) {
    if (nativeBase64) return Uint8Array.fromBase64(text).buffer;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function encodeArgument(arg) {
    if (arg instanceof ArrayBuffer || ArrayBuffer.isView(arg))
      return { type: "ArrayBuffer", data: toBase64(arg) };
    return arg === undefined ? null : arg;
  }

  function exec(service, action, args) {
    if (args !== undefined && args !== null && !Array.isArray(args))
      return Promise.reject(new TypeError("tessaly.exec: args must be an array"));
    return new Promise(function (resolve, reject) {
      // The separators keep identifiers apart when a service name ends in a digit ("Test1" + 1
      // against "Test" + 11).
      const callbackId = String(service) + ":" + loadToken + ":" + (++lastId);
      pending.set(callbackId, { resolve: resolve, reject: reject });
      try {
        const detail = { callbackId: callbackId, service: String(service), action: String(action) };
        if (callFits(args || [], true)) detail.args = Array.from(args || [], encodeArgument);
        else detail.refused = true;
        const call = new CustomEvent("tessaly-call", { cancelable: true, detail: detail });
        if (window.dispatchEvent(call)) throw new Error("tessaly.exec: the call was not taken");
      } catch (error) {
        pending.delete(callbackId);
        reject(error);
      }
    });
  }

  // One answer, as the native side's only argument: {callbackId, status, payload, keepCallback,
  // payloadIsBytes}. payloadIsBytes: the payload is an array-buffer record {type: "ArrayBuffer",
  // data: "<base 64>"}. Only the native side knows; a dictionary of the same shape stays a dictionary.
  function nativeCallback(answer) {
    const entry = pending.get(answer.callbackId);
    if (!entry) return;
    if (!answer.keepCallback) pending.delete(answer.callbackId);
    const value = answer.payloadIsBytes ? fromBase64(answer.payload.data) : answer.payload;
    if (answer.status === STATUS_OK) entry.resolve(value);
    else entry.reject(value);
  }

  window.addEventListener("tessaly-answer", function (event) {
    if (event.target === window && event.detail) nativeCallback(event.detail);
  });

  window.tessaly = Object.freeze({ exec: exec, nativeCallback: nativeCallback });
})();
