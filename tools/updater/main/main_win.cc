// The relay's entry point.
#include <string>
#include <vector>

#include "main/run.h"
#include "platform/win32.h"

int wmain(int argc, wchar_t** argv) {
  // The relay often starts from a downloads or temporary folder where other
  // programs may have dropped DLLs: take system DLLs from the system
  // directory only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  std::vector<std::string> args;
  try {
    for (int i = 1; i < argc; ++i) args.push_back(qu::win::Narrow(argv[i]));
  } catch (...) {
    // Nothing was touched; any code but 1, which would blame the caller.
    return qu::kExitReplaceFailed;
  }
  return qu::run(args);
}
