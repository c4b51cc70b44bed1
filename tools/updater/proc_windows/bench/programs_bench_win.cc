// Prints what one look for the installation's programs costs, with the
// number of processes the system lists: the watch's first look (every
// process opened) and its next ones (only processes started since),
// alternating with a look that opens every process to read its image path,
// the toolhelp snapshot alone and the system's list alone.
// Usage: qu_programs_bench INSTALLATION_DIR [OTHERS SLEEPER_EXE]
//   OTHERS copies of SLEEPER_EXE (a program outside the installation that
//   sleeps for the milliseconds given) run during the looks, and are ended
//   after them.
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/win32.h"
#include "proc_windows/programs.h"

// After <windows.h>, which it needs.
#include <tlhelp32.h>

namespace {

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The toolhelp snapshot alone, walked, nothing opened.
size_t SnapshotOnly() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  size_t n = 0;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) ++n;
  CloseHandle(snap);
  return n;
}

// The system's process list in one call, as toolhelp gets it.
size_t QueryOnly() {
  using QueryFn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
  static QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  static std::vector<char> buf(1 << 20);
  ULONG need = 0;
  constexpr int kSystemProcessInformation = 5;
  while (query(kSystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &need) < 0) {
    if (buf.size() > (64u << 20)) return 0;
    buf.resize(buf.size() * 2);
  }
  return need;
}

size_t Listed() {
  auto all = qu::sys::RunningProcesses([](uint32_t, const std::string&) { return true; });
  return all ? all->size() : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: qu_programs_bench INSTALLATION_DIR [OTHERS SLEEPER_EXE]\n");
    return 2;
  }
  std::vector<PROCESS_INFORMATION> others;
  if (argc == 4) {
    const unsigned long n = std::wcstoul(argv[2], nullptr, 10);
    for (unsigned long i = 0; i < n; ++i) {
      std::wstring cmd = L"\"" + std::wstring(argv[3]) + L"\" 600000";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
        std::fprintf(stderr, "start %lu: error %lu\n", i, GetLastError());
        break;
      }
      others.push_back(pi);
    }
    // A process shows in the list some time after its start.
    for (int i = 0; i < 100 && Listed() < others.size(); ++i) Sleep(100);
  }
  qu::Clock& clock = qu::SystemClock();
  std::printf("processes the system lists and lets this program open: %zu (%zu started here)\n",
              Listed(), others.size());
  int64_t t0 = clock.Now();
  auto watch = qu::NewSystemProgramWatch(qu::win::Narrow(argv[1]));
  std::printf("the watch made: %.2f ms\n", Ms(clock.Now() - t0));
  std::vector<double> looks, opened, snapshots, queries;
  for (int i = 0; i < 7; ++i) {
    t0 = clock.Now();
    auto found = watch->Scan();
    looks.push_back(Ms(clock.Now() - t0));
    std::printf("look %d: %.2f ms, %zu program(s) of the installation%s%s\n", i + 1, looks.back(),
                found.size(), found.empty() ? "" : ": ", qu::describePrograms(found).c_str());
    t0 = clock.Now();
    auto all = qu::sys::RunningProcesses([](uint32_t, const std::string&) { return false; });
    opened.push_back(Ms(clock.Now() - t0));
    std::printf("every process opened: %.2f ms\n", opened.back());
    t0 = clock.Now();
    const size_t listed = SnapshotOnly();
    snapshots.push_back(Ms(clock.Now() - t0));
    t0 = clock.Now();
    const size_t bytes = QueryOnly();
    queries.push_back(Ms(clock.Now() - t0));
    std::printf(
        "toolhelp snapshot alone: %.2f ms (%zu processes); NtQuerySystemInformation alone: "
        "%.2f ms (%zu bytes)\n",
        snapshots.back(), listed, queries.back(), bytes);
  }
  std::printf(
      "median (the first look left out): look %.2f ms, every process opened %.2f ms, snapshot "
      "alone %.2f ms, "
      "NtQuerySystemInformation alone %.2f ms\n",
      Median({looks.begin() + 1, looks.end()}), Median(opened), Median(snapshots), Median(queries));
  for (PROCESS_INFORMATION& pi : others) {
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hThread);
  }
  for (PROCESS_INFORMATION& pi : others) {
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
  }
  return 0;
}
