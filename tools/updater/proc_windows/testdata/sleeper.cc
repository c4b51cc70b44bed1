// Test helper: stands in for the application.  Stays alive for the number of
// milliseconds given as its only argument (default 60000), then exits with 0.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  unsigned long ms = 60000;
  if (argc > 1) ms = std::wcstoul(argv[1], nullptr, 10);
  Sleep(static_cast<DWORD>(ms));
  return 0;
}
