// The journal on a real file system, under Wine.  Standard error is pointed
// at a file for each case, so that what the journal prints can be read back.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <vector>

#include "base/winpath.h"

#include "main/journal.h"
#include "platform/fs.h"
#include "platform/win32.h"
#include "testing/fake_fs.h"
#include "testing/temp_dir.h"
#include "testing/windows_only.h"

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

TEST(Journal, NotElevatedOpenOnTheRealFileSystem) {
  TempDir tmp;
  std::string path = tmp.Sub("a/b/j.log");
  CaptureStderr err(tmp.Sub("stderr.txt"));
  for (const char* run : {"premier", "second"}) {
    auto j = openJournal(path, fs::System(), false);
    ASSERT_TRUE(j->hasFile());
    logf(*j, "%s", run);
    j->Close();
  }
  EXPECT_EQ(Messages(ReadFile(path)), "premier\nsecond\n");
  EXPECT_EQ(Messages(err.Take()), "premier\nsecond\n");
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
  // The relay's own token decides (under Wine it is elevated), then each
  // way of opening as told.
  for (int how : {0, 1, 2}) {
    for (const std::string& path : cases) {
      CaptureStderr err(tmp.Sub("stderr.txt"));
      auto j = how == 0 ? openJournal(path) : openJournal(path, fs::System(), how == 2);
      EXPECT_FALSE(j->hasFile()) << path << " " << how;
      logf(*j, "un");
      logf(*j, "deux");
      j->Close();
      std::string text = err.Take();
      std::string head = Inaccessible(path);
      ASSERT_EQ(text.substr(0, head.size()), head) << path << " " << how;
      EXPECT_EQ(Messages(text.substr(head.size())), "un\ndeux\n") << path << " " << how;
    }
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

// An elevated relay follows no link to its journal; the fake has the links
// that Wine cannot make.
using testing::FakeFs;

constexpr std::string_view kElevatedJournal = "C:\\Users\\u\\AppData\\App\\j.log";

// A volume with a user's directories and a system directory that the
// links below point into.
void MakeVolume(FakeFs& fake) {
  fake.AddDir("C:");
  fake.AddDir("C:\\Users\\u\\AppData\\App");
  fake.AddFile("C:\\Windows\\System32\\config.dat", "systeme");
}

std::string Refused(std::string_view reason, std::string_view where) {
  return "quarnel_updater : journal inaccessible (" + std::string(kElevatedJournal) +
         ") : " + std::string(reason) + " (" + std::string(where) +
         "), la suite part sur stderr seulement\n";
}

// Opens the journal on the fake, logs one line, and returns what reached
// standard error.
std::string OpenAndLog(FakeFs& fake, bool elevated, bool* hadFile = nullptr) {
  TempDir tmp;
  CaptureStderr err(tmp.Sub("stderr.txt"));
  auto j = openJournal(kElevatedJournal, fake, elevated);
  if (hadFile) *hadFile = j->hasFile();
  logf(*j, "ligne");
  j->Close();
  std::string text = err.Take();
  // The journal's own line comes last; only what stands before it is kept.
  size_t cut = text.rfind("ligne\n");
  return cut == std::string::npos || cut < 20 ? text : text.substr(0, cut - 20);
}

TEST(ElevatedJournal, AJunctionAtAnyElementIsRefusedWhereFollowingItWouldWriteElsewhere) {
  const std::string elements[] = {"C:\\Users", "C:\\Users\\u", "C:\\Users\\u\\AppData",
                                  "C:\\Users\\u\\AppData\\App"};
  for (const std::string& link : elements) {
    for (bool elevated : {true, false}) {
      FakeFs fake;
      MakeVolume(fake);
      fake.AddLink(link, "C:\\Windows\\System32");
      bool hadFile = true;
      std::string said = OpenAndLog(fake, elevated, &hadFile);
      if (elevated) {
        EXPECT_FALSE(hadFile) << link;
        EXPECT_EQ(said, Refused("lien refuse pour un relais eleve", link));
        EXPECT_EQ(fake.Tree("C:\\Windows"),
                  (std::vector<std::string>{"C:\\Windows\\System32",
                                            "C:\\Windows\\System32\\config.dat"}))
            << link;
      } else {
        // As before: the link is followed and the journal lands behind it.
        EXPECT_TRUE(hadFile) << link;
        EXPECT_EQ(said, "") << link;
        std::string behind =
            "C:\\Windows\\System32" + std::string(kElevatedJournal.substr(link.size()));
        auto content = fake.Content(behind);
        ASSERT_TRUE(content) << behind;
        EXPECT_EQ(Messages(*content), "ligne\n") << link;
      }
    }
  }
}

TEST(ElevatedJournal, AFileLinkOrAHardLinkAsTheJournalIsRefusedAndNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(FakeFs&)> plant;
    const char* reason;
  } cases[] = {
      {"file link",
       [](FakeFs& f) { f.AddLink(kElevatedJournal, "C:\\Windows\\System32\\config.dat", false); },
       "lien refuse pour un relais eleve"},
      {"dangling file link",
       [](FakeFs& f) { f.AddLink(kElevatedJournal, "C:\\Windows\\System32\\new.dll", false); },
       "lien refuse pour un relais eleve"},
      {"junction as the journal",
       [](FakeFs& f) { f.AddLink(kElevatedJournal, "C:\\Windows\\System32"); },
       "lien refuse pour un relais eleve"},
      {"hard link",
       [](FakeFs& f) {
         f.AddFile(kElevatedJournal, "systeme");
         f.SetNameCount(kElevatedJournal, 2);
       },
       "lien physique refuse pour un relais eleve"},
  };
  for (const Case& c : cases) {
    FakeFs fake;
    MakeVolume(fake);
    c.plant(fake);
    bool hadFile = true;
    EXPECT_EQ(OpenAndLog(fake, true, &hadFile), Refused(c.reason, kElevatedJournal)) << c.name;
    EXPECT_FALSE(hadFile) << c.name;
    EXPECT_EQ(fake.Content("C:\\Windows\\System32\\config.dat"), "systeme") << c.name;
    EXPECT_FALSE(fake.Exists("C:\\Windows\\System32\\new.dll")) << c.name;
    if (std::string_view(c.name) == "hard link") {
      EXPECT_EQ(fake.Content(kElevatedJournal), "systeme");
    }
  }
}

TEST(ElevatedJournal, NoElementCanBeMovedOrRemovedBetweenItsCheckAndTheOpen) {
  // Before each open below a held directory, and before the checks, an
  // attacker tries to move or remove every directory already checked, to
  // put a junction in its place.
  FakeFs fake;
  fake.AddDir("C:");
  fake.AddDir("C:\\Users\\u");
  fake.AddDir("C:\\Windows\\System32");
  std::vector<std::string> refusedMoves;
  int attempts = 0;
  fake.SetHook([&](FakeFs::Op op, std::string_view path, std::string_view) -> std::optional<Error> {
    if (op != FakeFs::Op::kOpenBeneath && op != FakeFs::Op::kInfo) return std::nullopt;
    std::string p(path);
    // Between the open and the check, the element itself is a target too.
    if (op == FakeFs::Op::kInfo) p += "\\";
    for (size_t cut = p.find('\\', 3); cut != std::string::npos; cut = p.find('\\', cut + 1)) {
      std::string above = p.substr(0, cut);
      ++attempts;
      auto moved = fake.Rename(above, above + ".parti");
      auto removed = fake.RemoveDir(above);
      if (!moved && moved.error().HasSystemCode(32) && !removed) {
        refusedMoves.push_back(above);
      } else {
        ADD_FAILURE() << "moved or removed while held: " << above;
      }
    }
    return std::nullopt;
  });
  bool hadFile = false;
  // AppData and App do not exist yet: they are made through the held parents.
  EXPECT_EQ(OpenAndLog(fake, true, &hadFile), "");
  fake.SetHook(nullptr);
  EXPECT_TRUE(hadFile);
  EXPECT_GT(attempts, 6);
  EXPECT_EQ(refusedMoves.size(), static_cast<size_t>(attempts));
  EXPECT_EQ(Messages(*fake.Content(kElevatedJournal)), "ligne\n");
  // Once the journal is open, the directories are let go.
  EXPECT_TRUE(fake.Rename("C:\\Users\\u\\AppData\\App", "C:\\Users\\u\\AppData\\B"));
}

TEST(ElevatedJournal, MakesMissingDirectoriesAndAppendsLikeTheUsualOpen) {
  FakeFs fake;
  fake.AddDir("C:");
  for (const char* run : {"un", "deux"}) {
    TempDir tmp;
    CaptureStderr err(tmp.Sub("stderr.txt"));
    auto j = openJournal(kElevatedJournal, fake, true);
    EXPECT_TRUE(j->hasFile());
    logf(*j, "%s", run);
    j->Close();
    EXPECT_EQ(Messages(err.Take()), std::string(run) + "\n");
  }
  EXPECT_EQ(Messages(*fake.Content(kElevatedJournal)), "un\ndeux\n");
  EXPECT_EQ(fake.Calls(FakeFs::Op::kStat), 0);  // no path was resolved through links
}

TEST(ElevatedJournal, OtherFailuresGiveTheUsualMessage) {
  // A directory at the journal's place, a file where a directory should be,
  // a volume that is not there: no reason given, as without elevation.
  for (std::string_view path :
       {std::string_view("C:\\Users\\u\\AppData\\App"),
        std::string_view("C:\\Users\\u\\AppData\\App\\f\\j.log"), std::string_view("Q:\\j.log"),
        std::string_view("relatif\\j.log")}) {
    FakeFs fake;
    MakeVolume(fake);
    fake.AddFile("C:\\Users\\u\\AppData\\App\\f", "x");
    TempDir tmp;
    CaptureStderr err(tmp.Sub("stderr.txt"));
    auto j = openJournal(path, fake, true);
    EXPECT_FALSE(j->hasFile()) << path;
    j->Close();
    EXPECT_EQ(err.Take(), Inaccessible(std::string(path))) << path;
  }
}

// The walk on the real file system, elevated as told.
TEST(ElevatedJournal, RealFileSystemDeepNonAsciiAndPrefixedPaths) {
  TempDir tmp;
  std::string deep = tmp.path();
  while (deep.size() < 400) deep += "\\niveau-assez-long";
  std::string cases[] = {
      tmp.Sub("a/b/j.log"),
      deep + "\\j.log",
      tmp.Sub("r\xc3\xa9pertoire/\xe6\x97\xa5\xe5\xbf\x97/journal-\xc3\xa9t\xc3\xa9.log"),
      "\\\\?\\" + winpath::Clean(tmp.Sub("prefixe\\j.log")),
  };
  for (const std::string& path : cases) {
    CaptureStderr err(tmp.Sub("stderr.txt"));
    for (const char* run : {"premier", "second"}) {
      auto j = openJournal(path, fs::System(), true);
      EXPECT_TRUE(j->hasFile()) << path;
      logf(*j, "%s", run);
      j->Close();
    }
    EXPECT_EQ(Messages(err.Take()), "premier\nsecond\n") << path;
    auto f = fs::File::OpenRead(path);
    ASSERT_TRUE(f) << path;
    std::string got(4096, '\0');
    auto n = f->Read(got.data(), got.size());
    ASSERT_TRUE(n);
    got.resize(*n);
    EXPECT_EQ(Messages(got), "premier\nsecond\n") << path;
  }
}

TEST(ElevatedJournal, RealFileSystemRelativePathAndMissingShares) {
  TempDir tmp;
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(fs::Chdir(tmp.path()));
  {
    auto j = openJournal("logs\\rel.log", fs::System(), true);
    EXPECT_TRUE(j->hasFile());
    logf(*j, "relatif");
    j->Close();
  }
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(Messages(ReadFile(tmp.Sub("logs/rel.log"))), "relatif\n");

  // Beside the cases of UnusablePathsFallBackToStderr.
  std::string cases[] = {
      "\\\\offline-host\\share\\j.log",  // a share that does not exist
      "\\\\?\\UNC\\offline-host\\share\\j.log",
      "\\\\?\\C:\\..\\j.log",  // taken as written: ".." is no name
  };
  for (const std::string& path : cases) {
    CaptureStderr err(tmp.Sub("stderr.txt"));
    auto j = openJournal(path, fs::System(), true);
    EXPECT_FALSE(j->hasFile()) << path;
    j->Close();
    EXPECT_EQ(err.Take(), Inaccessible(path)) << path;
  }
}

// On Windows for real: a junction planted on the journal's path (a user's
// directory swapped for a junction into a directory the user may not write)
// is refused by the elevated open, and nothing is written behind it.
TEST(ElevatedJournal, RealJunctionOnThePathIsRefused) {
  QU_WINDOWS_ONLY("Wine makes no usable junction");
  TempDir tmp;
  const std::string elsewhere = tmp.Sub("elsewhere");
  testing::MakeDirs(elsewhere);
  ASSERT_EQ(testing::MakeJunction(tmp.Sub("App"), elsewhere), 0ul);
  const std::string path = tmp.Sub("App\\j.log");
  CaptureStderr err(tmp.Sub("stderr.txt"));
  auto j = openJournal(path, fs::System(), true);
  EXPECT_FALSE(j->hasFile());
  logf(*j, "ligne");
  j->Close();
  EXPECT_NE(err.Take().find("lien refuse pour un relais eleve"), std::string::npos);
  EXPECT_FALSE(testing::Exists(elsewhere + "\\j.log"));
}

}  // namespace
}  // namespace qu
