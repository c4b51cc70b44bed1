// The relays' table in one small file beside the installation
// (TARGET.quarnel-relais), with byte-range locks: one for the table, one per
// slot that its relay holds for its whole run.  The system releases a
// process's locks when it ends, however it ends, so a slot whose lock is
// free belongs to nobody.  The file is made with permissions for the
// system, Administrators and the relay's token owner only, in a directory
// that only those who may change the installation can write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"
#include "relays/relay_store.h"

namespace qu::relays {

// TARGET.quarnel-relais, with the installation's long name when it stands
// at the target (8.3 aliases, letter case: one file for every spelling).
std::string relaysFilePath(std::string_view target, fs::FileSystem& fs);

// This process's id, as relays know each other.
uint32_t ownProcessId();

// Opens (making it when missing) the relays' file at `path`.  A link, a
// directory or a file with more than one name there is refused.
Expected<std::unique_ptr<RelayStore>> openRelayFile(std::string_view path);

}  // namespace qu::relays
