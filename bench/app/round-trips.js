// Round trips of a byte buffer, timed in the page. The bare host's page and the application's
// bridge benchmark both run this, so that the floor and the application are measured alike.
//
//   roundTrips.run(echo, size, seconds) -> Promise of the text "<calls> <milliseconds>"
//
// echo(buffer) sends the ArrayBuffer to the native side and gives a promise of the bytes that come
// back, as an ArrayBuffer. Calls follow one another (each waits for the previous answer) until
// `seconds` have passed, at least one call. Each call's bytes differ from the last one's (the call's
// number in the first bytes), as real payloads do: a script of the same text as before can be served
// from the engine's caches.
(function () {
  "use strict";

  function payload(size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = i & 0xff;
    return bytes.buffer;
  }

  async function run(echo, size, seconds) {
    const buffer = payload(size);
    let calls = 0;
    let elapsed = 0;
    const started = performance.now();
    do {
      const mark = new DataView(buffer);
      if (size >= 4) mark.setUint32(0, calls);
      const back = await echo(buffer);
      if (back.byteLength !== size || (size >= 4 && new DataView(back).getUint32(0) !== calls)
          || (size && new Uint8Array(back)[size - 1] !== ((size - 1) & 0xff)))
        throw new Error("the echo of " + size + " bytes came back changed");
      ++calls;
      elapsed = performance.now() - started;
    } while (elapsed < seconds * 1000);
    return calls + " " + elapsed;
  }

  window.roundTrips = Object.freeze({ run: run });
})();
