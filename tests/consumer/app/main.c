/* Builds against the C interface and calls it: a record it must refuse
   (so nothing is started) and a journal that does not exist. */
#include <quarnel_updater/launch_c.h>

#include <stdio.h>

int main(void) {
  qu_relay_launch l = {0};
  qu_last_update u = {0};
  char message[256];
  int status;
  l.size = sizeof l;
  l.relay = L"C:\\App\\quarnel_updater.exe";
  l.archive = L"C:\\Temp\\app-2.zip";
  l.sha256 = L"not a digest";
  l.installation = L"C:\\App";
  l.wait_seconds = -1;
  status = qu_start_relay(&l, NULL, message, sizeof message);
  printf("c launch: %d %s\n", status, message);
  u.size = sizeof u;
  status = qu_read_last_update(L"C:\\no such dir\\update.log", &u);
  printf("c outcome: %d %s\n", status, u.outcome);
  return 0;
}
