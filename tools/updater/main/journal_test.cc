// The journal on a real file system, under Wine.  Standard error is pointed
// at a file for each case, so that what the journal prints can be read back.
#include <gtest/gtest.h>

#include <regex>

#include "main/journal.h"
#include "platform/fs.h"
#include "platform/win32.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Points standard error at a file for its lifetime.
class CaptureStderr {
 public:
  explicit CaptureStderr(const std::string& path) : path_(path) {
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    file_ = CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file_, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_ERROR_HANDLE, file_);
  }
  ~CaptureStderr() { Restore(); }
  // Restores standard error and returns what was written.
  std::string Take() {
    Restore();
    return ReadFile(path_);
  }

 private:
  void Restore() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  std::string path_;
  HANDLE saved_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// Strips the date and time from each line, after checking their form.
std::string Messages(const std::string& text) {
  static const std::regex kHead(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i + 1);
    std::smatch m;
    if (!std::regex_search(line, m, kHead)) {
      ADD_FAILURE() << "no date and time: " << line;
      return out;
    }
    out += line.substr(m.length());
    i += line.size();
  }
  return out;
}

// Reads a file that another handle still has open for writing.
std::string ReadWhileOpen(const std::string& path) {
  HANDLE h = CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "open " << path << ": " << GetLastError();
    return {};
  }
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

std::string Inaccessible(const std::string& path) {
  return "quarnel_updater : journal inaccessible (" + path +
         "), la suite part sur stderr seulement\n";
}

TEST(Journal, AppendsAcrossOpensAndCreatesParents) {
  TempDir tmp;
  std::string path = tmp.Sub("a/b/c/journal.log");  // a, b, c do not exist
  CaptureStderr err(tmp.Sub("stderr.txt"));
  for (const char* run : {"premier", "second"}) {
    auto j = openJournal(path);
    ASSERT_TRUE(j->hasFile());
    logf(*j, "demarrage : %s", run);
    logf(*j, "fin\n");
    logf(*j, "");
    j->Close();
  }
  EXPECT_EQ(Messages(ReadFile(path)), "demarrage : premier\nfin\n\ndemarrage : second\nfin\n\n");
  std::string stderr_text = err.Take();
  EXPECT_EQ(stderr_text, ReadFile(path));  // the same bytes, no message of its own
}

TEST(Journal, EachLineReachesTheFileBeforeLogfReturns) {
  TempDir tmp;
  std::string path = tmp.Sub("j.log");
  auto j = openJournal(path);
  ASSERT_TRUE(j->hasFile());
  CaptureStderr err(tmp.Sub("stderr.txt"));
  logf(*j, "ligne %d", 1);
  // Still open: the line is already in the file, nothing waits in a buffer.
  EXPECT_EQ(Messages(ReadWhileOpen(path)), "ligne 1\n");
  j->Close();
  logf(*j, "apres fermeture");
  EXPECT_EQ(Messages(ReadFile(path)), "ligne 1\n");
  EXPECT_EQ(Messages(err.Take()), "ligne 1\napres fermeture\n");
}

TEST(Journal, UnusablePathsFallBackToStderr) {
  TempDir tmp;
  testing::MakeDirs(tmp.Sub("dir"));
  testing::WriteFile(tmp.Sub("plain"), "x");
  std::string cases[] = {
      tmp.Sub("dir"),            // a directory
      tmp.Sub("plain/j.log"),    // its parent is a file
      tmp.Sub("bad<name>.log"),  // malformed
      std::string("C:\\x\0y.log", 11),
      // Volumes written with "/": the parents are walked up to the volume's
      // root and the walk stops there (it once recursed for ever).
      "//offline-host/share/j.log",
      "\\\\offline-host/share/j.log",
      "//offline-host\\share/logs/j.log",
      "//?/Q:/logs/j.log",
      "//?/UNC/offline-host/share/j.log",
  };
  for (const std::string& path : cases) {
    CaptureStderr err(tmp.Sub("stderr.txt"));
    auto j = openJournal(path);
    EXPECT_FALSE(j->hasFile()) << path;
    logf(*j, "un");
    logf(*j, "deux");
    j->Close();
    std::string text = err.Take();
    std::string head = Inaccessible(path);
    ASSERT_EQ(text.substr(0, head.size()), head) << path;
    EXPECT_EQ(Messages(text.substr(head.size())), "un\ndeux\n") << path;
  }
}

TEST(Journal, EmptyPathMeansStderrOnlyAndNoMessage) {
  TempDir tmp;
  CaptureStderr err(tmp.Sub("stderr.txt"));
  auto j = openJournal("");
  EXPECT_FALSE(j->hasFile());
  logf(*j, "seul");
  j->Close();
  EXPECT_EQ(Messages(err.Take()), "seul\n");
}

TEST(Journal, RelativePathFromCurrentDirectory) {
  TempDir tmp, other;
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(fs::Chdir(tmp.path()));
  auto j = openJournal("logs\\rel.log");
  ASSERT_TRUE(fs::Chdir(other.path()));  // moving away changes nothing
  logf(*j, "relatif");
  j->Close();
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(Messages(ReadFile(tmp.Sub("logs/rel.log"))), "relatif\n");
}

TEST(Journal, MissingStderrStillFillsTheFile) {
  TempDir tmp;
  std::string path = tmp.Sub("j.log");
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
  auto j = openJournal(path);
  logf(*j, "sans stderr");
  j->Close();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  EXPECT_EQ(Messages(ReadFile(path)), "sans stderr\n");
}

}  // namespace
}  // namespace qu
