// Prints what one look for the installation's programs costs: the first
// look (every executable judged by its final path) and the next ones (the
// judgements kept), with the number of processes the system lists.
// Usage: qu_programs_bench INSTALLATION_DIR
#include <cstdio>

#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/win32.h"
#include "proc_windows/programs.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qu_programs_bench INSTALLATION_DIR\n");
    return 2;
  }
  qu::Clock& clock = qu::SystemClock();
  auto listed = qu::sys::RunningProcesses([](uint32_t, const std::string&) { return true; });
  std::printf("processes the system lists and lets this program open: %zu\n",
              listed ? listed->size() : size_t{0});
  auto watch = qu::NewSystemProgramWatch(qu::win::Narrow(argv[1]));
  for (int i = 0; i < 5; ++i) {
    int64_t t0 = clock.Now();
    auto found = watch->Scan();
    int64_t t1 = clock.Now();
    std::printf("look %d: %.2f ms, %zu program(s) of the installation%s%s\n", i + 1,
                static_cast<double>(t1 - t0) / 1e6, found.size(), found.empty() ? "" : ": ",
                qu::describePrograms(found).c_str());
  }
  return 0;
}
