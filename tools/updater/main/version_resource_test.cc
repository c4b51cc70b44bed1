// The version resources of the built relay and launch DLL, read back through
// version.dll as Explorer and installers read them: the numbers and texts
// are the project's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "testing/process.h"

namespace qu {
namespace {

// A shipped binary: the kit's copy when its variable names it, else the one
// of this build.
struct Binary {
  const char* variable;
  const char* built;
  const char* fileName;
  const char* description;
  DWORD fileType;
};

const Binary kBinaries[] = {
    {"QU_RELAY_EXE", QU_RELAY_EXE, "quarnel_updater.exe", QU_RELAY_DESCRIPTION, VFT_APP},
    {"QU_LAUNCH_DLL", QU_LAUNCH_DLL, "quarnel_updater_launch.dll", QU_LAUNCH_DLL_DESCRIPTION,
     VFT_DLL},
};

class VersionResource : public ::testing::TestWithParam<Binary> {
 protected:
  void SetUp() override {
    const std::wstring path = win::Wide(testing::Located(GetParam().variable, GetParam().built));
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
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

TEST_P(VersionResource, FixedNumbersAreTheProjectVersion) {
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
  EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
}

TEST_P(VersionResource, TextsAreTheProjects) {
  EXPECT_EQ(Text(L"FileVersion"), QU_VERSION);
  EXPECT_EQ(Text(L"ProductVersion"), QU_VERSION);
  EXPECT_EQ(Text(L"ProductName"), "quarnel_updater");
  EXPECT_EQ(Text(L"FileDescription"), GetParam().description);
  EXPECT_EQ(Text(L"LegalCopyright"), QU_COPYRIGHT);
  EXPECT_EQ(Text(L"OriginalFilename"), GetParam().fileName);
  EXPECT_EQ(Text(L"Comments"), "<missing>");  // the lookup does fail for an absent text
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, ::testing::ValuesIn(kBinaries),
                         [](const auto& param_info) {
                           return std::string(param_info.param.fileType == VFT_DLL ? "LaunchDll"
                                                                                   : "Relay");
                         });

}  // namespace
}  // namespace qu
