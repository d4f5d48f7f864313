// Linked into every test program of a ThreadSanitizer build (see tests/CMakeLists.txt).
// The loopback servers run on the system's compiled HTTP server library, which the thread
// checker cannot see into: its workers' own synchronisation is invisible to it, so races
// reported inside that library are not ours to judge. Read by the thread checker's runtime
// at start-up.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
