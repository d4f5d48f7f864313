// Linked into every test program of a ThreadSanitizer build (see tests/CMakeLists.txt).
// Read by the thread checker's runtime at start-up.
//
// - The loopback servers run on the system's compiled HTTP server library, which the thread
//   checker cannot see into: its workers' own synchronisation is invisible to it, so races
//   reported inside that library are not ours to judge.
// - A library loaded with dlopen keeps its thread_local variables in blocks the C library
//   allocates per thread and frees when it recycles an ended thread's stack, possibly from
//   another thread creating one. That hand-over happens inside the C library, out of the
//   checker's sight, so the last write a thread made to its own thread_local shows as racing
//   with the free.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n"
         "race:_dl_deallocate_tls\n";
}
