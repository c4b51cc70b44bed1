// The C interface: the C++ library's StartRelay and ReadLastUpdate behind
// plain C records.  Nothing but a status crosses it: every exception stops
// here.
#include "launch/c_interface.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <string>

#include "base/format.h"
#include "base/journal_lines.h"
#include "base/utf8.h"
#include "launch/journal_tail.h"

namespace qu::launch {

// Programs of every language hold these offsets: the first version's
// fields never move (64-bit Windows).
static_assert(offsetof(qu_relay_launch, relay) == 8 && offsetof(qu_relay_launch, journal) == 48 &&
              offsetof(qu_relay_launch, elevate) == 56 &&
              offsetof(qu_relay_launch, wait_seconds) == 64 && kFirstRelayLaunchSize == 72 &&
              offsetof(qu_relay_launch, signature) == 72 && sizeof(qu_relay_launch) == 80);
// qu_read_last_update refuses a record shorter than kFirstLastUpdateSize, and every field
// fillLastUpdate writes ends within those 56 bytes.
static_assert(offsetof(qu_last_update, outcome) == 8 && offsetof(qu_last_update, exit_code) == 40 &&
              offsetof(qu_last_update, relaunch_started) == 44 &&
              offsetof(qu_last_update, description) == 48 && kFirstLastUpdateSize == 56);

using quarnel_updater::LastUpdate;
using quarnel_updater::RelayLaunch;

namespace {

// Works only where wchar_t is 16-bit. It reads up to the terminating zero and must not be given a
// null pointer, which relayLaunchFromC rules out before calling it.
std::string Utf8(const wchar_t* s) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t (Windows)");
  return utf16::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s)));
}

}  // namespace

Expected<RelayLaunch> relayLaunchFromC(const qu_relay_launch* launch) {
  if (launch == nullptr) return Error("qu_relay_launch est un pointeur nul");
  // size comes from the caller and says how much of the record exists: anything under the 72 bytes
  // of the first version, say 64, is refused before any field is read.
  if (launch->size < kFirstRelayLaunchSize) {
    return Errorf("qu_relay_launch.size vaut %d, moins que les %d octets de sa premiere version",
                  static_cast<uint64_t>(launch->size),
                  static_cast<uint64_t>(kFirstRelayLaunchSize));
  }
  struct Required {
    const char* name;
    const wchar_t* value;
  };
  for (Required r :
       {Required{"relay", launch->relay}, Required{"archive", launch->archive},
        Required{"sha256", launch->sha256}, Required{"installation", launch->installation}}) {
    // Only these four may not be null; relaunch, journal and signature are optional and keep
    // RelayLaunch's defaults when absent.
    if (r.value == nullptr) return Errorf("%s est un pointeur nul", r.name);
  }
  RelayLaunch l;
  l.relay = launch->relay;
  l.archive = launch->archive;
  l.sha256 = Utf8(launch->sha256);
  l.installation = launch->installation;
  if (launch->relaunch != nullptr) l.relaunch = launch->relaunch;
  if (launch->journal != nullptr) l.journal = launch->journal;
  l.elevate = launch->elevate != 0;
  if (launch->wait_seconds >= 0) l.wait = std::chrono::seconds(launch->wait_seconds);
  // signature starts at offset 72, right where a first-version record ends, so it is read only
  // when the caller's size reaches past it.
  if (covers(launch->size, offsetof(qu_relay_launch, signature), sizeof launch->signature) &&
      launch->signature != nullptr) {
    l.signature = launch->signature;
  }
  return l;
}

void copyMessage(std::string_view raw, char* out, size_t capacity) {
  // With no room at all nothing is written, not even a terminator.
  if (out == nullptr || capacity == 0) return;
  // Windows names may hold lone surrogates, which the relay's texts keep in
  // their 3-byte form; a C caller is promised UTF-8, so every invalid
  // sequence becomes U+FFFD.
  std::string valid;
  if (!utf8::Valid(raw)) {
    valid.reserve(raw.size());
    // Decode leaves width at 1 for a bad byte, so each bad byte becomes a three-byte U+FFFD and
    // the result can outgrow raw.
    for (size_t i = 0, width = 0; i < raw.size(); i += width) {
      char32_t c = utf8::Decode(raw.substr(i), &width);
      if (c == utf8::kInvalid) {
        utf8::Append(valid, U'\uFFFD');
      } else {
        valid.append(raw.substr(i, width));
      }
    }
    raw = valid;
  }
  std::string_view text = raw;
  // One byte is kept for the NUL. With capacity 5 and the 5-byte text abcé, n is 4, where the
  // second byte of é sits, so n backs to 3 and abc is written.
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  // Cut before the character that would not fit whole: back over the
  // continuation bytes (10xxxxxx) at the cut.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void fillLastUpdate(const LastUpdate& update, qu_last_update* out) {
  const char* name = quarnel_updater::OutcomeName(update.outcome);
  size_t n = std::strlen(name);
  // The outcome name is cut to leave room for a terminator, and memset zeroes the rest of the
  // fixed buffer.
  if (n >= sizeof out->outcome) n = sizeof out->outcome - 1;
  std::memset(out->outcome, 0, sizeof out->outcome);
  std::memcpy(out->outcome, name, n);
  out->exit_code = update.exitCode;
  out->relaunch_started = update.relaunchStarted ? 1 : 0;
  const char* why = describeWaitExceeded(update);
  // A wait-exceeded explanation, when there is one, replaces the outcome's generic description.
  out->description = why ? why : quarnel_updater::Describe(update.outcome);
}

}  // namespace qu::launch

extern "C" int qu_start_relay(const qu_relay_launch* launch, uint32_t* relay_pid, char* message,
                              size_t message_capacity) {
  // Cleared first, so every return except a started relay leaves 0.
  if (relay_pid != nullptr) *relay_pid = 0;
  try {
    qu::Expected<quarnel_updater::RelayLaunch> l = qu::launch::relayLaunchFromC(launch);
    if (!l) {
      qu::launch::copyMessage(l.error().message(), message, message_capacity);
      return QU_INVALID;
    }
    quarnel_updater::LaunchResult r = quarnel_updater::StartRelay(*l);
    qu::launch::copyMessage(r.message, message, message_capacity);
    switch (r.status) {
      case quarnel_updater::LaunchStatus::started:
        if (relay_pid != nullptr) *relay_pid = static_cast<uint32_t>(r.relayProcessId);
        return QU_STARTED;
      case quarnel_updater::LaunchStatus::invalid:
        return QU_INVALID;
      case quarnel_updater::LaunchStatus::declined:
        return QU_DECLINED;
      case quarnel_updater::LaunchStatus::failed:
        return QU_FAILED;
    }
    // Reached only for a status outside the four listed.
    return QU_FAILED;
  } catch (const std::exception& e) {
    // Copied in two parts: a message made here could itself fail for want
    // of memory.
    constexpr std::string_view kPrefix =
        qu::journal_lines::Prefix(qu::journal_lines::kInternalError);
    qu::launch::copyMessage(kPrefix, message, message_capacity);
    // The second copy starts where the prefix's NUL was, and runs only when at least one more byte
    // and a terminator fit; otherwise the prefix, possibly cut, stands alone.
    if (message_capacity > kPrefix.size() + 1 && message != nullptr) {
      qu::launch::copyMessage(e.what(), message + kPrefix.size(),
                              message_capacity - kPrefix.size());
    }
  } catch (...) {
    qu::launch::copyMessage("erreur interne", message, message_capacity);
  }
  return QU_FAILED;
}

extern "C" int qu_read_last_update(const wchar_t* journal, qu_last_update* out) {
  // Returns 1 without writing when the record is missing or too short for its first version, 0
  // after a normal read, and 2 when reading threw.
  if (out == nullptr || out->size < qu::launch::kFirstLastUpdateSize) return 1;
  try {
    // A null journal is passed on as an empty path.
    qu::launch::fillLastUpdate(quarnel_updater::ReadLastUpdate(journal ? journal : L""), out);
    return 0;
  } catch (...) {
    // Out of memory, most likely: no outcome is known.
    qu::launch::fillLastUpdate(quarnel_updater::LastUpdate{}, out);
    return 2;
  }
}
