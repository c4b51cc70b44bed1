// DLLs the relay loads at run time, from the system directory only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/handle.h"
#include "platform/win32.h"

namespace qu::win {

// Loads `name` ("bcrypt.dll") from the system directory and nowhere else:
// a DLL that is not a known DLL would otherwise be searched for where the
// relay was started, and one planted there loaded in its place.  The error
// is "load NAME: message".
Expected<Library> LoadSystemDll(std::string_view name);

// The function `name` exported by `dll`, as type F; null when it is missing
// (GetLastError says why).
template <class F>
F DllFunction(const Library& dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll.get(), name)));
}

}  // namespace qu::win
