// Round trips of a byte buffer, timed in the page. The bare host's page and the application's
// bridge benchmark both run this, so that the floor and the application are measured alike.
//
//   roundTrips.run(echo, size, seconds) -> Promise of the text "<calls> <milliseconds>"
//
// echo(buffer) sends the ArrayBuffer to the native side and gives a promise of the bytes that come
// back, as an ArrayBuffer. Calls follow one another (each waits for the previous answer) until
// `seconds` have passed, at least one call.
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
      const back = await echo(buffer);
      if (back.byteLength !== size || (size && new Uint8Array(back)[size - 1] !== ((size - 1) & 0xff)))
        throw new Error("the echo of " + size + " bytes came back changed");
      ++calls;
      elapsed = performance.now() - started;
    } while (elapsed < seconds * 1000);
    return calls + " " + elapsed;
  }

  window.roundTrips = Object.freeze({ run: run });
})();
