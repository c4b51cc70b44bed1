/* An application of any toolchain, in C with no C runtime: it includes
   only <quarnel_updater/launch_c.h> and calls a few kernel32 functions, so
   that it builds freestanding for the MSVC ABI (clang-cl, lld-link) as well
   as with mingw-w64.

   consumer start: a record it must refuse, then starts the relay on the
                   update the QU_C_* variables name, and exits at once.
   consumer read:  reads the journal's last run until it is over (at most
                   a minute) and prints its outcome.
   Exit code 0 when every call answered as expected. */
#include <quarnel_updater/launch_c.h>

typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;

HANDLE GetStdHandle(DWORD which);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* value, DWORD size);
void Sleep(DWORD milliseconds);
void ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define VALUE_CHARS 1024

/* Static rather than on the stack: no stack probe (__chkstk) is needed. */
static wchar_t relay[VALUE_CHARS], archive[VALUE_CHARS], sha256[VALUE_CHARS],
    installation[VALUE_CHARS], journal[VALUE_CHARS], mode[VALUE_CHARS];
static char message[512];

static void put(const char* s) {
  DWORD n = 0, written;
  while (s[n]) ++n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, n, &written, 0);
}

static void put_int(long long v) {
  char buf[24];
  int i = 23;
  int negative = v < 0;
  unsigned long long u = negative ? 0ull - (unsigned long long)v : (unsigned long long)v;
  buf[i] = 0;
  do {
    buf[--i] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (negative) buf[--i] = '-';
  put(buf + i);
}

static int get(const wchar_t* name, wchar_t* value) {
  DWORD n = GetEnvironmentVariableW(name, value, VALUE_CHARS);
  if (n == 0 || n >= VALUE_CHARS) {
    put("missing environment variable\n");
    return 0;
  }
  return 1;
}

static int same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

static void clear(void* p, size_t n) {
  volatile unsigned char* b = (volatile unsigned char*)p;
  while (n--) *b++ = 0;
}

static int start(void) {
  qu_relay_launch l;
  uint32_t pid = 7;
  int status;
  /* The record refused: too small to be a record of this interface. */
  clear(&l, sizeof l);
  l.size = 8;
  status = qu_start_relay(&l, &pid, message, sizeof message);
  put("small record: ");
  put_int(status);
  put(" ");
  put(message);
  put("\n");
  if (status != QU_INVALID || pid != 0 || message[0] == 0) return 1;

  clear(&l, sizeof l);
  l.size = sizeof l;
  l.relay = relay;
  l.archive = archive;
  l.sha256 = sha256;
  l.installation = installation;
  l.journal = journal;
  l.wait_seconds = 60;
  status = qu_start_relay(&l, &pid, message, sizeof message);
  put("start: ");
  put_int(status);
  put(" pid ");
  put_int(pid);
  put(" ");
  put(message);
  put("\n");
  return status == QU_STARTED && pid != 0 ? 0 : 1;
}

static int read_outcome(void) {
  qu_last_update u;
  int i;
  for (i = 0; i < 600; ++i) {
    clear(&u, sizeof u);
    u.size = sizeof u;
    if (qu_read_last_update(journal, &u) != 0) {
      put("qu_read_last_update refused the record\n");
      return 1;
    }
    if (!same(u.outcome, "noRun") && !same(u.outcome, "unfinished")) break;
    Sleep(100);
  }
  put("outcome: ");
  put(u.outcome);
  put(" exit ");
  put_int(u.exit_code);
  put(" relaunch ");
  put_int(u.relaunch_started);
  put(" (");
  put(u.description ? u.description : "no description");
  put(")\n");
  return same(u.outcome, "updated") && u.exit_code == 0 ? 0 : 1;
}

void consumer_main(void) {
  int failed = 1;
  if (get(L"QU_C_MODE", mode) && get(L"QU_C_JOURNAL", journal)) {
    if (mode[0] == L's') {
      if (get(L"QU_C_RELAY", relay) && get(L"QU_C_ARCHIVE", archive) &&
          get(L"QU_C_SHA256", sha256) && get(L"QU_C_INSTALLATION", installation)) {
        failed = start();
      }
    } else {
      failed = read_outcome();
    }
  }
  ExitProcess(failed ? 1u : 0u);
}
