/* The launch library's C interface, exported by quarnel_updater_launch.dll:
   for programs built by any Windows toolchain (MSVC, clang-cl, mingw-w64)
   or any language that can call a C function (C#, Rust, Go, Python).  It is
   StartRelay and ReadLastUpdate of <quarnel_updater/launch.h> and
   <quarnel_updater/outcome.h>, behind plain C types.

   Records carry their own size: fields are only ever appended, and `size`
   tells which of them the caller knows.  Set it to sizeof the record and
   every pointer you do not use to NULL.

     qu_relay_launch l = {0};          (in C++: = {})
     l.size = sizeof l;
     l.relay = L"C:\\App\\quarnel_updater.exe";
     l.archive = download;             (outside the installation)
     l.sha256 = digest;                (from a source you trust)
     l.installation = L"C:\\App";
     l.relaunch = L"C:\\App\\app.exe";
     l.journal = journal;              (outside the installation)
     l.wait_seconds = -1;
     char why[512];
     if (qu_start_relay(&l, NULL, why, sizeof why) == QU_STARTED) quit_now();

   C99 and C++; Windows only. */
#ifndef QUARNEL_UPDATER_LAUNCH_C_H
#define QUARNEL_UPDATER_LAUNCH_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qu_relay_launch {
  size_t size;          /* sizeof(qu_relay_launch) as the caller compiled it */
  const wchar_t* relay; /* UTF-16, absolute */
  const wchar_t* archive;
  const wchar_t* sha256; /* 64 hexadecimal digits */
  const wchar_t* installation;
  const wchar_t* relaunch; /* NULL or empty: none */
  const wchar_t* journal;  /* NULL or empty: none */
  int elevate;             /* nonzero: through "runas" */
  int64_t wait_seconds;    /* negative: the relay's default */
  /* Appended after the first version (72 bytes): read only when size covers it. */
  const wchar_t* signature; /* NULL or empty: the archive's path with ".sig" */
} qu_relay_launch;

enum { QU_STARTED = 0, QU_INVALID = 1, QU_DECLINED = 2, QU_FAILED = 3 };

/* Checks and starts the relay as StartRelay does. relay_pid may be NULL.
   message receives the reason (UTF-8, NUL-terminated, cut to capacity). */
int qu_start_relay(const qu_relay_launch* launch, uint32_t* relay_pid, char* message,
                   size_t message_capacity);

typedef struct qu_last_update {
  size_t size;             /* sizeof(qu_last_update) as the caller compiled it */
  char outcome[32];        /* OutcomeName's text: "noRun", "updated", ... */
  int exit_code;           /* -1 when unknown */
  int relaunch_started;    /* nonzero: the relay started the application again */
  const char* description; /* Describe's English sentence; static storage */
} qu_last_update;

/* Reads the journal's last run as ReadLastUpdate does. 0 when *out was
   filled; nonzero when out is NULL or its size is too small (1, nothing
   written), or when the reading failed for want of memory (2, *out filled
   as "noRun"). */
int qu_read_last_update(const wchar_t* journal, qu_last_update* out);

#ifdef __cplusplus
}
#endif

#endif /* QUARNEL_UPDATER_LAUNCH_C_H */
