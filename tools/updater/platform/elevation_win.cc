#include "platform/elevation.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/syserror.h"
#include "platform/win32.h"

namespace qu::win {
namespace {

// Rights that let a holder replace a directory or one of its entries:
// delete or rename it or its children, re-permission or take it over.
constexpr DWORD kReplaceRights = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
// And for the directories whose entries the update makes and deletes: add
// entries too.
constexpr DWORD kEntryRights =
    kReplaceRights | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;

// The principals that only ever act with administrator rights.
class Trusted {
 public:
  // Also trusts `extra` when given.
  explicit Trusted(PSID extra = nullptr) {
    if (extra) Add([extra](BYTE* sid, DWORD* n) { return CopySid(*n, sid, extra); });
    for (WELL_KNOWN_SID_TYPE t : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
      Add([t](BYTE* sid, DWORD* size) { return CreateWellKnownSid(t, nullptr, sid, size); });
    }
    // TrustedInstaller, the owner of the system's own files.
    Add([](BYTE* sid, DWORD* size) {
      static const SID_IDENTIFIER_AUTHORITY kNt = SECURITY_NT_AUTHORITY;
      PSID made = nullptr;
      if (!AllocateAndInitializeSid(const_cast<SID_IDENTIFIER_AUTHORITY*>(&kNt), 6, 80, 956008885,
                                    3418522649, 1831038044, 1853292631, 2271478464, 0, 0, &made)) {
        return FALSE;
      }
      BOOL ok = CopySid(*size, sid, made);
      FreeSid(made);
      return ok;
    });
    if (extra) return;  // told whom to trust besides, instead of asking the token
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    UniqueHandle token(raw);
    if (!UserIsAlwaysAdministrator(token.get())) return;
    BYTE buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
      Add([user](BYTE* sid, DWORD* n) { return CopySid(*n, sid, user); });
    }
  }

  bool Has(PSID sid) const {
    for (const auto& s : sids_) {
      if (EqualSid(const_cast<BYTE*>(s.data()), sid)) return true;
    }
    return false;
  }

 private:
  template <class Make>
  void Add(Make make) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (make(sid.data(), &size)) sids_.push_back(std::move(sid));
  }

  // With a split token the same user also runs without administrator
  // rights, through the linked token; without one (User Account Control
  // off, the built-in administrator) every process of the user is elevated.
  static bool UserIsAlwaysAdministrator(HANDLE token) {
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size)) return false;
    if (type == TokenElevationTypeDefault) return true;
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size)) return false;
    UniqueHandle other(linked.LinkedToken);
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof admins;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n)) return false;
    BOOL member = FALSE;
    return CheckTokenMembership(other.get(), admins, &member) && member;
  }

  std::vector<std::vector<BYTE>> sids_;
};

// Whether someone not trusted holds any of `rights` by the list `dacl`, or
// owns the object.
Expected<bool> OthersHoldIn(const Trusted& trusted, PSID owner, PACL dacl, DWORD rights);

// The same for a directory.  A missing directory gives the system's "not found" error.
Expected<bool> OthersHold(const Trusted& trusted, std::string_view dir, DWORD rights) {
  auto w = fs::SysPath("open", dir);
  if (!w) return w.error();
  UniqueHandle h(CreateFileW(w->c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return sys::PathError("open", dir, GetLastError());
  // A handle rather than the path: the path form of this call cannot take
  // extended-length paths everywhere.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return sys::PathError("stat", dir, code);
  struct Free {
    PSECURITY_DESCRIPTOR sd;
    ~Free() { LocalFree(sd); }
  } freeSd{sd};
  return OthersHoldIn(trusted, owner, dacl, rights);
}

}  // namespace

Expected<bool> OthersCanChangeSddl(std::string_view sddl, std::string_view alsoTrusted,
                                   bool entries) {
  PSID extra = nullptr;
  if (!alsoTrusted.empty() && !ConvertStringSidToSidW(Wide(alsoTrusted).c_str(), &extra)) {
    return sys::Last();
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    Error err = sys::Last();
    LocalFree(extra);
    return err;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  Trusted trusted(extra);
  auto out = OthersHoldIn(trusted, owner, present ? dacl : nullptr,
                          entries ? kEntryRights : kReplaceRights);
  LocalFree(sd);
  LocalFree(extra);
  return out;
}

namespace {

Expected<bool> OthersHoldIn(const Trusted& trusted, PSID owner, PACL dacl, DWORD rights) {
  // No list at all lets everyone do everything; an owner may always change
  // the list.
  if (dacl == nullptr || owner == nullptr || !trusted.Has(owner)) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return sys::Last();
    auto* head = static_cast<ACE_HEADER*>(ace);
    if (head->AceFlags & INHERIT_ONLY_ACE) continue;  // for children only
    // Denials, audits and labels grant nothing.  Of the kinds that grant,
    // those laid out otherwise are taken as granting to someone not trusted.
    BYTE t = head->AceType;
    if (t != ACCESS_ALLOWED_ACE_TYPE && t != ACCESS_ALLOWED_COMPOUND_ACE_TYPE &&
        t != ACCESS_ALLOWED_OBJECT_ACE_TYPE && t != ACCESS_ALLOWED_CALLBACK_ACE_TYPE &&
        t != ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & rights)) continue;
    bool plain = head->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                 head->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!plain || !trusted.Has(&allowed->SidStart)) return true;
  }
  return false;
}

}  // namespace

bool RunsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
  UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
    return true;
  }
  if (elevation.TokenIsElevated) return true;
  // Without a split token (User Account Control off, or the built-in
  // administrator) the full rights come from the group alone.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize)) return true;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, sid, &member)) return true;
  return member != FALSE;
}

Status OnlyAdministratorsCanChange(std::string_view installation) {
  Trusted trusted;
  // From the installation up to the directory that holds its parent.
  // Entries matter in the installation, its parent, and the first existing
  // directory above a missing one (where it could be made); above that, one
  // directory is asked whether others could replace the one below.  Higher
  // directories are the volume's own (C:\ above Program Files) and are not
  // judged: under Wine a Unix directory that everyone may write (/tmp, whose
  // sticky bit Wine does not show) would refuse every run below it.
  std::string dir = winpath::Clean(installation);
  bool entries = true;
  for (int level = 0;; ++level) {
    auto others = OthersHold(trusted, dir, entries ? kEntryRights : kReplaceRights);
    if (!others && !fs::IsNotExist(others.error())) return others.error();
    if (others && *others) {
      return Error(Sprintf("%s : modifiable sans droits d'administrateur", dir));
    }
    if (!entries && others) return Ok();
    entries = level == 0 || !others;
    std::string up = winpath::Dir(dir);
    if (up.size() >= dir.size()) return Ok();
    dir = std::move(up);
  }
}

}  // namespace qu::win
