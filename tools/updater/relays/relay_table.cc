/*
 * Serializes the shared relay table to a fixed little-endian layout and back: a magic, a format
 * version, the header fields, all kSlots entries, then an FNV-1a check over everything before it.
 * decodeTable turns short, foreign, torn or inconsistent content into an empty table rather than
 * an error, so a relay always gets a usable table.
 */
#include "relays/relay_table.h"

#include "archive/zip_format.h"

namespace qu::relays {
namespace {

constexpr std::string_view kMagic = "QURELAIS";
constexpr uint32_t kVersion = 1;

// FNV-1a: a torn write, not an adversary, is what it catches (only those
// who may change the installation can write the file).
uint64_t Check(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool HasInstallation(RelayState s) {
  return s == RelayState::kSwapping || s == RelayState::kRenaming || s == RelayState::kInPlace ||
         s == RelayState::kSettled;
}

std::string encodeTable(const RelayTable& t) {
  std::string out(kMagic);
  zip::Put32(out, kVersion);
  // Reserved word kept at zero; decodeTable starts reading the header fields at offset 16, after
  // the magic and the version.
  zip::Put32(out, 0);
  zip::Put64(out, t.lastTicket);
  zip::Put64(out, t.relaunchMark);
  zip::Put32(out, t.relaunchPid);
  zip::Put32(out, t.startLeftBy);
  zip::Put64(out, t.changes);
  zip::Put64(out, t.inPlaceTicket);
  zip::Put32(out, t.inPlacePid);
  // Padding that brings the header fields to 48 bytes, the step decodeTable takes before the
  // entries.
  zip::Put32(out, 0);
  for (const RelayEntry& e : t.entries) {
    zip::Put64(out, e.ticket);
    zip::Put32(out, e.pid);
    zip::Put32(out, static_cast<uint8_t>(e.state));
  }
  zip::Put64(out, Check(out));
  return out;
}

size_t encodedTableSize() {
  // Computed once from an empty table; the layout has no variable part, so every table encodes to
  // this size.
  static const size_t size = encodeTable(RelayTable{}).size();
  return size;
}

RelayTable decodeTable(std::string_view bytes) {
  if (bytes.size() < encodedTableSize()) return {};
  // Bytes past the table's size are ignored, so a longer file still decodes.
  bytes = bytes.substr(0, encodedTableSize());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t body = bytes.size() - 8;
  if (bytes.substr(0, kMagic.size()) != kMagic || zip::Le32(p + 8) != kVersion ||
      zip::Le64(p + body) != Check(bytes.substr(0, body))) {
    return {};
  }
  RelayTable t;
  size_t at = 16;
  t.lastTicket = zip::Le64(p + at);
  t.relaunchMark = zip::Le64(p + at + 8);
  t.relaunchPid = zip::Le32(p + at + 16);
  t.startLeftBy = zip::Le32(p + at + 20);
  t.changes = zip::Le64(p + at + 24);
  t.inPlaceTicket = zip::Le64(p + at + 32);
  t.inPlacePid = zip::Le32(p + at + 40);
  at += 48;
  for (RelayEntry& e : t.entries) {
    e.ticket = zip::Le64(p + at);
    e.pid = zip::Le32(p + at + 8);
    uint32_t state = zip::Le32(p + at + 12);
    // Values above the last state read as a free slot.
    e.state = state <= static_cast<uint32_t>(RelayState::kRenaming) ? static_cast<RelayState>(state)
                                                                    : RelayState::kFree;
    at += 16;
  }
  // No ticket is above the last one given: a table that says otherwise was
  // not written by relays, and would stop every later one.
  bool consistent = t.inPlaceTicket <= t.lastTicket && t.relaunchMark <= t.lastTicket;
  for (const RelayEntry& e : t.entries) consistent = consistent && e.ticket <= t.lastTicket;
  return consistent ? t : RelayTable{};
}

}  // namespace qu::relays
