// Prints how long the whole-tree removal and a full swap take on a tree of
// many small files, beside the shell's own recursive delete for scale.
// Usage: qu_swap_bench [DIRS FILES_PER_DIR]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/win32.h"
// After <windows.h>, which it needs.
#include <shellapi.h>
#include "swap/remove_tree.h"
#include "swap/swap.h"

namespace {

using qu::SystemClock;

bool MakeTree(const std::string& root, int dirs, int files) {
  if (!qu::fs::MkdirAll(root)) return false;
  std::string data(1024, 'x');
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "\\d" + std::to_string(d);
    if (!qu::fs::Mkdir(dir)) return false;
    for (int f = 0; f < files; ++f) {
      auto file = qu::fs::File::CreateExclusive(dir + "\\f" + std::to_string(f) + ".bin",
                                                f % 10 == 0 ? 0444 : 0644);
      if (!file || !file->Write(data.data(), data.size()) || !file->Close()) return false;
    }
  }
  return true;
}

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  const int dirs = argc > 2 ? std::atoi(argv[1]) : 20;
  const int files = argc > 2 ? std::atoi(argv[2]) : 250;
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  const std::string base =
      qu::winpath::Join(qu::win::Narrow(std::wstring_view(tmp, n)),
                        "qu-swap-bench-" + std::to_string(GetCurrentProcessId()));
  const std::string tree = base + "\\App";
  const int count = dirs * files;
  std::printf("tree: %d directories x %d files of 1 KiB (%d files, 1 in 10 read-only)\n", dirs,
              files, count);

  if (!MakeTree(tree, dirs, files)) return 1;
  int64_t t0 = SystemClock().Now();
  qu::Status st = qu::removeTree(tree);
  int64_t removeNs = SystemClock().Now() - t0;
  if (!st) {
    std::printf("removeTree failed: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("removeTree:           %.3f s (%.1f us/file)\n", Seconds(removeNs),
              static_cast<double>(removeNs) / 1e3 / count);

  // The shell's recursive delete, for scale.
  if (!MakeTree(tree, dirs, files)) return 1;
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; f += 10) {
      (void)qu::fs::Chmod(tree + "\\d" + std::to_string(d) + "\\f" + std::to_string(f) + ".bin",
                          0644);
    }
  }
  std::wstring from = qu::win::Wide(tree);
  from.push_back(L'\0');  // the list ends with two NULs
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  t0 = SystemClock().Now();
  int rc = SHFileOperationW(&op);
  int64_t shellNs = SystemClock().Now() - t0;
  std::printf("SHFileOperationW:     %.3f s (rc %d, read-only bits cleared beforehand)\n",
              Seconds(shellNs), rc);
  if (rc == 0 && shellNs > 0) {
    std::printf("ratio removeTree/shell: %.2f\n",
                static_cast<double>(removeNs) / static_cast<double>(shellNs));
  }

  // A whole swap: two renames and the removal of the old tree.
  if (!MakeTree(tree, dirs, files) || !MakeTree(base + "\\fresh", dirs, files)) return 1;
  qu::RecordingLog log;
  t0 = SystemClock().Now();
  st = qu::swap(base + "\\fresh", tree, qu::Duration{10 * qu::kSecond}, log);
  int64_t swapNs = SystemClock().Now() - t0;
  std::printf("swap (renames + old tree removal): %.3f s, %s, %zu journal lines\n", Seconds(swapNs),
              st ? "ok" : st.error().message().c_str(), log.lines.size());
  (void)qu::removeTree(base);
  return st ? 0 : 1;
}
