// The C interface's records turned into the C++ library's, and its
// message buffer filled, apart from the exported functions so that the
// tests reach them.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "quarnel_updater/launch.h"
#include "quarnel_updater/launch_c.h"
#include "quarnel_updater/outcome.h"

namespace qu::launch {

// The sizes of the records' first versions, below which a caller's record
// is refused.  A field appended later is read (or written) only when the
// caller's size covers it: covers(size, offsetof(record, field), sizeof field).
inline constexpr size_t kFirstRelayLaunchSize =
    offsetof(qu_relay_launch, wait_seconds) + sizeof(int64_t);
inline constexpr size_t kFirstLastUpdateSize =
    offsetof(qu_last_update, description) + sizeof(const char*);

constexpr bool covers(size_t size, size_t offset, size_t width) { return size >= offset + width; }

// The C record as a RelayLaunch; an error naming what is wrong when the
// record is NULL, too small, or lacks a required field.  Paths are taken
// as given: StartRelay checks them.
Expected<quarnel_updater::RelayLaunch> relayLaunchFromC(const qu_relay_launch* launch);

// `text` into `out` with its NUL, cut to `capacity` at a UTF-8 character's
// boundary, invalid sequences replaced by U+FFFD; nothing when `out` is NULL
// or `capacity` 0.
void copyMessage(std::string_view text, char* out, size_t capacity);

// `update` into the fields of `out` that its size covers.
void fillLastUpdate(const quarnel_updater::LastUpdate& update, qu_last_update* out);

}  // namespace qu::launch
