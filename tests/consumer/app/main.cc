// Builds against the launch library and calls it: a record it must refuse
// (so nothing is started) and a journal that does not exist.
#include <quarnel_updater/launch.h>
#include <quarnel_updater/outcome.h>

#include <cstdio>

int main() {
  quarnel_updater::RelayLaunch l;
  l.relay = L"C:\\App\\quarnel_updater.exe";
  l.archive = L"C:\\Temp\\app-2.zip";
  l.sha256 = "not a digest";
  l.installation = L"C:\\App";
  quarnel_updater::LaunchResult r = quarnel_updater::StartRelay(l);
  std::printf("launch: %s\n", r ? "started" : r.message.c_str());
  quarnel_updater::LastUpdate u = quarnel_updater::ReadLastUpdate(L"C:\\no such dir\\update.log");
  std::printf("outcome: %s\n", quarnel_updater::OutcomeName(u.outcome));
  std::printf("for the user: %s\n", quarnel_updater::Describe(u.outcome));
  std::printf("version: %s\n", QU_FOUND_VERSION);
  std::printf("relay: %s\n", QU_RELAY);
  return 0;
}
