// The application stand-in: starts the relay through the launch library, as
// an application about to exit would, and exits at once.
//
//   qu_standin RELAY [--archive A] [--sha256 H] [--target DIR] [--relaunch P] [--log F]
//              [--relaunch-on-failure 1] [--max-entries N] [--signature S]
//   qu_standin --outcome JOURNAL   prints what the last update did, as the
//                                  application would read it at its next start
//
// Options take "--name value" or "--name=value"; --target fills the
// installation and --log the journal.  Exit code: 0 when the relay was
// started, 2 for a refused record, 3 for a declined elevation, 4 when
// Windows could not start it; the library's message on standard error.
//
// Environment, for the tests:
//   QU_STANDIN_ELEVATE=1    start the relay through the "runas" verb.
//   QU_STANDIN_HOLD=FILE    hold FILE open through an inheritable handle,
//                           without FILE_SHARE_DELETE, while starting.
//   QU_STANDIN_START=CMD    start the command line CMD (a helper of the
//                           application that outlives it) before the relay.
//   QU_STANDIN_HANDLE_FILE and QU_STANDIN_PARENT_PID: a handle to the relay
//   is duplicated into that process and its value written to the file, so
//   that a test can wait for the relay and read its exit code.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/win32.h"
#include "quarnel_updater/launch.h"
#include "quarnel_updater/outcome.h"

namespace {

std::wstring getenv(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return (n == 0 || n >= 1024) ? std::wstring() : std::wstring(buf, n);
}

std::filesystem::path* Field(quarnel_updater::RelayLaunch& l, std::wstring_view name) {
  if (name == L"archive") return &l.archive;
  if (name == L"target") return &l.installation;
  if (name == L"relaunch") return &l.relaunch;
  if (name == L"log") return &l.journal;
  if (name == L"signature") return &l.signature;
  return nullptr;
}

void HandRelayToParent(unsigned long relayPid) {
  std::wstring handleFile = getenv(L"QU_STANDIN_HANDLE_FILE");
  std::wstring parentPid = getenv(L"QU_STANDIN_PARENT_PID");
  if (handleFile.empty() || parentPid.empty()) return;
  // The relay waits for this process, so it is still there to be opened.
  HANDLE relay = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, relayPid);
  HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::stoul(parentPid));
  HANDLE dup = nullptr;
  if (relay && parent &&
      DuplicateHandle(GetCurrentProcess(), relay, parent, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    std::string value = std::to_string(reinterpret_cast<uintptr_t>(dup));
    HANDLE f = CreateFileW(handleFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    if (f != INVALID_HANDLE_VALUE) {
      WriteFile(f, value.data(), static_cast<DWORD>(value.size()), &put, nullptr);
      CloseHandle(f);
    }
  }
  if (relay) CloseHandle(relay);
  if (parent) CloseHandle(parent);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: qu_standin RELAY [--archive A] [--sha256 H] [--target DIR] ...\n");
    return 1;
  }
  if (argc == 3 && std::wstring_view(argv[1]) == L"--outcome") {
    quarnel_updater::LastUpdate u = quarnel_updater::ReadLastUpdate(argv[2]);
    printf("outcome: %s (exit code %d)%s\n", quarnel_updater::OutcomeName(u.outcome), u.exitCode,
           u.relaunchStarted ? ", relaunched" : "");
    printf("for the user: %s\n", quarnel_updater::Describe(u).c_str());
    if (!u.firstLine.empty())
      printf("first: %s\nlast:  %s\n", u.firstLine.c_str(), u.lastLine.c_str());
    if (!u.oldPath.empty()) printf("old version in: %s\n", u.oldPath.c_str());
    if (!u.error.empty()) printf("error: %s\n", u.error.c_str());
    return 0;
  }
  quarnel_updater::RelayLaunch launch;
  launch.relay = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::wstring_view arg = argv[i];
    while (arg.starts_with(L"-")) arg.remove_prefix(1);
    std::wstring name(arg.substr(0, arg.find(L'=')));
    std::wstring value;
    if (arg.find(L'=') != std::wstring_view::npos) {
      value = arg.substr(arg.find(L'=') + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (name == L"sha256") {
      launch.sha256 = qu::win::Narrow(value);
    } else if (name == L"relaunch-on-failure") {
      launch.relaunchOnFailure = value == L"1";
    } else if (name == L"max-entries") {
      launch.maxEntries = std::wcstoul(value.c_str(), nullptr, 10);
    } else if (std::filesystem::path* p = Field(launch, name)) {
      *p = value;
    } else {
      fwprintf(stderr, L"qu_standin: unknown option %ls\n", argv[i]);
      return 1;
    }
  }
  launch.elevate = getenv(L"QU_STANDIN_ELEVATE") == L"1";

  // An application's own file, open through an inheritable handle while it
  // starts the relay: the relay must not get it.
  HANDLE held = INVALID_HANDLE_VALUE;
  if (std::wstring hold = getenv(L"QU_STANDIN_HOLD"); !hold.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    held = CreateFileW(hold.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      fwprintf(stderr, L"qu_standin: cannot open %ls (%lu)\n", hold.c_str(), GetLastError());
      return 1;
    }
  }

  if (std::wstring helper = getenv(L"QU_STANDIN_START"); !helper.empty()) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, helper.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      fwprintf(stderr, L"qu_standin: cannot start %ls (%lu)\n", helper.c_str(), GetLastError());
      return 1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }

  quarnel_updater::LaunchResult r = quarnel_updater::StartRelay(launch);
  if (!r) {
    fprintf(stderr, "qu_standin: %s\n", r.message.c_str());
    return r.status == quarnel_updater::LaunchStatus::invalid    ? 2
           : r.status == quarnel_updater::LaunchStatus::declined ? 3
                                                                 : 4;
  }
  HandRelayToParent(r.relayProcessId);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
