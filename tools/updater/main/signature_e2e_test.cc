// Publisher signatures end to end: relays given keys by scripts/embed-keys,
// archives signed by openssl, each run for real under Wine (where every
// process is elevated, so each of these runs is an elevated relay's).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/signature.h"
#include "base/relay_settings.h"
#include "platform/win32.h"
#include "quarnel_updater/launch.h"
#include "quarnel_updater/outcome.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace qu {
namespace {

namespace stdfs = std::filesystem;
using quarnel_updater::UpdateOutcome;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kRelay = testing::Located("QU_RELAY_EXE", QU_RELAY_EXE);
const std::string kStandin = testing::Located("QU_STANDIN_EXE", QU_STANDIN_EXE);
const std::string kFixtures = testing::Located("QU_FIXTURES_DIR", QU_FIXTURES_DIR);
const std::string kSigned = testing::Located("QU_SIGNED_FIXTURES_DIR", QU_SIGNED_FIXTURES_DIR);

// Every file and directory under `root`, with the files' contents.
// Every entry under `root` with its content; the relays' shared file, which
// stays beside an installation once a relay has run, is left out.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(win::Wide(root))) {
    std::string rel = win::Narrow(stdfs::relative(e.path(), win::Wide(root)).wstring());
    if (rel.ends_with(".quarnel-relais")) continue;
    out[rel] = e.is_directory() ? "/" : ReadFile(win::Narrow(e.path().wstring()));
  }
  return out;
}

std::string sha256Of(const std::string& bytes) {
  auto sha = Sha256::New();
  EXPECT_TRUE(sha);
  EXPECT_TRUE(sha->Update(bytes.data(), bytes.size()));
  return hexLower(*sha->Finish());
}

void copyFile(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileW(win::Wide(from).c_str(), win::Wide(to).c_str(), FALSE)) << from;
}

std::wstring quoted(const std::string& a) { return L"\"" + win::Wide(a) + L"\""; }

// Starts `exe` with `args` and waits for it; its exit code.
DWORD run(const std::string& exe, const std::vector<std::string>& args) {
  std::wstring cmd = quoted(exe);
  for (const auto& a : args) cmd += L" " + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!testing::StartProcess(win::Wide(exe).c_str(), cmd.data(), FALSE, 0, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << exe;
    return 0xFFFF;
  }
  WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

class Signed : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.Sub("Apps\\Prog");
    stdfs::create_directories(win::Wide(dir.Sub("Apps")));
    stdfs::copy(win::Wide(kFixtures + "\\install_v1"), win::Wide(target),
                stdfs::copy_options::recursive);
    before = snapshot(dir.Sub("Apps"));
    archive = dir.Sub("dl\\good.zip");
    stdfs::create_directories(win::Wide(dir.Sub("dl")));
    copyFile(kFixtures + "\\good.zip", archive);
    sha = ReadFile(kFixtures + "\\good.zip.sha256");
    // An application that has ended, its id held so that no other process
    // takes it.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = quoted(kStandin);
    ASSERT_TRUE(
        testing::StartProcess(win::Wide(kStandin).c_str(), cmd.data(), FALSE, 0, &si, &app));
    WaitForSingleObject(app.hProcess, 60000);
  }
  void TearDown() override {
    CloseHandle(app.hProcess);
    CloseHandle(app.hThread);
  }

  DWORD relay(const std::string& exe) {
    DeleteFileW(win::Wide(log).c_str());
    return run(exe, {"--pid", std::to_string(app.dwProcessId), "--archive", archive, "--sha256",
                     sha, "--target", target, "--log", log});
  }
  std::string lastLine() {
    std::string text = ReadFile(log);
    if (text.size() < 2) return "";
    size_t start = text.rfind('\n', text.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start + 20, text.size() - start - 21);
  }
  // Exit 2, the line (whole, or up to the system's or the DER's own words
  // when `line` ends with a space), nothing touched, and the application
  // told that the signature is at fault.
  void expectRefused(const std::string& exe, const std::string& line) {
    EXPECT_EQ(relay(exe), 2u);
    const std::string want = "archive refusee : archive invalide : signature " + line;
    if (line.back() == ' ') {
      EXPECT_EQ(lastLine().rfind(want, 0), 0u) << lastLine();
    } else {
      EXPECT_EQ(lastLine(), want);
    }
    EXPECT_EQ(snapshot(dir.Sub("Apps")), before);  // no fresh directory, nothing replaced
    EXPECT_TRUE(stdfs::exists(win::Wide(archive)));
    auto last = quarnel_updater::ReadLastUpdate(win::Wide(log));
    EXPECT_EQ(last.outcome, UpdateOutcome::archiveRefused);
    EXPECT_NE(quarnel_updater::Describe(last).find("not signed"), std::string::npos)
        << quarnel_updater::Describe(last);
  }
  void expectInstalled(const std::string& exe) {
    EXPECT_EQ(relay(exe), 0u) << ReadFile(log);
    EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  }

  TempDir dir;
  std::string target, archive, sha, log = dir.Sub("journal.log");
  std::string sig = dir.Sub("dl\\good.zip.sig");
  std::map<std::string, std::string> before;
  PROCESS_INFORMATION app{};
};

const std::string kRelayA = kSigned + "\\relay-a.exe";
const std::string kRelayAB = kSigned + "\\relay-ab.exe";

TEST_F(Signed, RelayWithAKeyInstallsWhatItSigned) {
  copyFile(kSigned + "\\good.zip.sig.a", sig);
  expectInstalled(kRelayA);
}

TEST_F(Signed, RelayWithTwoKeysAcceptsEither) {
  for (const char* by : {"a", "b"}) {
    SCOPED_TRACE(by);
    stdfs::remove_all(win::Wide(target));
    stdfs::copy(win::Wide(kFixtures + "\\install_v1"), win::Wide(target),
                stdfs::copy_options::recursive);
    copyFile(kSigned + "\\good.zip.sig." + by, sig);
    expectInstalled(kRelayAB);
  }
}

TEST_F(Signed, RefusalsSayWhatIsWrongAndTouchNothing) {
  const std::string good = ReadFile(kSigned + "\\good.zip.sig.a");
  std::string flipped = good;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  struct Case {
    const char* name;
    std::string sigBytes;
    std::string line;
  } cases[] = {
      {"no signature", "", "absente : open " + sig + ": "},
      {"another key", ReadFile(kSigned + "\\good.zip.sig.b"),
       "non reconnue : " + sig + " : ni d'une cle de ce relais ni de cette archive"},
      {"one bit of the signature", flipped,
       "non reconnue : " + sig + " : ni d'une cle de ce relais ni de cette archive"},
      {"another archive's", ReadFile(kSigned + "\\other.sig.a"),
       "non reconnue : " + sig + " : ni d'une cle de ce relais ni de cette archive"},
      {"truncated", good.substr(0, good.size() - 1), "mal formee : " + sig + " : "},
      {"trailing byte", good + "\n",
       "mal formee : " + sig + " : octets en trop apres la signature"},
      {"oversized", std::string(signature::kMaxSignatureFileBytes + 1, '0'),
       "trop grande : " + sig + " : 1025 octets, au plus 1024"},
      {"empty", "", "mal formee : " + sig + " : tronquee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(win::Wide(sig).c_str());
    if (std::string(c.name) != "no signature") WriteFile(sig, c.sigBytes);
    expectRefused(kRelayA, c.line);
  }
  // A directory where the signature belongs.
  DeleteFileW(win::Wide(sig).c_str());
  ASSERT_TRUE(CreateDirectoryW(win::Wide(sig).c_str(), nullptr));
  expectRefused(kRelayA, "illisible : " + sig + " est un repertoire");
}

TEST_F(Signed, OneBitOfTheArchiveWithItsOwnDigest) {
  // A forged archive handed over with its own digest, as a compromised
  // update channel would.
  std::string bytes = ReadFile(archive);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  WriteFile(archive, bytes);
  sha = sha256Of(bytes);
  copyFile(kSigned + "\\good.zip.sig.a", sig);
  expectRefused(kRelayA,
                "non reconnue : " + sig + " : ni d'une cle de ce relais ni de cette archive");
}

TEST_F(Signed, SignatureElsewhereThroughTheSetting) {
  const std::string elsewhere = dir.Sub("sigs\\update.sig");
  stdfs::create_directories(win::Wide(dir.Sub("sigs")));
  copyFile(kSigned + "\\good.zip.sig.a", elsewhere);
  std::wstring name = win::Wide(relay_settings::kSignature);
  SetEnvironmentVariableW(name.c_str(), win::Wide(elsewhere).c_str());
  expectInstalled(kRelayA);
  // Relative: refused, never looked for from the working directory.
  SetEnvironmentVariableW(name.c_str(), L"update.sig");
  stdfs::remove_all(win::Wide(target));
  stdfs::copy(win::Wide(kFixtures + "\\install_v1"), win::Wide(target),
              stdfs::copy_options::recursive);
  expectRefused(kRelayA, "illisible : chemin non absolu \"update.sig\"");
  SetEnvironmentVariableW(name.c_str(), nullptr);
}

// Through the launch library, as an application starts it: a keyed relay
// is not started without its signature file, and a signature kept
// elsewhere reaches it.
TEST_F(Signed, ThroughTheLaunchLibrary) {
  const std::string handleFile = dir.Sub("relay.handle");
  SetEnvironmentVariableW(L"QU_STANDIN_HANDLE_FILE", win::Wide(handleFile).c_str());
  SetEnvironmentVariableW(L"QU_STANDIN_PARENT_PID", std::to_wstring(GetCurrentProcessId()).c_str());
  std::vector<std::string> args{kRelayA,    "--archive", archive, "--sha256", sha,
                                "--target", target,      "--log", log};
  EXPECT_EQ(run(kStandin, args), 2u);  // a refused record: nothing started
  EXPECT_FALSE(stdfs::exists(win::Wide(log)));

  const std::string elsewhere = dir.Sub("sigs\\update.sig");
  stdfs::create_directories(win::Wide(dir.Sub("sigs")));
  copyFile(kSigned + "\\good.zip.sig.a", elsewhere);
  args.insert(args.end(), {"--signature", elsewhere});
  ASSERT_EQ(run(kStandin, args), 0u);
  auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(ReadFile(handleFile))));
  EXPECT_EQ(WaitForSingleObject(h, 120000), WAIT_OBJECT_0);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  EXPECT_EQ(code, 0u) << ReadFile(log);
  EXPECT_EQ(snapshot(target), snapshot(kFixtures + "\\good.expected"));
  SetEnvironmentVariableW(L"QU_STANDIN_HANDLE_FILE", nullptr);
  SetEnvironmentVariableW(L"QU_STANDIN_PARENT_PID", nullptr);
}

TEST_F(Signed, RelayWithoutKeysChecksNoSignature) {
  // The setting and a signature by nobody are both ignored.
  WriteFile(sig, "not a signature");
  SetEnvironmentVariableW(win::Wide(relay_settings::kSignature).c_str(), L"relative");
  expectInstalled(kRelay);
  SetEnvironmentVariableW(win::Wide(relay_settings::kSignature).c_str(), nullptr);
}

TEST_F(Signed, DamagedKeySlotRefusesEverything) {
  // A slot that is not what embed-keys writes is no reason to check less.
  const std::string bad = dir.Sub("bad.exe");
  std::string image = ReadFile(kRelayA);
  auto at =
      signature::findSlot(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  ASSERT_TRUE(at && *at);
  image[**at + signature::kMarkerSize] = static_cast<char>(0xff);
  WriteFile(bad, image);
  copyFile(kSigned + "\\good.zip.sig.a", sig);
  expectRefused(bad, "non verifiable : cles du relais illisibles : 255 cles annoncees, au plus 8");
}

}  // namespace
}  // namespace qu
