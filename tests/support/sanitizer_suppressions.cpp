// Leaks inside system libraries that the tests cannot reach, for LeakSanitizer, which asks
// every program for this list when it starts. Without the sanitizers nothing calls it.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig keeps a cache entry alive for the life of the process once Qt asks for fonts;
  // libdbus keeps a buffer of its own once Qt's X11 platform has looked for a session bus.
  return "leak:libfontconfig\n"
         "leak:libdbus-1\n";
}
