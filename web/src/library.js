// SPDX-License-Identifier: BSD-2-Clause
// The stream's read, as an emscripten JavaScript library: bytes the source
// holds at hand are copied at once; otherwise the module suspends (asyncify)
// until the source's promise gives them.
mergeInto(LibraryManager.library, {
#if ASYNCIFY
  orba_js_read__deps: ['$Asyncify'],
#endif
  orba_js_read: function (source, pos, buf, len) {
    var src = Module.orbaSources[source];
    if (!src) return -1;
    // Resuming after a wait: the bytes are in place; handleAsync ends the rewind.
#if ASYNCIFY
    var now = Asyncify.state === Asyncify.State.Normal ? src.readSync(pos, len) : null;
#else
    // A build without asyncify (only to measure what it costs) serves
    // sources that hold their bytes.
    var now = src.readSync(pos, len);
#endif
    if (now) {
      HEAPU8.set(now, buf);
      src.lastError = null; // what a failure is put down to: the last read only
      return 0;
    }
#if ASYNCIFY
    return Asyncify.handleAsync(function () {
      return src.read(pos, len).then(function (bytes) {
        if (!bytes || bytes.length !== len) return -1;
        HEAPU8.set(bytes, buf);
        src.lastError = null;
        return 0;
      }, function (err) {
        src.lastError = err;
        return -1;
      });
    });
#else
    return -1;
#endif
  },
});
