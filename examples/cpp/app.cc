// A C++ application that updates itself through the launch library.
//   app update ARCHIVE SHA256 JOURNAL   starts the relay (beside app.exe), then exits
//   app check JOURNAL                   tells what the last update did
#include <quarnel_updater/launch.h>
#include <quarnel_updater/outcome.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

static fs::path ThisDirectory() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path();
}

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"update" && argc == 5) {
    fs::path dir = ThisDirectory();
    quarnel_updater::RelayLaunch update;
    update.relay = dir / L"quarnel_updater.exe";
    update.archive = argv[2];  // outside the installation
    char sha[65] = {};
    std::wcstombs(sha, argv[3], 64);
    update.sha256 = sha;  // from a source you trust
    update.installation = dir;
    update.relaunch = dir / L"app.exe";
    update.journal = argv[4];  // outside the installation
    quarnel_updater::LaunchResult r = quarnel_updater::StartRelay(update);
    if (r) {
      std::printf("relay %lu started: exiting\n", r.relayProcessId);
      return 0;  // at once: the relay installs once this process is gone
    }
    std::printf("%s\n(%s)\n", quarnel_updater::Describe(r.status), r.message.c_str());
    return 1;
  }
  if (mode == L"check" && argc == 3) {
    quarnel_updater::LastUpdate last = quarnel_updater::ReadLastUpdate(argv[2]);
    std::printf("outcome: %s\n", quarnel_updater::OutcomeName(last.outcome));
    std::printf("for the user: %s\n", quarnel_updater::Describe(last).c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: app update ARCHIVE SHA256 JOURNAL | app check JOURNAL\n");
  return 64;
}
