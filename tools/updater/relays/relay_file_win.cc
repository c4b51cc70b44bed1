#include <string>
#include <utility>

#include "base/beside_names.h"
#include "base/name_case.h"
#include "base/winpath.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"
#include "relays/relay_file.h"

#include <sddl.h>

namespace qu::relays {
namespace {

// The locks lie far beyond the table's bytes, which they would otherwise
// keep from being read.
constexpr DWORD kLockBase = 0x40000000;
constexpr DWORD kTableLock = kLockBase;
DWORD SlotLock(int slot) { return kLockBase + 1 + static_cast<DWORD>(slot); }

bool TryLock(HANDLE h, DWORD offset, DWORD* code) {
  OVERLAPPED ov{};
  ov.Offset = offset;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return true;
  *code = GetLastError();
  return false;
}

void Unlock(HANDLE h, DWORD offset) {
  OVERLAPPED ov{};
  ov.Offset = offset;
  UnlockFileEx(h, 0, 1, 0, &ov);
}

class RelayFile final : public RelayStore {
 public:
  RelayFile(win::UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}

  Status Update(const std::function<bool(RelayTable&)>& change) override {
    DWORD code = 0;
    if (!TryLock(h_.get(), kTableLock, &code)) {
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
        return Errorf("%w", errStoreBusy());
      }
      return Errorf("%s : %w", path_, sys::FromCode(code));
    }
    struct Unlocker {
      HANDLE h;
      ~Unlocker() { Unlock(h, kTableLock); }
    } unlock{h_.get()};
    std::string bytes(encodedTableSize(), '\0');
    OVERLAPPED ov{};
    DWORD got = 0;
    if (!ReadFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, &ov)) {
      if (GetLastError() != ERROR_HANDLE_EOF) return Errorf("%s : %w", path_, sys::Last());
      got = 0;
    }
    bytes.resize(got);
    RelayTable t = decodeTable(bytes);
    if (!change(t)) return Ok();
    const std::string out = encodeTable(t);
    OVERLAPPED wov{};
    DWORD put = 0;
    if (!WriteFile(h_.get(), out.data(), static_cast<DWORD>(out.size()), &put, &wov) ||
        put != out.size()) {
      return Errorf("%s : %w", path_, sys::Last());
    }
    return Ok();
  }

  bool Occupy(int slot) override {
    DWORD code = 0;
    return TryLock(h_.get(), SlotLock(slot), &code);
  }

  void Vacate(int slot) override { Unlock(h_.get(), SlotLock(slot)); }

  bool Alive(int slot) override {
    DWORD code = 0;
    if (TryLock(h_.get(), SlotLock(slot), &code)) {
      Unlock(h_.get(), SlotLock(slot));
      return false;
    }
    // Held, by another relay or by this one through another handle; a test
    // that fails for another reason counts as held, which delays at most.
    return true;
  }

 private:
  win::UniqueHandle h_;
  std::string path_;
};

// "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;owner)": the system, Administrators
// and the owner that new objects of this token get (Administrators for an
// elevated token, the user otherwise), nothing inherited from the parent.
Expected<std::wstring> FileSddl() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return sys::Last();
  win::UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (!GetTokenInformation(token.get(), TokenOwner, buf.data(), size, &size)) return sys::Last();
  LPWSTR sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner, &sid)) {
    return sys::Last();
  }
  std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

}  // namespace

uint32_t ownProcessId() { return GetCurrentProcessId(); }

std::string relaysFilePath(std::string_view target, fs::FileSystem& fs) {
  std::string path = winpath::Clean(target);
  std::string parent = winpath::Dir(path);
  std::string name = winpath::Base(path);
  // Present, the installation gives its long name; a link to a directory
  // elsewhere keeps the name it has here, since the swap replaces that entry.
  if (auto final = fs.FinalPath(path)) {
    auto parentFinal = fs.FinalPath(parent);
    if (parentFinal && namecase::SameName(winpath::Dir(*final), *parentFinal)) {
      name = winpath::Base(*final);
    }
  }
  return winpath::Join(parent, name + std::string(kRelaysSuffix));
}

Expected<std::unique_ptr<RelayStore>> openRelayFile(std::string_view path) {
  auto w = fs::SysPath("open", path);
  if (!w) return w.error();
  auto sddl = FileSddl();
  if (!sddl) return Errorf("%s : %w", path, sddl.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return Errorf("%s : %w", path, sys::Last());
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // Never through a link: the file is written, and an elevated relay must
  // not write where a link planted there would send it.
  win::UniqueHandle h(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  DWORD code = GetLastError();
  LocalFree(sd);
  if (!h) return sys::PathError("open", path, code);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return Errorf("%s : %w", path, sys::Last());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    return Errorf("%s : pas un fichier ordinaire a un seul nom", path);
  }
  return std::unique_ptr<RelayStore>(std::make_unique<RelayFile>(std::move(h), std::string(path)));
}

}  // namespace qu::relays
