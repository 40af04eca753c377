// Leaks inside system libraries that the tests cannot reach, for LeakSanitizer, which asks
// every program for this list when it starts. Without the sanitizers nothing calls it.

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig keeps a cache entry alive for the life of the process once Qt asks for fonts.
  return "leak:libfontconfig\n";
}
