// Loaded into every test file's process by scripts/test (`--import`). The
// runner's --test-force-exit ends a file's process as soon as its tests are
// done, and on Linux the pipe that carries the file's report to the runner
// is written asynchronously: the last verdicts could be cut off while the
// run still passed. Written synchronously, every verdict arrives.
if (process.env.NODE_TEST_CONTEXT) process.stdout._handle?.setBlocking?.(true);
