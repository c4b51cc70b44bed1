/*
 * Loads a DLL by name with the search limited to System32, failing as a "load NAME" path error.
 */
#include "platform/system_dll.h"

#include "platform/syserror.h"

namespace qu::win {

Expected<Library> LoadSystemDll(std::string_view name) {
  Library dll(LoadLibraryExW(Wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!dll) return sys::PathError("load", name, GetLastError());
  return dll;
}

}  // namespace qu::win
