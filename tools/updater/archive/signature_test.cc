/*
 * Tests the portable half of publisher signatures: rawFromDer's strict DER decoding, with the
 * exact error text of each refusal, the reading of key slots out of executable images, and the
 * default signature path. DER inputs are built with small helpers, slot images with Slot and Key,
 * so that each case differs from a valid form in one point.
 */
#include "archive/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qu::signature {
namespace {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes, two digits per byte; an odd trailing digit is dropped by the loop bound, and
// a non-hex pair makes std::stoi throw.
Bytes Hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// `openssl dgst -sha256 -sign` over "abc": r of 33 bytes (sign byte), s of 32.
const Bytes kOpensslDer = Hex(
    "3045022100959d4feb422a3cb714cf6b720fb820d2904551028a522efb8da45b8978a4c65e02200d2205004d0bac"
    "2389b1f01c15be1cc051e643135afd746b647f6af896db61eb");

// Takes `a` by value so it can be extended and returned.
Bytes Cat(Bytes a, const Bytes& b) {
  for (uint8_t x : b) a.push_back(x);
  return a;
}

// DER TLV with a single length byte, the short form; every body built in these tests fits in it.
Bytes Integer(const Bytes& value) { return Cat({0x02, static_cast<uint8_t>(value.size())}, value); }

Bytes Sequence(const Bytes& body) { return Cat({0x30, static_cast<uint8_t>(body.size())}, body); }

const Bytes kOne = {0x01};
const Bytes kOrder = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
const Bytes kOrderLess1 = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550");

// rawFromDer must split the DER into r and s and write each as exactly 32 big-endian bytes.
TEST(RawFromDer, OpensslSignatureGivesRAndSPadded) {
  auto raw = rawFromDer(kOpensslDer);
  ASSERT_TRUE(raw) << raw.error().message();
  const Bytes want = Hex(
      "959d4feb422a3cb714cf6b720fb820d2904551028a522efb8da45b8978a4c65e0d2205004d0bac2389b1f01c15be"
      "1cc051e643135afd746b647f6af896db61eb");
  EXPECT_EQ(Bytes(raw->begin(), raw->end()), want);

  // Short integers are left-padded; the largest valid value passes.
  auto small = rawFromDer(Sequence(Cat(Integer(kOne), Integer(Cat({0x00}, kOrderLess1)))));
  ASSERT_TRUE(small) << small.error().message();
  EXPECT_EQ((*small)[31], 1);
  EXPECT_EQ((*small)[0], 0);
  EXPECT_EQ(Bytes(small->begin() + 32, small->end()), kOrderLess1);
}

// Each case changes one point of a valid signature and pins the message, so a change in the order
// of rawFromDer's checks shows up here.
TEST(RawFromDer, RefusesEveryMalformedForm) {
  Bytes trailing = kOpensslDer;
  trailing.push_back(0);
  Bytes truncated(kOpensslDer.begin(), kOpensslDer.end() - 1);
  Bytes longForm = {0x30, 0x81, 0x06};
  longForm = Cat(longForm, Cat(Integer(kOne), Integer(kOne)));
  Bytes wrongTag = kOpensslDer;
  wrongTag[0] = 0x31;
  Bytes intTag = kOpensslDer;
  // Offset 2 is the tag of r, right after the SEQUENCE tag and its one length byte.
  intTag[2] = 0x03;
  struct Case {
    const char* name;
    Bytes der;
    const char* error;
  } cases[] = {
      {"empty", {}, "tronquee"},
      {"one byte", {0x30}, "tronquee"},
      {"trailing byte", trailing, "octets en trop apres la signature"},
      {"truncated", truncated, "tronquee"},
      {"long-form length", longForm, "longueur trop grande"},
      {"not a sequence", wrongTag, "pas une sequence DER"},
      {"not an integer", intTag, "r n'est pas un entier"},
      {"third element", Sequence(Cat(Cat(Integer(kOne), Integer(kOne)), Integer(kOne))),
       "octets en trop dans la sequence"},
      {"only r", Sequence(Integer(kOne)), "s tronque"},
      {"empty integer", Sequence(Cat(Integer({}), Integer(kOne))), "r vide"},
      {"non-minimal", Sequence(Cat(Integer({0x00, 0x01}), Integer(kOne))), "r non minimal"},
      {"negative", Sequence(Cat(Integer(kOne), Integer({0x80}))), "s negatif"},
      {"zero", Sequence(Cat(Integer({0x00}), Integer(kOne))), "r nul"},
      {"the order", Sequence(Cat(Integer(kOne), Integer(Cat({0x00}, kOrder)))), "s hors du groupe"},
      {"33 value bytes", Sequence(Cat(Integer(Cat({0x01}, kOrder)), Integer(kOne))),
       "r trop grand"},
      {"integer length past the sequence",
       {0x30, 0x06, 0x02, 0x10, 0x01, 0x02, 0x01, 0x01},
       "r tronque"},
      {"integer long-form length", Sequence({0x02, 0x81, 0x01, 0x01, 0x02, 0x01, 0x01}),
       "r trop grand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = rawFromDer(c.der);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), c.error);
  }
}

// Builds a whole slot as embed-keys would lay it out: marker, count byte, zeros to the header's
// end, the given keys, zeros to kSlotSize. `count` is written as given, independent of
// keys.size(), so the two can disagree.
Bytes Slot(uint8_t count, const std::vector<Bytes>& keys) {
  auto marker = slotMarker();
  Bytes out(marker.begin(), marker.end());
  out.push_back(count);
  out.resize(kSlotHeaderSize, 0);
  for (const Bytes& k : keys) out = Cat(out, k);
  out.resize(kSlotSize, 0);
  return out;
}

// Key(0) is the all-zero key that parseSlotBody refuses.
Bytes Key(uint8_t fill) { return Bytes(kPublicKeySize, fill); }

TEST(KeySlot, MarkerIsTheDocumentedText) {
  auto m = slotMarker();
  EXPECT_EQ(std::string(m.begin(), m.end()), "QU-PUBLISHER-KEY");
}

TEST(KeySlot, ReadsTheKeysOfAnImage) {
  const Bytes code(100, 0x90);
  // No slot at all, and an empty slot: no keys.
  auto none = keysOfImage(code);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The code bytes around the slot hold no marker, so findSlot sees exactly one.
  auto empty = keysOfImage(Cat(Cat(code, Slot(0, {})), code));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  auto two = keysOfImage(Cat(Cat(code, Slot(2, {Key(1), Key(2)})), code));
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0][0], 1);
  // Checks both the order of the keys and that each is copied to its last byte.
  EXPECT_EQ((*two)[1][63], 2);

  std::vector<Bytes> full;
  for (uint8_t i = 1; i <= kMaxKeys; ++i) full.push_back(Key(i));
  // A slot at offset 0 ending exactly at the image's end must still count as whole.
  auto all = keysOfImage(Slot(kMaxKeys, full));
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), kMaxKeys);
}

TEST(KeySlot, DamagedSlotIsAnErrorNeverNoKeys) {
  Bytes header = Slot(1, {Key(7)});
  // Byte kMarkerSize is the count, so kMarkerSize + 5 lies in the header's zero padding.
  header[kMarkerSize + 5] = 1;
  Bytes slot = Slot(1, {Key(7)});
  Bytes twoSlots = Cat(slot, slot);
  // One byte short of a slot: the marker is found but the slot cannot fit.
  Bytes cut(slot.begin(), slot.end() - 1);
  struct Case {
    const char* name;
    Bytes image;
    const char* error;
  } cases[] = {
      {"count over the most", Slot(kMaxKeys + 1, {}), "9 cles annoncees, au plus 8"},
      {"count of garbage", Slot(0xff, {}), "255 cles annoncees, au plus 8"},
      {"header not zero", header, "en-tete du bloc de cles non nul"},
      {"key of zeros", Slot(2, {Key(1), Key(0)}), "cle 2 nulle"},
      {"key past the count", Slot(1, {Key(1), Key(2)}), "octets non nuls apres les 1 cles"},
      {"keys without a count", Slot(0, {Key(3)}), "octets non nuls apres les 0 cles"},
      {"two slots", twoSlots, "plusieurs blocs de cles"},
      {"cut short", cut, "bloc de cles tronque"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = keysOfImage(c.image);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().message(), c.error);
  }
}

TEST(KeySlot, DefaultSignaturePathIsBesideTheArchive) {
  // ".sig" is appended to the whole name, extension kept.
  EXPECT_EQ(defaultSignaturePath("C:\\dl\\app-2.zip"), "C:\\dl\\app-2.zip.sig");
}

}  // namespace
}  // namespace qu::signature
