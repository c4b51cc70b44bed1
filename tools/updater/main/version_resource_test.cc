// The built relay's version resource, read back through version.dll as
// Explorer and installers read it: the numbers and texts are the project's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "testing/process.h"

namespace qu {
namespace {

// The relay under test: the kit's copy when QU_RELAY_EXE names it, else the
// one of this build.
std::wstring relayPath() { return win::Wide(testing::Located("QU_RELAY_EXE", QU_RELAY_EXE)); }

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(relayPath().c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(relayPath().c_str(), 0, size, data_.data()));
  }

  // A text of the US English, Unicode table, or "<missing>".
  std::string Text(const wchar_t* name) {
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &chars) || chars == 0)
      return "<missing>";
    std::wstring w(static_cast<const wchar_t*>(value));
    return win::Narrow(w);
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, FixedNumbersAreTheProjectVersion) {
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", &value, &size));
  ASSERT_GE(size, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = MAKELONG(QU_VERSION_MINOR, QU_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, QU_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, TextsAreTheProjects) {
  EXPECT_EQ(Text(L"FileVersion"), QU_VERSION);
  EXPECT_EQ(Text(L"ProductVersion"), QU_VERSION);
  EXPECT_EQ(Text(L"ProductName"), "quarnel_updater");
  EXPECT_EQ(Text(L"FileDescription"), QU_FILE_DESCRIPTION);
  EXPECT_EQ(Text(L"LegalCopyright"), QU_COPYRIGHT);
  EXPECT_EQ(Text(L"OriginalFilename"), "quarnel_updater.exe");
  EXPECT_EQ(Text(L"Comments"), "<missing>");  // the lookup does fail for an absent text
}

}  // namespace
}  // namespace qu
