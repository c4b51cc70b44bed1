// Figures for the whole-update benchmark (not a test).
//   qu_update_bench run PROGRAM [ARGS...]  runs it, prints its exit code, wall
//                                          time and peak working set
//   qu_update_bench outlived MS PROGRAM [ARGS...]
//                                          the same with "--pid N" added, N
//                                          a process of this program that
//                                          lives MS milliseconds (ended once
//                                          PROGRAM has): a relay whose wait
//                                          runs out
//   qu_update_bench sleep MS               lives MS milliseconds
//   qu_update_bench sha FILE               raw CNG SHA-256 of the file's bytes
//                                          from memory: the digest's ceiling
//   qu_update_bench delete DIR THREADS     raw removal of a tree: listing,
//                                          DeleteFileW of every file on that
//                                          many threads, RemoveDirectoryW of
//                                          every directory, deepest first
//   qu_update_bench removetree DIR         the relay's removeTree on it
//   qu_update_bench app RELAY ARCHIVE SHA TARGET T
//                                          an application: starts the relay
//                                          through the launch library (this
//                                          program as the relaunch), exits T
//                                          seconds later and prints the
//                                          moment of its exit
//   qu_update_bench                        (no argument, QU_BENCH_STAMP set)
//                                          the relaunched program: writes
//                                          the moment it started there
// Moments are QueryPerformanceCounter readings in seconds, one clock for
// every process of the machine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
// These two need <windows.h> first.
#include <bcrypt.h>
#include <psapi.h>

#include "quarnel_updater/launch.h"
#include "swap/remove_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::wstring quote(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  return L"\"" + a + L"\"";
}

// Runs `args[0]` with the rest as its arguments.
int runProgram(const std::vector<std::wstring>& args) {
  std::wstring cmd = quote(args[0]);
  for (size_t i = 1; i < args.size(); ++i) cmd += L" " + quote(args[i]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  auto t0 = Clock::now();
  if (!CreateProcessW(args[0].c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    std::fprintf(stderr, "cannot start (%lu)\n", GetLastError());
    return 2;
  }
  // Sampled while it runs: an ended process no longer reports its memory
  // everywhere (Wine reports zeros).
  SIZE_T peak = 0;
  for (;;) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (K32GetProcessMemoryInfo(pi.hProcess, &pmc, sizeof pmc)) {
      peak = std::max({peak, pmc.PeakWorkingSetSize, pmc.WorkingSetSize});
    }
    if (WaitForSingleObject(pi.hProcess, 5) != WAIT_TIMEOUT) break;
  }
  double elapsed = seconds(Clock::now() - t0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::printf("exit %lu, %.3f s, peak working set %.1f MB\n", code, elapsed,
              static_cast<double>(peak) / 1e6);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return 0;
}

// Runs PROGRAM ARGS... --pid N while a sleeping copy of this program with
// id N outlives it.
int runOutlived(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 2;
  std::wstring cmd = quote(self) + L" sleep " + argv[2];
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION app{};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &app)) {
    std::fprintf(stderr, "cannot start the application (%lu)\n", GetLastError());
    return 2;
  }
  std::vector<std::wstring> args(argv + 3, argv + argc);
  args.push_back(L"--pid");
  args.push_back(std::to_wstring(app.dwProcessId));
  int rc = runProgram(args);
  TerminateProcess(app.hProcess, 0);
  CloseHandle(app.hProcess);
  CloseHandle(app.hThread);
  return rc;
}

int shaCeiling(const wchar_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  LARGE_INTEGER size;
  GetFileSizeEx(f, &size);
  std::vector<unsigned char> data(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < data.size()) {
    DWORD got = 0;
    DWORD n = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 26));
    if (!ReadFile(f, data.data() + done, n, &got, nullptr) || got == 0) break;
    done += got;
  }
  CloseHandle(f);
  BCRYPT_ALG_HANDLE alg;
  BCRYPT_HASH_HANDLE hash;
  unsigned char digest[32];
  auto t0 = Clock::now();
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  for (size_t off = 0; off < data.size(); off += 1 << 20) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(data.size() - off, 1 << 20));
    BCryptHashData(hash, data.data() + off, n, 0);
  }
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  double elapsed = seconds(Clock::now() - t0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  std::printf("raw CNG SHA-256 of %zu bytes from memory: %.3f s\n", data.size(), elapsed);
  return 0;
}

int rawDelete(const std::wstring& root, int threads) {
  auto t0 = Clock::now();
  std::vector<std::wstring> dirs{root}, files;
  for (size_t i = 0; i < dirs.size(); ++i) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dirs[i] + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        dirs.push_back(dirs[i] + L"\\" + name);
      } else {
        files.push_back(dirs[i] + L"\\" + name);
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  double listed = seconds(Clock::now() - t0);
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{0};
  auto work = [&] {
    for (size_t i; (i = next++) < files.size();) {
      // A read-only file is deleted once its attribute is cleared, as the
      // relay does.
      if (DeleteFileW(files[i].c_str())) continue;
      if (GetLastError() != ERROR_ACCESS_DENIED ||
          !SetFileAttributesW(files[i].c_str(), FILE_ATTRIBUTE_NORMAL) ||
          !DeleteFileW(files[i].c_str())) {
        ++failed;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  double deleted = seconds(Clock::now() - t0);
  // Listed breadth first: backwards, every directory comes after its children.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    if (!RemoveDirectoryW(it->c_str())) ++failed;
  }
  double total = seconds(Clock::now() - t0);
  std::printf(
      "raw removal, %d thread(s): %.3f s (listing %.3f, %zu files %.3f, %zu directories %.3f)%s\n",
      threads, total, listed, files.size(), deleted - listed, dirs.size(), total - deleted,
      failed ? " SOME FAILED" : "");
  return failed ? 1 : 0;
}

int relayRemove(const wchar_t* root) {
  auto t0 = Clock::now();
  qu::Status st = qu::removeTree(qu::win::Narrow(root));
  std::printf("relay removeTree: %.3f s%s\n", seconds(Clock::now() - t0),
              st ? "" : (" FAILED: " + st.error().message()).c_str());
  return st ? 0 : 1;
}

double now() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

int application(wchar_t** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  quarnel_updater::RelayLaunch l;
  l.relay = argv[2];
  l.archive = argv[3];
  l.sha256 = qu::win::Narrow(argv[4]);
  l.installation = argv[5];
  l.relaunch = self;
  l.wait = std::chrono::seconds(600);
  auto r = quarnel_updater::StartRelay(l);
  if (!r) {
    std::fprintf(stderr, "StartRelay: %s\n", r.message.c_str());
    return 1;
  }
  Sleep(static_cast<DWORD>(_wtoi(argv[6]) * 1000));
  std::printf("%.6f\n", now());
  std::fflush(stdout);
  return 0;
}

int relaunched() {
  double t = now();
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"QU_BENCH_STAMP", path, MAX_PATH)) return 2;
  FILE* f = _wfopen(path, L"w");
  if (!f) return 1;
  std::fprintf(f, "%.6f\n", t);
  std::fclose(f);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"run") {
    return runProgram(std::vector<std::wstring>(argv + 2, argv + argc));
  }
  if (argc >= 4 && std::wstring(argv[1]) == L"outlived") return runOutlived(argc, argv);
  if (argc == 3 && std::wstring(argv[1]) == L"sleep") {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"sha") return shaCeiling(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"delete") return rawDelete(argv[2], _wtoi(argv[3]));
  if (argc == 3 && std::wstring(argv[1]) == L"removetree") return relayRemove(argv[2]);
  if (argc == 7 && std::wstring(argv[1]) == L"app") return application(argv);
  if (argc == 1) return relaunched();
  std::fprintf(stderr,
               "usage: qu_update_bench run PROGRAM [ARGS...] | outlived MS PROGRAM [ARGS...] | "
               "sleep MS | sha FILE | delete DIR THREADS | removetree DIR\n");
  return 2;
}
