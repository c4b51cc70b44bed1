// Prints what naming the holders of a tree costs and what the system's
// Restart Manager answers: the files picked (executables and DLLs first,
// capped) against every file of the tree, each put to RmGetList, first with
// nothing held, then while a helper program has a DLL of the tree loaded and
// this program holds a file of it open without delete sharing.
// Usage: qu_holders_bench TREE [HELPER_EXE HELPER_DLL]
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/restart_manager.h"
#include "platform/win32.h"
#include "swap/holders.h"

namespace {

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

void Ask(const char* what, const std::vector<std::string>& files) {
  int64_t t0 = qu::SystemClock().Now();
  auto users = qu::sys::ProcessesUsing(files);
  int64_t t1 = qu::SystemClock().Now();
  std::printf("%-34s %6zu files  RmGetList round %.3f s  ", what, files.size(), Seconds(t1 - t0));
  if (!users) {
    std::printf("error: %s\n", users.error().message().c_str());
    return;
  }
  std::printf("%zu process(es)", users->size());
  for (const auto& u : *users) std::printf(" [%s pid %u]", u.name.c_str(), u.pid);
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qu_holders_bench TREE [HELPER_EXE HELPER_DLL]\n");
    return 2;
  }
  const std::string tree = qu::win::Narrow(argv[1]);
  qu::Clock& clock = qu::SystemClock();

  int64_t t0 = clock.Now();
  auto picked = qu::filesToAsk(qu::fs::System(), clock, tree);
  int64_t t1 = clock.Now();
  auto all = qu::filesToAsk(qu::fs::System(), clock, tree,
                            {.files = std::numeric_limits<size_t>::max() / 2,
                             .listing = qu::Duration{3600 * qu::kSecond}});
  int64_t t2 = clock.Now();
  std::printf("listing: picked %zu files in %.3f s; whole tree %zu files in %.3f s\n",
              picked.size(), Seconds(t1 - t0), all.size(), Seconds(t2 - t1));
  Ask("nothing held, picked", picked);
  Ask("nothing held, whole tree", all);
  if (argc < 4) return 0;

  // A DLL of the tree loaded by another program, and a file of the tree
  // held open here.
  std::string dll = qu::winpath::Join(tree, "holders_bench.dll");
  if (!CopyFileW(argv[3], qu::win::Wide(dll).c_str(), FALSE)) return 1;
  std::string ready = qu::winpath::Join(qu::winpath::Dir(tree), "holders_bench.ready");
  std::wstring cmd = L"\"" + std::wstring(argv[2]) + L"\" 60000 --load \"" + qu::win::Wide(dll) +
                     L"\" --report \"" + qu::win::Wide(ready.substr(0, ready.size() - 6)) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return 1;
  }
  for (int i = 0;
       i < 1000 && GetFileAttributesW(qu::win::Wide(ready).c_str()) == INVALID_FILE_ATTRIBUTES;
       ++i) {
    Sleep(10);
  }
  std::string heldPath = all.empty() ? dll : all.back();
  HANDLE held = CreateFileW(qu::win::Wide(heldPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  std::printf("helper pid %lu has %s loaded; this program (pid %lu) holds %s open\n",
              pi.dwProcessId, dll.c_str(), GetCurrentProcessId(), heldPath.c_str());
  auto pickedNow = qu::filesToAsk(qu::fs::System(), clock, tree);
  Ask("held, picked", pickedNow);
  Ask("held, the DLL alone", {dll});
  Ask("held, the open file alone", {heldPath});
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  DeleteFileW(qu::win::Wide(dll).c_str());
  DeleteFileW(qu::win::Wide(ready).c_str());
  return 0;
}
