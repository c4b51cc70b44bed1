/*
 * Win32 versions of the test file helpers, with every path passed through W() first. TempDir makes
 * a unique directory under the system temporary directory, and its destructor hands that directory
 * to DeleteTree. ReadFileWhenReady polls until the file opens for reading and then calls ReadFile.
 * DeleteTree recurses through the tree and clears read-only bits. It removes links as entries
 * without following them.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/winpath.h"
#include "platform/win32.h"

namespace qu::testing {
namespace {

// The extended-length form lets paths longer than MAX_PATH be opened.
std::wstring W(const std::string& p) { return win::Wide(winpath::ExtendedLength(p)); }

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string base = win::Narrow(std::wstring_view(buf, n));
  for (int i = 0;; ++i) {
    // For example, pid 4242, counter 3 and i 0 give "qu-test-4242-3-0". The counter is shared by
    // all TempDirs in the process and also advances on each retry.
    path_ = winpath::Join(base, "qu-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(counter++) + "-" + std::to_string(i));
    if (CreateDirectoryW(W(path_).c_str(), nullptr)) break;
    // Only a name clash tries again; any other error ends the loop with path_ naming a directory
    // that was never made.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << path_;
      break;
    }
  }
}

TempDir::~TempDir() { DeleteTree(path_); }

std::string TempDir::Sub(std::string_view rel) const { return winpath::Join(path_, rel); }

void WriteFile(const std::string& path, std::string_view data) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // The ASSERT returns from this function early.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "create " << path << " " << GetLastError();
  DWORD put = 0;
  BOOL ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(h);
  // A short write counts as a failure; the handle is closed before the check so it is not leaked.
  ASSERT_TRUE(ok && put == data.size()) << "write " << path;
}

std::string ReadFile(const std::string& path) {
  HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "open " << path << " " << GetLastError();
    return {};
  }
  std::string out;
  // Reads in 64 KiB chunks until ReadFile fails or returns zero bytes at end of file.
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

std::string ReadFileWhenReady(const std::string& path, int ms) {
  // With ms 0 the file is tried once; with the default 20000 ms there are about 1001 tries, 20 ms
  // apart.
  for (int waited = 0;; waited += 20) {
    HANDLE h = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return ReadFile(path);
    }
    if (waited >= ms) {
      ADD_FAILURE() << "no readable file at " << path << " (" << GetLastError() << ")";
      return {};
    }
    Sleep(20);
  }
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDir(const std::string& path) {
  DWORD a = GetFileAttributesW(W(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeDirs(const std::string& path) {
  if (IsDir(path)) return;
  std::string parent = winpath::Dir(path);
  // Recursion stops once Dir returns the path unchanged.
  if (parent != path) MakeDirs(parent);
  // The result is ignored; the IsDir check below decides, so a directory made by someone else in
  // between still passes.
  CreateDirectoryW(W(path).c_str(), nullptr);
  ASSERT_TRUE(IsDir(path)) << "mkdir " << path;
}

void DeleteTree(const std::string& path) {
  std::wstring wp = W(path);
  DWORD a = GetFileAttributesW(wp.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // The read-only bit is cleared first, since it makes DeleteFileW fail.
  if (a & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wp.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // A junction or symbolic link is removed as an entry and not entered, so the files it points to
  // stay. RemoveDirectoryW handles directory links that DeleteFileW refuses.
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!DeleteFileW(wp.c_str())) RemoveDirectoryW(wp.c_str());
    return;
  }
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(W(path + "\\*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Skipping these keeps the recursion off the directory itself and its parent.
      if (name == L"." || name == L"..") continue;
      DeleteTree(path + "\\" + win::Narrow(name));
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  // The directory should be empty by now; a failure here is ignored.
  RemoveDirectoryW(wp.c_str());
}

}  // namespace qu::testing
