// Prints a file to the standard output, opened the way a log viewer opens a file that another
// program is still writing: for reading, sharing reading, writing and deleting. Exit code 1
// when the file cannot be opened or read.
//
// usage: print_shared_file PATH

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  // Passed on byte for byte, past the C library's text mode.
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  bool whole = true;
  while (whole) {
    char buffer[4096];
    DWORD count = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) whole = false;
    if (!whole || count == 0) break;
    DWORD written = 0;
    whole = WriteFile(output, buffer, count, &written, nullptr) && written == count;
  }
  CloseHandle(file);
  return whole ? 0 : 1;
}
