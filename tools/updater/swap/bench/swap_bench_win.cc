// Prints how long the whole-tree removal and a full swap take on a tree of
// many small files, beside raw deletion (DeleteFileW of every file on 1 and
// 2 threads, then RemoveDirectoryW of every directory, names known
// beforehand) and the shell's own recursive delete for scale.
// Usage: qu_swap_bench [DIRS FILES_PER_DIR]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// Files of 1 KiB; every `readOnlyEvery`-th one read-only (0: none).
bool MakeTree(const std::string& root, int dirs, int files, int readOnlyEvery = 10) {
  if (!qu::fs::MkdirAll(root)) return false;
  std::string data(1024, 'x');
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + "\\d" + std::to_string(d);
    if (!qu::fs::Mkdir(dir)) return false;
    for (int f = 0; f < files; ++f) {
      auto file =
          qu::fs::File::CreateExclusive(dir + "\\f" + std::to_string(f) + ".bin",
                                        readOnlyEvery && f % readOnlyEvery == 0 ? 0444 : 0644);
      if (!file || !file->Write(data.data(), data.size()) || !file->Close()) return false;
    }
  }
  return true;
}

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// The floor for removing the tree: every file deleted by `threads` threads
// from a list made beforehand, then the directories, deepest first.
int64_t RawDelete(const std::string& root, int dirs, int files, int threads) {
  std::vector<std::wstring> paths;
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; ++f) {
      paths.push_back(qu::win::Wide(qu::winpath::ExtendedLength(
          root + "\\d" + std::to_string(d) + "\\f" + std::to_string(f) + ".bin")));
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  int64_t t0 = SystemClock().Now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < paths.size();) {
        if (!DeleteFileW(paths[i].c_str())) ++failed;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  for (int d = 0; d < dirs; ++d) {
    std::wstring dir = qu::win::Wide(qu::winpath::ExtendedLength(root + "\\d" + std::to_string(d)));
    if (!RemoveDirectoryW(dir.c_str())) ++failed;
  }
  if (!RemoveDirectoryW(qu::win::Wide(qu::winpath::ExtendedLength(root)).c_str())) ++failed;
  int64_t ns = SystemClock().Now() - t0;
  if (failed) std::printf("raw deletion: %d calls failed\n", failed.load());
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  const int dirs = argc > 2 ? std::atoi(argv[1]) : 100;
  const int files = argc > 2 ? std::atoi(argv[2]) : 80;
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  const std::string base =
      qu::winpath::Join(qu::win::Narrow(std::wstring_view(tmp, n)),
                        "qu-swap-bench-" + std::to_string(GetCurrentProcessId()));
  const std::string tree = base + "\\App";
  const int count = dirs * files;
  std::printf("tree: %d directories x %d files of 1 KiB (%d files)\n", dirs, files, count);

  // Raw deletion and removeTree with 1, 2 and 4 deleting threads, on the
  // tree without read-only files, in two rounds.
  int64_t raw[3] = {0, 0, 0};
  int64_t removal[5] = {0, 0, 0, 0, 0};
  int64_t t0 = 0;
  qu::Status st;
  for (int round = 0; round < 2; ++round) {
    for (int threads : {1, 2}) {
      if (!MakeTree(tree, dirs, files, 0)) return 1;
      int64_t ns = RawDelete(tree, dirs, files, threads);
      if (!round || ns < raw[threads]) raw[threads] = ns;
    }
    for (int workers : {1, 2, 4}) {
      if (!MakeTree(tree, dirs, files, 0)) return 1;
      t0 = SystemClock().Now();
      st = qu::removeTree(tree, qu::fs::System(), workers);
      int64_t ns = SystemClock().Now() - t0;
      if (!st) {
        std::printf("removeTree failed: %s\n", st.error().message().c_str());
        return 1;
      }
      if (!round || ns < removal[workers]) removal[workers] = ns;
    }
  }
  std::printf("best of 2 rounds, no read-only files:\n");
  for (int threads : {1, 2}) {
    std::printf("raw deletion, %d thread(s): %.3f s (%.1f us/file)\n", threads,
                Seconds(raw[threads]), static_cast<double>(raw[threads]) / 1e3 / count);
  }
  for (int workers : {1, 2, 4}) {
    std::printf("removeTree, %d worker(s):   %.3f s (%.2f x raw 2-thread deletion)\n", workers,
                Seconds(removal[workers]),
                static_cast<double>(removal[workers]) / static_cast<double>(raw[2]));
  }

  if (!MakeTree(tree, dirs, files)) return 1;
  t0 = SystemClock().Now();
  st = qu::removeTree(tree);
  int64_t removeNs = SystemClock().Now() - t0;
  if (!st) {
    std::printf("removeTree failed: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("removeTree, default (%d), 1 file in 10 read-only: %.3f s (%.1f us/file)\n",
              qu::kRemoveWorkers, Seconds(removeNs), static_cast<double>(removeNs) / 1e3 / count);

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
