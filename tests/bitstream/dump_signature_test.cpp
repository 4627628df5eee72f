// Signature descriptor comments: chain table, entries, keys and signatures,
// and the structure checks on the chains of both family kinds.
#include "dump_test_support.h"

namespace {
using dump_test::BLOCK_BYTES;
using dump_test::comment_of;
using dump_test::dump_block;

using DumpSignature = KestroTest;

// Curve words written into the key entries. The single-root checks accept only the first two (see
// the "brainpool" case), and a multi-root chain that goes from P384 to BRAINPOOL is refused as a
// mix of curves.
constexpr uint32_t P256 = 0x21339360, P384 = 0x54326648, BRAINPOOL = 0x38183011;

// Writes chain entries into a signature descriptor.
struct CHAIN_WRITER {
  // One zero-filled 4 KB block. Every word that a writer does not put stays zero.
  BLOCK_BYTES b;
  // True writes the single-root layout: key magic 0x58700660 and real R and S sizes. False writes
  // the other key magic and zero signature size words.
  bool single = true;

  // Entry header; returns the offset behind the entry.
  uint32_t header(uint32_t offset, uint32_t magic, uint32_t data_length, uint32_t signature_length,
                  uint32_t sha_length = 0, uint32_t select = 0) {
    // The entry length word is written as 24 plus the three part lengths, so the "length sum"
    // check passes until a case spoils one of these words.
    b.put(offset, magic);
    b.put(offset + 4, 24 + data_length + signature_length + sha_length);
    b.put(offset + 8, data_length);
    b.put(offset + 12, signature_length);
    b.put(offset + 16, sha_length);
    b.put(offset + 20, select);
    return offset + 24 + data_length + signature_length + sha_length;
  }
  // Writes a 24-byte key header and leaves X and Y as 2 * size zero bytes. The return value is the
  // offset behind Y, e.g. 128 + 24 + 64 = 216 for a 32-byte key.
  uint32_t key(uint32_t offset, uint32_t curve, uint32_t size, bool sizes) {
    b.put(offset, single ? 0x58700660 : 0x40656643);
    b.put(offset + 4, sizes ? size : 0);
    b.put(offset + 8, sizes ? size : 0);
    b.put(offset + 12, curve);
    return offset + 24 + 2 * size;
  }
  // Writes only the 16-byte header; R and S stay zero. The default hash magic is one of the three
  // words the checks accept.
  void signature(uint32_t offset, uint32_t size, uint32_t hash_magic = 0x30548820) {
    b.put(offset, 0x74881520);
    b.put(offset + 4, single ? size : 0);
    b.put(offset + 8, single ? size : 0);
    b.put(offset + 12, hash_magic);
  }
  // Single-root root entry with one key; returns the next entry's offset.
  uint32_t single_root(uint32_t offset, uint32_t curve, uint32_t size) {
    // The data is 8 bytes followed by one key, so the key starts at offset + 32. At offset 96 with
    // size 48 this puts the curve word at 140, X at 152, Y at 200 and the next entry at 96 + 24 +
    // 128 = 248.
    uint32_t next = header(offset, 0x89259036, 8 + 24 + 2 * size, 0);
    key(offset + 24 + 8, curve, size, true);
    return next;
  }
  uint32_t block0(uint32_t offset, uint32_t size, uint32_t sha_length = 0) {
    // A Block0 entry has no data part. It has a signature of 16 + 2 * size bytes, then sha_length
    // bytes. At 248 with size 48 and sha 8, R lands at 288, S at 336 and the SHA value at 384.
    uint32_t next = header(offset, 0x15364367, 0, 16 + 2 * size, sha_length);
    signature(offset + 24, size);
    return next;
  }
  // The counter starts at zero on every call, so repeated dumps of one writer give the same lines.
  std::vector<std::string> dump(const std::string& family, const std::string& block_kind = "main") {
    unsigned long counter = 0;
    if (block_kind == "cert") {
      // A certificate is dumped as two 4 KB blocks with the descriptor in the second. Dropping the
      // first 1024 lines (4096 / 4 words) lets line indices still equal byte offsets / 4.
      BLOCK_BYTES cert(2 * _4K_SIZE_);
      std::copy(b.bytes.begin(), b.bytes.end(), cert.bytes.begin() + _4K_SIZE_);
      auto lines = dump_block(cert.block(KESTRO_CPU_BISTREAM_CERT_BLOCK), counter, family);
      return std::vector<std::string>(lines.begin() + 1024, lines.end());
    }
    return dump_block(b.block(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK), counter, family);
  }
};

// With all-zero bytes no chain is walked, so only the names of the fixed words are checked.
TEST_F(DumpSignature, EmptyChainTables) {
  CHAIN_WRITER w;
  auto lines = w.dump("tuskar");
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(comment_of(lines[0]), "SHA384 Hash over Main Descriptor descriptor block");
  // For this family each chain has a count word and an offset word. That puts chain 1 at bytes 64
  // and 68, the words the tests write, and four chains fill words 16 to 23.
  EXPECT_EQ(comment_of(lines[16]), "1st signature chain - number of entries");
  EXPECT_EQ(comment_of(lines[17]), "1st signature chain - first entry offset");
  EXPECT_EQ(comment_of(lines[23]), "4th signature chain - first entry offset");
  // Word 24 (byte 96) is the first byte where an entry may start, the 0x60 in the offset range
  // check.
  EXPECT_EQ(comment_of(lines[24]), "");
  EXPECT_EQ(comment_of(lines[1023]), "CRC32");

  // Other families: eight offsets.
  lines = w.dump("wiralunde_family");
  EXPECT_EQ(comment_of(lines[16]), "1st signature chain - first entry offset");
  EXPECT_EQ(comment_of(lines[23]), "8th signature chain - first entry offset");

  // The descriptor name of a certificate.
  lines = w.dump("tuskar", "cert");
  EXPECT_EQ(comment_of(lines[0]), "SHA384 Hash over CERT descriptor block");
}

TEST_F(DumpSignature, SingleRootChainOfTwoEntries) {
  CHAIN_WRITER w;
  // Chain 1: two entries, the first at byte 96.
  w.b.put(64, 2);
  w.b.put(68, 96);
  uint32_t next = w.single_root(96, P384, 48);
  ASSERT_EQ(next, 248u);
  // The SHA length of 8 adds the SHA value behind S, named at byte 384.
  w.block0(next, 48, 8);
  // The family is recognised in any spelling.
  for (const char* family : {"tuskar", "TUSKAR_family"}) {
    auto lines = w.dump(family);
    EXPECT_EQ(comment_of(lines[96 / 4]), "Entry #0 - Root Magic Number") << family;
    EXPECT_EQ(comment_of(lines[120 / 4]), "Data to be signed - Hash over public key");
    EXPECT_EQ(comment_of(lines[128 / 4]), "Public key Magic number (only XY is hashed)");
    EXPECT_EQ(comment_of(lines[132 / 4]), "Public Key X Size");
    EXPECT_EQ(comment_of(lines[140 / 4]), "Curve Magic number - secp384r1");
    EXPECT_EQ(comment_of(lines[152 / 4]), "X");
    EXPECT_EQ(comment_of(lines[200 / 4]), "Y");
    EXPECT_EQ(comment_of(lines[248 / 4]), "Entry #1 - Block0 Magic Number");
    EXPECT_EQ(comment_of(lines[272 / 4]), "Magic number - Signature over data");
    EXPECT_EQ(comment_of(lines[276 / 4]), "Signature R Size");
    EXPECT_EQ(comment_of(lines[284 / 4]), "SHA384");
    EXPECT_EQ(comment_of(lines[288 / 4]), "R");
    EXPECT_EQ(comment_of(lines[336 / 4]), "S");
    EXPECT_EQ(comment_of(lines[384 / 4]), "SHA value");
  }
}

TEST_F(DumpSignature, SingleRootChainErrors) {
  struct CASE {
    const char* what;
    void (*spoil)(CHAIN_WRITER&);
    const char* error;
  };
  // Each case starts from the valid two-entry chain built in the loop below, spoils words, and
  // expects the internal error that names the failing check.
  const CASE cases[] = {
      {"count 3", [](CHAIN_WRITER& w) { w.b.put(64, 3); }, "!is_single_root_family || entry == (entries - 1)"},
      {"count 1", [](CHAIN_WRITER& w) { w.b.put(64, 1); }, "int(entries) >= 2"},
      {"offset without count",
       [](CHAIN_WRITER& w) {
         // Chain 2 gets count 0 with a nonzero offset.
         w.b.put(72, 0);
         w.b.put(76, 400);
       },
       "entries == 0 && offset == 0"},
      {"count without offset", [](CHAIN_WRITER& w) { w.b.put(72, 2); }, "offset >= 0x60 && offset < (0x60+3744)"},
      {"offset in the CRC", [](CHAIN_WRITER& w) { w.b.put(68, 3840); }, "offset >= 0x60 && offset < (0x60+3744)"},
      {"root magic", [](CHAIN_WRITER& w) { w.b.put(96, 0x36733624); }, "get_dword(&data[offset]) == 0x89259036"},
      {"middle magic", [](CHAIN_WRITER& w) { w.b.put(248, 0x12345678); }, "get_dword(&data[offset]) == 0x92540917"},
      {"brainpool", [](CHAIN_WRITER& w) { w.b.put(140, BRAINPOOL); },
       "curve_magic_number == 0x21339360 || curve_magic_number == 0x54326648"},
      {"key magic", [](CHAIN_WRITER& w) { w.b.put(128, 0x40656643); }, "magic_number == 0x58700660"},
      {"root selection", [](CHAIN_WRITER& w) { w.b.put(124, 8); }, "get_dword(&data[offset + 4]) == 0"},
      {"x size", [](CHAIN_WRITER& w) { w.b.put(132, 32); },
       "current_curve_size == xsize && current_curve_size == ysize"},
      {"length", [](CHAIN_WRITER& w) { w.b.put(100, 150); }, "length > 0 && (length % 8) == 0 && length <= 3744"},
      {"length sum", [](CHAIN_WRITER& w) { w.b.put(100, 160); },
       "(0x18 + data_length + signature_length + sha_length) == length"},
      // Three lengths whose 32-bit sum wraps onto the entry length.
      {"wrapping sum",
       [](CHAIN_WRITER& w) {
         // 24 + 128 + 0x80000000 + 0x80000000 wraps in 32 bits to 152, the entry length already
         // written. The expected error shows the sum is still refused.
         w.b.put(104, 128);
         w.b.put(108, 0x80000000);
         w.b.put(112, 0x80000000);
       },
       "(0x18 + data_length + signature_length + sha_length) == length"},
      {"select", [](CHAIN_WRITER& w) { w.b.put(116, 6); },
       "root_hash_select_or_reserved >= 0 && root_hash_select_or_reserved <= 5"},
      {"reserved", [](CHAIN_WRITER& w) { w.b.put(268, 1); }, "root_hash_select_or_reserved == 0"},
      {"signature magic", [](CHAIN_WRITER& w) { w.b.put(272, 0); }, "get_dword(&data[offset]) == 0x74881520"},
      {"r size", [](CHAIN_WRITER& w) { w.b.put(276, 0); }, "rsize > 0 && ssize > 0"},
      {"r size 32", [](CHAIN_WRITER& w) { w.b.put(276, 32); },
       "(curve_size == rsize && curve_size == ssize) || !is_single_root_family"},
      {"hash magic", [](CHAIN_WRITER& w) { w.b.put(284, 1); },
       "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || signature_hash_magic == "
       "0x46652138"},
      // Entry 1 reaches past byte 3839.
      {"past the area",
       [](CHAIN_WRITER& w) {
         // The root entry moves to 3700 and its length word becomes 152, so it ends at 3852. That
         // is past the area that ends at 0x60 + 3744 = 3840, and the expected error comes from the
         // byte tracking.
         w.b.put(68, 3700);
         w.single_root(3700, P256, 32);
         w.b.put(3704, 152);
       },
       "tracking[k/8]"},
  };
  for (const CASE& c : cases) {
    CHAIN_WRITER w;
    w.b.put(64, 2);
    w.b.put(68, 96);
    w.block0(w.single_root(96, P384, 48), 48);
    c.spoil(w);
    expect_internal_error([&] { w.dump("tuskar"); }, c.error);
  }
}

// Chain 1's Block0 entry at 248 is 24 + 112 bytes long, so chain 1 covers bytes 96 to 383.
// Tracking works in 8-byte granules.
TEST_F(DumpSignature, OverlappingChains) {
  CHAIN_WRITER w;
  w.b.put(64, 2);
  w.b.put(68, 96);
  w.block0(w.single_root(96, P384, 48), 48);
  // Chain 2 starts in the last granule of chain 1's second entry.
  w.b.put(72, 2);
  // 376 lies in the granule 376 to 383, the last one chain 1 uses.
  w.b.put(76, 376);
  w.block0(w.single_root(376, P384, 48), 48);
  expect_internal_error([&] { w.dump("tuskar"); }, "tracking[k/8]");
  // One granule further the chains are apart.
  w.b = BLOCK_BYTES();
  w.b.put(64, 2);
  w.b.put(68, 96);
  w.block0(w.single_root(96, P384, 48), 48);
  w.b.put(72, 2);
  w.b.put(76, 384);
  w.block0(w.single_root(384, P384, 48), 48);
  auto lines = w.dump("tuskar");
  EXPECT_EQ(comment_of(lines[384 / 4]), "Entry #0 - Root Magic Number");
}

// Other families: the root entry lists keys and selects the root by its
// distance from the first key.
struct MULTI_ROOT {
  CHAIN_WRITER w;
  uint32_t middle = 0;
  MULTI_ROOT(uint32_t selection, uint32_t later_curve) {
    w.single = false;
    // This family has one offset word per chain, with no count word.
    w.b.put(64, 96);
    // Root entry: a 32-byte key, then a 48-byte key (distance 24 + 64 = 88).
    const uint32_t data_length = 8 + (24 + 64) + (24 + 96);
    // The data length is 8 + 88 + 120 = 216, so the public-key entry starts at 96 + 24 + 216 =
    // 336.
    middle = w.header(96, 0x36733624, data_length, 0);
    // The selection is a distance from the first key at 128. A distance of 88 reaches the second
    // key at 216.
    w.b.put(124, selection);
    uint32_t k = w.key(128, P256, 32, true);
    w.key(k, P384, 48, true);
    // Public-key entry: one key of the later curve, then the Block0 entry.
    const uint32_t size = later_curve == P256 ? 32 : 48;
    uint32_t block0 = w.header(middle, 0x92540917, 24 + 2 * size, 0);
    // With sizes false both size words are zero, and the dump names word + 28 "Reserved".
    w.key(middle + 24, later_curve, size, false);
    w.block0(block0, 48);
  }
};

TEST_F(DumpSignature, MultiRootChainSelectsItsRoot) {
  // The selected root key at 216 is P384, like the later key, so the chain has one curve.
  MULTI_ROOT chain(88, P384);
  auto lines = chain.w.dump("wiralunde");
  EXPECT_EQ(comment_of(lines[96 / 4]), "Entry #0 - Root Magic Number");
  EXPECT_EQ(comment_of(lines[128 / 4]), "Public key Magic number");
  // The words that the single-root layout names as sizes get other names in this family.
  EXPECT_EQ(comment_of(lines[132 / 4]), "Fuse Enablement");
  EXPECT_EQ(comment_of(lines[136 / 4]), "Contribution");
  // The second key's magic is neither checked nor named.
  EXPECT_EQ(comment_of(lines[216 / 4]), "");
  // 216 + 12 is the second key's curve word.
  EXPECT_EQ(comment_of(lines[228 / 4]), "Curve Magic number - secp384r1");
  EXPECT_EQ(comment_of(lines[chain.middle / 4]), "Entry #1 - Public Key Magic Number");
  EXPECT_EQ(comment_of(lines[(chain.middle + 28) / 4]), "Reserved");

  MULTI_ROOT mixed(88, BRAINPOOL);
  expect_internal_error(
      [&] { mixed.w.dump("wiralunde"); },
      "Mix of curve type, previous detected curve is 0x54326648, current detected curve is 0x38183011");
  // 128 + 40 = 168 lies inside the first key's X, so no key is selected.
  MULTI_ROOT unselected(40, P384);
  expect_internal_error([&] { unselected.w.dump("wiralunde"); }, "chain_curve_magic_number");
  // The single-root family reads the same chain table differently.
  MULTI_ROOT as_single(88, P384);
  expect_internal_error([&] { as_single.w.dump("tuskar"); }, "offset >= 0x60 && offset < (0x60+3744)");
}

}  // namespace
