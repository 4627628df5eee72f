// Field comments of every action kind in an action block, the refusals of
// malformed fields, and counts crafted to reach past the action or block.
#include <initializer_list>

#include "action_codes.h"
#include "dump_test_support.h"
#include "kestro_tables.h"
#include "zav_common_security.h"

namespace {
using dump_test::BLOCK_BYTES;

// Content word 2 of every UPGRADE action here; any other value fails the magic check, as in
// "upgrade magic".
constexpr uint32_t MAGIC = 0x6DABF6E8;
// Error text raised when a field value has no name in its enum map, as for IPC source 9 or pin
// role 5.
const char ENUM_MISS[] = "(m != (* map).second.end() && !string.empty()) || allow_unknown";

typedef std::vector<uint32_t> WORDS;

// An action: code, size in bytes, content.
WORDS act(uint32_t code, const WORDS& content) {
  // The size counts the code and size words too: act(MULTICAST, {0, 0}) gives {MULTICAST, 16, 0,
  // 0}.
  WORDS w{code, static_cast<uint32_t>((content.size() + 2) * 4)};
  w.insert(w.end(), content.begin(), content.end());
  return w;
}
// Joined actions sit back to back, so each code word follows the previous action's last content
// word.
WORDS join(std::initializer_list<WORDS> parts) {
  WORDS all;
  for (const WORDS& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
WORDS fill(size_t n, uint32_t value = 0) { return WORDS(n, value); }
// A text, zero-padded to `words` words.
WORDS text_words(const std::string& text, size_t words) {
  // Zeroed bytes pad a short text, and callers keep the text within words * 4 bytes.
  std::vector<uint8_t> bytes(words * 4, 0);
  std::copy(text.begin(), text.end(), bytes.begin());
  WORDS w(words);
  for (size_t i = 0; i < words; ++i) w[i] = get_dword(bytes.data() + 4 * i);
  return w;
}
// A node word: x in bits 20-25, y in bits 26-31; the low bits are noise.
uint32_t node(uint32_t x, uint32_t y) { return (x << 20) | (y << 26) | 0xABC; }

// Used as the node-name callback: with NODE_CONTEXT it turns coordinates 3 and 4 into "node(3,4)",
// which the decoder shows in braces.
std::string name_node(uint16_t x, uint16_t y, void* context) {
  return stl_sprintf("%s(%u,%u)", static_cast<const char*>(context), x, y);
}
char NODE_CONTEXT[] = "node";

using dump_test::firmware_digest;

// An expected comment: block byte index and text.
struct NOTE {
  uint32_t byte;
  std::string text;
};
// Notes address bytes of the whole block, so content word k of an action at word 0 is block word k
// + 2. The extra argument picks a byte inside the word for sub-field comments: at(2, "BitSize", 2)
// is byte 10.
NOTE at(uint32_t word, const std::string& text, uint32_t extra = 0) { return NOTE{4 * word + extra, text}; }

struct CASE {
  std::string what;
  WORDS words;
  std::vector<NOTE> notes;  // every non-empty comment of the block
  // Digest length in words passed to the decoder. FIXED digests and UPGRADE firmware digests take
  // this many words: 12 shows as SHA-384 and 8 as SHA-256 in the firmware cases.
  uint32_t hash_length = 12;
  // When set, name_node and NODE_CONTEXT are passed, so node coordinates appear as names.
  bool callback = false;
};

// walk lays the words into a block and runs the decoder. check compares the comment of every byte,
// and error_of keeps only the error.
class DumpActionFields : public KestroTest {
 protected:
  // Walks `words` laid out from word 0; the comments, or the error text.
  std::vector<std::string> walk(const WORDS& words, uint32_t hash_length, bool callback, std::string& error) {
    BLOCK_BYTES b;
    // A 4096-byte block holds 1024 words; longer input fails this expectation, and the loop drops
    // the rest.
    EXPECT_LE(words.size(), 1024u);
    for (size_t i = 0; i < words.size() && i < 1024; ++i) b.put(static_cast<uint32_t>(4 * i), words[i]);
    std::vector<std::string> out;
    // error_text yields "<no error>" when the lambda returns normally and otherwise the thrown
    // error's text, so out stays empty on failure.
    error = error_text([&] {
      std::string* comments = KESTRO_COMMON::get_action_debug_bitstream(
          b.data(), hash_length, callback ? name_node : nullptr, callback ? NODE_CONTEXT : nullptr, false);
      // The decoder returns one comment string per block byte.
      out.assign(comments, comments + _4K_SIZE_);
      KESTRO_RELEASE_ARRAY(comments);
    });
    return out;
  }
  void check(const CASE& c) {
    std::string error;
    auto comments = walk(c.words, c.hash_length, c.callback, error);
    ASSERT_EQ(error, "<no error>") << c.what;
    std::vector<std::string> expected(_4K_SIZE_);
    // Bytes without a note expect an empty string, so any extra comment from the decoder fails the
    // case.
    for (const NOTE& n : c.notes) expected[n.byte] = n.text;
    for (uint32_t i = 0; i < _4K_SIZE_; ++i) EXPECT_EQ(comments[i], expected[i]) << c.what << ", byte " << i;
  }
  std::string error_of(const WORDS& words, uint32_t hash_length = 12) {
    std::string error;
    walk(words, hash_length, false, error);
    return error;
  }
};

// CNOC message words 0 to 4: directions, sync, IPC header (source LSM, info
// 5, unicast, node (3, 4)), address format (WR, tlen 7, register 2), address.
WORDS cnoc_head(uint32_t directions) {
  // The coordinates use the same bit positions as node(): x at bit 20 and y at bit 26.
  return {directions, 0, 1 | (5 << 4) | (0 << 16) | (3 << 20) | (4 << 26), 3 | (7 << 5) | (2 << 16), 0x1000};
}

// Block word 1 is the size word and carries no comment.
std::vector<NOTE> cnoc_notes(const std::string& directions, const std::string& header) {
  return {at(0, "CNOC_SEND_ACTION"),
          at(2, directions),
          at(3, "Sync after"),
          at(4, header),
          at(5, "--> addr reg:2, tlen: 7, operation:WR"),
          at(6, "--> addr")};
}
// Takes notes by value, so the base list passed in is left unchanged.
std::vector<NOTE> plus(std::vector<NOTE> notes, std::initializer_list<NOTE> more) {
  notes.insert(notes.end(), more.begin(), more.end());
  return notes;
}

std::vector<CASE> cnoc_cases() {
  const std::string header = "--> cnoc_x: 3, cnoc_y: 4, msg:UNICAST, info:5, source:LSM";
  const std::string all_ways = "--> Test East, Test West, East, West (IOSSM Branch: 0)";
  std::vector<CASE> cases;
  // As the direction cases show, bits 0 to 3 stand for West, East, Test West and Test East; 15
  // sets all four, with branch 0.
  cases.push_back({"CNOC message, all directions", act(CNOC_SEND, cnoc_head(15)), cnoc_notes(all_ways, header)});
  cases.push_back({"CNOC message, named node", act(CNOC_SEND, cnoc_head(15)),
                   cnoc_notes(all_ways, "--> { node(3,4) }, msg:UNICAST, info:5, source:LSM")});
  cases.back().callback = true;
  // Bit 24 sets the IOSSM branch, shown as 1, while bits 0 and 1 give East and West.
  WORDS packet = cnoc_head(0x01000003);
  // The extra packet word puts 1 at bit 12 and 8 in the low bits, shown as an LSM
  // CRAM_WRITE_REQUEST target.
  packet.push_back((1 << 12) | 8);
  cases.push_back(
      {"CNOC message with a packet", act(CNOC_SEND, packet),
       plus(cnoc_notes("--> East, West (IOSSM Branch: 1)", header), {at(7, "--> Target: LSM (CRAM_WRITE_REQUEST)")})});
  packet = cnoc_head(4);
  // Target 15 has no name and is printed with its decimal and hex value rather than refused.
  packet.push_back(0xF000);
  cases.push_back({"CNOC message to an unknown target", act(CNOC_SEND, packet),
                   plus(cnoc_notes("--> Test West (IOSSM Branch: 0)", header),
                        {at(7, "--> Target: UNKNOWN_TARGET { 15 or 0xF }")})});
  packet = cnoc_head(1);
  // Word 8 packs start row 5, start frame 9 at bit 8 and 300 frames at bit 16, and word 9 picks
  // the bitline. These three words bring the content to 8, the only size a partial reconfiguration
  // request accepts.
  packet.insert(packet.end(), {(1 << 12) | 19, 5 | (9 << 8) | (300u << 16), 6});
  cases.push_back(
      {"partial reconfiguration request", act(CNOC_SEND, packet),
       plus(cnoc_notes("--> West (IOSSM Branch: 0)", header),
            {at(7, "--> Target: LSM (CRAM_PARTIAL_RECONFIG_REQUEST)"),
             at(8, "----> Start row: 5, Start frame: 9, Number of frame: 300"), at(9, "----> Bitline: LUT2_XOR")})});

  // Two zero count words give a content of 2, which is allowed only for MULTICAST and
  // MCAST_FILTER; the empty node list gets no comments.
  cases.push_back({"empty multicast", act(MULTICAST, {0, 0}), {at(0, "MULTICAST_ACTION")}});
  // Word 0 holds the counts 1 and 0 in its halves and word 1 holds 0 and 2, so one West node and
  // two Test East nodes follow. The content size of 5 equals 1 + 0 + 0 + 2 + 2. The noise bits of
  // each node word are not shown.
  cases.push_back({"sector list 1, 0, 0, 2",
                   act(SECTOR_LIST, {1, 2u << 16, node(1, 2), node(3, 4), node(5, 6)}),
                   {at(0, "SECTOR_LIST_ACTION"), at(4, "--> West, cnoc_x: 1, cnoc_y: 2"),
                    at(5, "--> Test East, cnoc_x: 3, cnoc_y: 4"), at(6, "--> Test East, cnoc_x: 5, cnoc_y: 6")}});
  // The counts 0, 1, 1 and 0 give one East node and one Test West node; 63 is the largest
  // coordinate the 6-bit fields hold.
  cases.push_back(
      {"filter with named nodes",
       act(MCAST_FILTER, {1u << 16, 1, node(5, 6), node(63, 63)}),
       {at(0, "MCAST_FILTER_ACTION"), at(4, "--> East { node(5,6) }"), at(5, "--> Test West { node(63,63) }")}});
  cases.back().callback = true;
  // Size 24: an 8-byte payload, and the action ends after content word 3.
  cases.push_back({"ESRAM data",
                   join({act(CONFIG_DXR_ESRAM, {0x00120034, node(7, 1), 0xD1, 0xD2}), act(CNOC_DELAY, {1})}),
                   {at(0, "CONFIG_DXR_ESRAM_ACTION"), at(2, "Reserved"), at(2, "BitSize", 2),
                    at(3, "--> cnoc_x: 7, cnoc_y: 1"), at(4, "Data (8 Bytes)"), at(6, "CNOC_DELAY_ACTION")}});
  return cases;
}

std::vector<CASE> group_cases() {
  std::vector<CASE> cases;
  // Smallest group: no threads or templates, 33 blocks in two routing words;
  // flag bits 6-10 and 12-23 are not shown.
  cases.push_back({"smallest sector group",
                   act(SECTOR_GROUP, {33, 0x01FFF7C1, 1, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 1}),
                   {at(0, "SECTOR_GROUP_ACTION"), at(2, "--> number of block"),
                    at(3,
                       "--> flags (Dont flush DC0/1 FIFO: 1, 4CNOC mode: 0, 1CNOC mode: 0, Morvex GZIP mode: 0, 2D "
                       "mode: 0, 2D PR mode: 0, S4 mask mode: 0, IOSSM branch: 1)"),
                    at(4, "--> type (CRAM)"), at(5, "--> AES key select"), at(6, "--> DC0 Decompression Thread Count"),
                    at(7, "--> DC0 Templates Count (User: 0, Test: 0), ERAM interleave mode: 0"),
                    at(8, "--> DC0 2D Row Info"), at(9, "--> DC1 Decompression Thread Count"),
                    at(10, "--> DC1 Templates Count (User: 0, Test: 0), ERAM interleave mode: 0"),
                    at(11, "--> DC1 2D Row Info"), at(12, "--> Data routing that used up 2 DWORD(s) or 8 Bytes")}});

  // DC0 with one setup, a user and a test template and an IV; DC1 empty, so
  // without an IV although a key is selected.
  WORDS content = {1, 0x0000083E, 6, 1, 1, 1 | (1 << 8) | (1 << 16), 0};
  // One thread takes a 17-word setup, from framesizes at block word 9 to the eight secn_reg words
  // at 18 to 25.
  WORDS setup = fill(17, 0x5A5A5A5A);
  content.insert(content.end(), setup.begin(), setup.end());
  WORDS user = fill(6), test = fill(6);
  // 0x100 in the first word marks a template as TEST and a zero first word as USER; the decoder
  // checks each template against the kind it expects.
  test[0] = 0x100;
  content.insert(content.end(), user.begin(), user.end());
  content.insert(content.end(), test.begin(), test.end());
  WORDS iv = fill(4, 0x11111111);
  // DC0 is not empty and a key is selected, so a 4-word IV follows its templates.
  content.insert(content.end(), iv.begin(), iv.end());
  // DC1 thread count, template counts and 2D row info, all zero, then one routing word for the
  // single block.
  content.insert(content.end(), {0, 0, 0, 1});
  std::vector<NOTE> notes = {
      at(0, "SECTOR_GROUP_ACTION"),
      at(2, "--> number of block"),
      at(3,
         "--> flags (Dont flush DC0/1 FIFO: 0, 4CNOC mode: 1, 1CNOC mode: 1, Morvex GZIP mode: 1, 2D mode: 1, 2D PR "
         "mode: 1, S4 mask mode: 1, IOSSM branch: 0)"),
      at(4, "--> type (Unknown)"),
      at(5, "--> AES key select"),
      at(6, "--> DC0 Decompression Thread Count"),
      at(7, "--> DC0 Templates Count (User: 1, Test: 1), ERAM interleave mode: 1"),
      at(8, "--> DC0 2D Row Info"),
      at(9, "--> DC0 Decompression + S4 Setup #0 ----> framesizes"),
      at(10, "----> 2d_params "),
      at(11, "----> 2d_offsets2blocks"),
      at(12, "----> 2d_offsets2blocks"),
      at(13, "----> 2d_num_erams_row"),
      at(14, "----> 2d_offsets2eram"),
      at(15, "----> pr_start_end"),
      at(17, "----> s4_sector_row"),
      at(17, "s4_start_row", 1),
      at(17, "s4_flags", 2),
      at(26, "--> DC0 Templates Setup #0"),
      at(32, "--> DC0 (TEST) Templates Setup #0"),
      at(38, "--> AES IV"),
      at(42, "--> DC1 Decompression Thread Count"),
      at(43, "--> DC1 Templates Count (User: 0, Test: 0), ERAM interleave mode: 0"),
      at(44, "--> DC1 2D Row Info"),
      at(45, "--> Data routing that used up 1 DWORD(s) or 4 Bytes"),
  };
  for (uint32_t r = 0; r < 8; ++r) notes.push_back(at(18 + r, stl_sprintf("--> <cnoc>secn_reg%u", r)));
  cases.push_back({"sector group with setups and templates", act(SECTOR_GROUP, content), notes});
  return cases;
}

std::vector<CASE> setup_cases() {
  std::vector<CASE> cases;
  // Side 1 shows as EAST. Each address word puts the odd-numbered IP in its low half, and six
  // content words add two 2D predict settings.
  cases.push_back({"libraries with predictions",
                   act(SETUP_LIBRARIES, {1, 16 | (32u << 16), 0xABCD | (0x12u << 16), 4, 7, 8}),
                   {at(0, "SETUP_LIBRARIES_ACTION"), at(2, "--> EAST"), at(3, "--> ip1 addr: 0x0010, ip0 addr: 0x0020"),
                    at(4, "--> ip3 addr: 0xABCD, ip2 addr: 0x0012"), at(5, "--> ip4 addr"),
                    at(6, "--> 2D Predict Setting 0"), at(7, "--> 2D Predict Setting 1")}});
  // Four content words are the form without predict settings; side 0 shows as WEST.
  cases.push_back({"libraries without predictions",
                   act(SETUP_LIBRARIES, {0, 0, 0, 0}),
                   {at(0, "SETUP_LIBRARIES_ACTION"), at(2, "--> WEST"), at(3, "--> ip1 addr: 0x0000, ip0 addr: 0x0000"),
                    at(4, "--> ip3 addr: 0x0000, ip2 addr: 0x0000"), at(5, "--> ip4 addr")}});
  // The words are the table block count, side, table kind and key select. Key 0 leaves the content
  // at 4 words, while a non-zero key select adds a 4-word IV for a content of 8.
  cases.push_back({"decompression table without IV",
                   act(SETUP_DECOMP, {3, 0, 8, 0}),
                   {at(0, "SETUP_DECOMP_ACTION"), at(2, "--> 3 blocks data"), at(3, "--> WEST"),
                    at(4, "--> Table: 2D Sector info"), at(5, "--> AES key select")}});
  cases.push_back({"decompression table with IV",
                   act(SETUP_DECOMP, {1, 1, 2, 5, 9, 9, 9, 9}),
                   {at(0, "SETUP_DECOMP_ACTION"), at(2, "--> 1 blocks data"), at(3, "--> EAST"),
                    at(4, "--> Table: GZIP codebook"), at(5, "--> AES key select"), at(6, "--> AES IV")}});
  cases.push_back({"IP library table",
                   act(SETUP_DECOMP, {2, 1, 4, 0}),
                   {at(0, "SETUP_DECOMP_ACTION"), at(2, "--> 2 blocks data"), at(3, "--> EAST"),
                    at(4, "--> Table: 2D IP lib"), at(5, "--> AES key select")}});

  // A 12-word S4 setup is read as eight masks and four IP lengths; the 34-word form below has its
  // own layout.
  std::vector<NOTE> short_s4 = {at(0, "SETUP_S4_ACTION")};
  for (uint32_t i = 0; i < 12; ++i)
    short_s4.push_back(at(2 + i, i < 8 ? stl_sprintf("--> s4mask%u", i) : stl_sprintf("--> iplength%u", i - 8)));
  cases.push_back({"S4 masks, 12 words", act(SETUP_S4, fill(12, 1)), short_s4});
  std::vector<NOTE> long_s4 = {at(0, "SETUP_S4_ACTION"), at(2, "--> CORE IP Length"), at(3, "--> CORE IP Start")};
  for (uint32_t i = 0; i < 32; ++i) {
    long_s4.push_back(at(4 + i, i < 16 ? stl_sprintf("--> IP%u EVEN S4 Mask and Length", i)
                                       : stl_sprintf("--> IP%u ODD S4 Mask and Length", i - 16)));
  }
  cases.push_back({"S4 masks, 34 words", act(SETUP_S4, fill(34, 1)), long_s4});
  return cases;
}

std::vector<NOTE> fixed_notes(const std::string& version) {
  return {at(0, "FIXED_ACTION"), at(2, "--> firmware ID"), at(3, "--> count"), at(4, "--> flags"), at(5, version)};
}

std::vector<CASE> firmware_cases() {
  std::vector<CASE> cases;
  // Firmware ID 0x11, digest count 2, flags 0, and the version word 0x01020000 shown as 1.2.
  WORDS fixed = {0x11, 2, 0, 0x01020000};
  WORDS hashes = fill(24, 0xEE);
  fixed.insert(fixed.end(), hashes.begin(), hashes.end());
  // Count 2 of 12 words: content 28, digests on content words 4 and 16.
  cases.push_back({"firmware with two digests", act(FIXED, fixed),
                   plus(fixed_notes("--> firmware version (1.2)"), {at(6, "--> hash data"), at(18, "--> hash data")})});
  cases.push_back(
      {"firmware version with update", act(FIXED, {1, 0, 0, 0x01020300}), fixed_notes("--> firmware version (1.2.3)")});
  cases.push_back(
      {"firmware version unknown", act(FIXED, {1, 0, 0, 0x00FF0300}), fixed_notes("--> firmware version (Unknown)")});
  cases.push_back({"keys",
                   act(KEYS, {0, 2, 1, 2, 3, 4}),
                   {at(0, "KEYS_ACTION"), at(2, "Key padding"), at(3, "Key count"), at(4, "AES IV")}});
  cases.push_back({"key challenge",
                   act(KEY_CHALLENGE, {0, 64, 1, 2, 3, 4}),
                   {at(0, "KEY_CHALLENGE_ACTION"), at(3, "Size of challenge after decryption"), at(4, "AES IV")}});

  // One CMF and one versioned firmware with an 8-word digest from an even
  // word: 29 words, so one pad word follows.
  WORDS upgrade = {3, 0x100, MAGIC, 1 | (1 << 8)};
  // A CMF entry is two version words and a 12-word SHA-384 digest. This firmware has two ID words,
  // one version word and an 8-word digest, since the case passes hash length 8.
  WORDS cmf = fill(14, 0xC0), firmware = fill(11, 0xF0);
  // Bit 16 of the flags is set, so a version word follows the two ID words.
  firmware[0] = 0x00010005;
  upgrade.insert(upgrade.end(), cmf.begin(), cmf.end());
  upgrade.insert(upgrade.end(), firmware.begin(), firmware.end());
  upgrade.push_back(0);
  cases.push_back(
      {"upgrade with a versioned firmware",
       act(UPGRADE, upgrade),
       {at(0, "UPGRADE_ACTION"), at(2, "--> Number of data blocks"), at(3, "--> Length of data to be signed"),
        at(4, "--> Magic number"), at(5, "--> #1 CMF, #1 Firmware"), at(6, "--> CMF0 version"),
        at(8, "--> CMF0 SHA_384"), at(20, "--> Firmware0 ID, Flags[31:16]"),
        at(22, "--> Firmware0 version because Flags[16] is set"), at(23, "--> Firmware0 SHA_256")},
       8});
  // From an odd word, with a firmware without version: 4 + 14 + 2 + 12 words
  // and a pad word.
  upgrade = {0, 0, MAGIC, 1 | (1 << 8)};
  firmware = fill(14, 0xF1);
  // With bit 16 clear there is no version word, and the default hash length of 12 gives a SHA-384
  // digest.
  firmware[0] = 0x00020005;
  upgrade.insert(upgrade.end(), cmf.begin(), cmf.end());
  upgrade.insert(upgrade.end(), firmware.begin(), firmware.end());
  upgrade.push_back(0);
  // CNOC_DELAY takes three words, so UPGRADE starts at word 3 and all of its notes shift by three.
  cases.push_back({"upgrade from an odd word",
                   join({act(CNOC_DELAY, {1}), act(UPGRADE, upgrade)}),
                   {at(0, "CNOC_DELAY_ACTION"), at(3, "UPGRADE_ACTION"), at(5, "--> Number of data blocks"),
                    at(6, "--> Length of data to be signed"), at(7, "--> Magic number"),
                    at(8, "--> #1 CMF, #1 Firmware"), at(9, "--> CMF0 version"), at(11, "--> CMF0 SHA_384"),
                    at(23, "--> Firmware0 ID, Flags[31:16]"), at(25, "--> Firmware0 SHA_384")}});

  // The fourth content word selects the AES key; a non-zero value adds a 4-word IV before the
  // address and length pairs.
  std::vector<NOTE> hps = {at(0, "HPS_DOWNLOAD_ACTION"), at(2, "--> Compressed block number"), at(3, "--> Flags"),
                           at(4, "--> Address range number"), at(5, "--> AES key select")};
  cases.push_back(
      {"download without IV", act(HPS_DOWNLOAD, {7, 1, 2, 0, 0x100, 4, 0x200, 8}),
       plus(hps, {at(6, "--> Addr 0"), at(7, "--> Length 0"), at(8, "--> Addr 1"), at(9, "--> Length 1")})});
  cases.push_back({"download with IV", act(HPS_DOWNLOAD, {7, 1, 2, 3, 1, 2, 3, 4, 0x100, 4, 0x200, 8}),
                   plus(hps, {at(6, "--> AES IV"), at(10, "--> Addr 0"), at(11, "--> Length 0"), at(12, "--> Addr 1"),
                              at(13, "--> Length 1")})});

  cases.push_back(
      {"fuse filter", act(FUSE_FILTER, {1, 2}), {at(0, "FUSE_FILTER_ACTION"), at(2, "--> type"), at(3, "--> value")}});
  // Word 0 packs 3 actions in its low half and 4 data in its high half; the condition gets one
  // comment however many words it has.
  cases.push_back({"condition of one word",
                   act(IF, {3 | (4u << 16), 0xAB}),
                   {at(0, "IF_ACTION"), at(2, "--> Skip 3 Actions and 4 Data"), at(3, "--> Condition")}});
  cases.push_back({"condition of three words",
                   act(IF, {0, 1, 2, 3}),
                   {at(0, "IF_ACTION"), at(2, "--> Skip 0 Actions and 0 Data"), at(3, "--> Condition")}});
  cases.push_back(
      {"JTAG test",
       act(TEST_JTAG, {1, 2, 3}),
       {at(0, "TEST_JTAG_ACTION"), at(2, "--> Command"), at(3, "--> Argument #0"), at(4, "--> Argument #1")}});
  // 128 in the low half names the pin CONF_DONE, and 1 in the high half gives its state ASSERT.
  cases.push_back({"pin",
                   act(CONFIG_PIN, {128 | (1u << 16)}),
                   {at(0, "CONFIG_PIN_ACTION"), at(2, "--> pin:CONF_DONE, state:ASSERT")}});
  return cases;
}

std::vector<CASE> comment_cases() {
  std::vector<CASE> cases;
  // Adds a COMMENT action whose content is the text padded to the given word count. shown is the
  // expected comment on block word 2, and no note is added when it is empty.
  auto one = [&](const std::string& what, const std::string& text, size_t words, const std::string& shown) {
    std::vector<NOTE> notes = {at(0, "COMMENT_ACTION")};
    if (!shown.empty()) notes.push_back(at(2, shown));
    cases.push_back({what, act(COMMENT, text_words(text, words)), notes});
  };
  one("plain text", "hello", 2, "hello");
  // A name hash equal to firmware_digest(1) gets the matching file name appended; the 73
  // characters fit in 19 words.
  const std::string known = "NameHash:" + firmware_digest(1);
  one("known name hash", known, 19, known + " [Filename: tuskar synthetic cmf 1.1]");
  const std::string unknown = "NameHash:" + std::string(64, 'A');
  one("unknown name hash", unknown, 19, unknown + " [Filename: Unknown Firmware]");
  // Cutting to 72 characters leaves 63 digits, so the text is shown as it stands, without a file
  // name.
  const std::string short_hash = known.substr(0, 72);
  one("name hash of 63 digits", short_hash, 19, short_hash);
  // A decodable encoded name is shown as a file name, while text that does not decode is shown
  // raw.
  one("encoded name", "EncodedName:" + ZAV_COMMON_SECURITY::encode_string_data_string("fw_a.bin"), 16,
      "File name: fw_a.bin");
  one("encoded name that does not decode", "EncodedName:XYZ", 4, "EncodedName:XYZ");
  one("no content", "", 0, "");
  // The encryption data information block fills the block and keeps only its
  // name; the same text in a shorter comment is shown.
  const std::string marker = KESTRO_ENCRYPTION_DATA_INFO_NAME;
  // 1022 content words plus the code and size words fill all 1024 words of the block.
  one("data information block", marker + "rest", 1022, "");
  one("marker text in a short comment", marker, 17, marker);
  // A comment without content on the last two words: its first content word
  // would be one past the block.
  cases.push_back({"no content at the block end",
                   join({act(12, fill(1020)), act(COMMENT, {})}),
                   {at(0, "UNKNOWN_ACTION { 12 or 0xC }"), at(1022, "COMMENT_ACTION")}});
  return cases;
}

TEST_F(DumpActionFields, CommentsOfEveryActionKind) {
  // A failed ASSERT inside check returns from check only, so later cases still run.
  for (auto cases : {cnoc_cases(), group_cases(), setup_cases(), firmware_cases(), comment_cases()}) {
    for (const CASE& c : cases) check(c);
  }
}

TEST_F(DumpActionFields, PrintedBlockJoinsTheBytesOfAWord) {
  BLOCK_BYTES b;
  // ESRAM with one data word (size 20), then MULTICAST from word 5, with one West node at word 9.
  const WORDS words = join({act(CONFIG_DXR_ESRAM, {0, node(7, 1), 0xD1}), act(MULTICAST, {1, 0, node(2, 3)})});
  for (size_t i = 0; i < words.size(); ++i) b.put(static_cast<uint32_t>(4 * i), words[i]);
  unsigned long counter = 0;
  // debug_bitstream prints one line per word: the word in hex, then its comments, joined with " +
  // " when several bytes of the word have one.
  auto lines = dump_test::dump_lines([&](FILE* out) {
    KESTRO_BITSTREAM_FORMAT::debug_bitstream(out, b.block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK), counter, 48,
                                             "tuskar", name_node, NODE_CONTEXT);
  });
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[2], "00000000 // Reserved + BitSize");
  // node(7, 1) sets 7 << 20 and 1 << 26 over the 0xABC noise, giving 0x04700ABC.
  EXPECT_EQ(lines[3], "04700ABC // --> cnoc_x: 7, cnoc_y: 1");
  EXPECT_EQ(lines[4], "000000D1 // Data (4 Bytes)");
  EXPECT_EQ(lines[9], "0C200ABC // --> West { node(2,3) }");
}

struct ERROR_CASE {
  std::string what;
  WORDS words;
  std::string error;
  uint32_t hash_length = 12;
};

TEST_F(DumpActionFields, MalformedFieldsAreRefused) {
  const std::string list_size =
      "(content_size == 2 && (action_string == \"MCAST_FILTER_ACTION\" || action_string == \"MULTICAST_ACTION\")) || "
      "(content_size > 2)";
  // Seven content words, one short of the 8 a partial reconfiguration request needs.
  WORDS pr = cnoc_head(1);
  pr.insert(pr.end(), {(1 << 12) | 19, 0});
  WORDS bad_source = cnoc_head(1);
  // Setting word 2 to 9 puts source value 9 in the low bits, and that value has no name.
  bad_source[2] = 9;
  // One block and DC0 with no threads announce one USER template, but the template that follows is
  // marked TEST.
  WORDS user_as_test = {1, 0, 0, 0, 0, 1, 0};
  WORDS test_template = fill(6);
  test_template[0] = 0x100;
  user_as_test.insert(user_as_test.end(), test_template.begin(), test_template.end());
  user_as_test.insert(user_as_test.end(), {0, 0, 0, 1});
  // DC0 is empty and DC1 announces one TEST template in bits 8-15, but a USER template follows.
  WORDS test_as_user = {1, 0, 0, 0, 0, 0, 0, 0, 1 << 8, 0};
  WORDS user_template = fill(6);
  test_as_user.insert(test_as_user.end(), user_template.begin(), user_template.end());
  test_as_user.push_back(1);

  // Direction 16 and 1 << 24 alone both leave bits 0-23 outside 1 to 15. Node counts of 65535 sum
  // with 2 to 262142, far from a content size of 5.
  const std::vector<ERROR_CASE> cases = {
      {"short CNOC message", act(CNOC_SEND, fill(4, 1)), "content_size >= 5"},
      {"direction 16", act(CNOC_SEND, cnoc_head(16)), "(temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16"},
      {"IOSSM branch alone", act(CNOC_SEND, cnoc_head(1 << 24)), "(temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16"},
      {"short partial reconfiguration", act(CNOC_SEND, pr), "content_size == 8"},
      {"IPC source 9", act(CNOC_SEND, bad_source), ENUM_MISS},
      {"empty sector list", act(SECTOR_LIST, {0, 0}), list_size},
      {"short multicast", act(MULTICAST, {0}), list_size},
      {"node count too small", act(SECTOR_LIST, {1, 2u << 16, 0, 0, 0, 0}),
       "(count[0] + count[1] + count[2] + count[3] + 2) == content_size"},
      {"node counts of 65535", act(MCAST_FILTER, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0}),
       "(count[0] + count[1] + count[2] + count[3] + 2) == content_size"},
      {"short ESRAM data", act(CONFIG_DXR_ESRAM, {0, 0}), "content_size > 2"},
      {"short sector group", act(SECTOR_GROUP, fill(4, 1)), "content_size > 4 && index < block_size"},
      {"group of no blocks", act(SECTOR_GROUP, fill(11)), "blocks > 0"},
      {"test template as user", act(SECTOR_GROUP, user_as_test),
       "Expect to have DC0 USER Templates Setup, but found TEST Templates Setup"},
      {"user template as test", act(SECTOR_GROUP, test_as_user),
       "Expect to have DC1 TEST Templates Setup, but found USER Templates Setup"},
      {"libraries of 5 words", act(SETUP_LIBRARIES, fill(5)), "content_size == 4 || content_size == 6"},
      {"side 2", act(SETUP_LIBRARIES, {2, 0, 0, 0}), "temp == 0 || temp == 1"},
      {"decompression of 5 words", act(SETUP_DECOMP, {1, 0, 2, 0, 0}), "content_size == 4 || content_size == 8"},
      {"no table blocks", act(SETUP_DECOMP, {0, 0, 2, 0}), "temp > 0"},
      {"table kind 6", act(SETUP_DECOMP, {1, 0, 6, 0}), "temp == 2 || temp == 4 || temp == 8"},
      {"key without IV", act(SETUP_DECOMP, {1, 0, 2, 1}), "content_size == 8"},
      {"IV without key", act(SETUP_DECOMP, {1, 0, 2, 0, 0, 0, 0, 0}), "content_size == 4"},
      {"S4 of 13 words", act(SETUP_S4, fill(13)), "content_size == 12 || content_size == 34"},
      {"short firmware", act(FIXED, fill(3)), "content_size >= 4"},
      {"firmware digest short of its size", act(FIXED, join({{1, 1, 0, 0}, fill(13)})),
       "get_action_debug_bitstream(FIXED_ACTION) - Expect end index 18 but found 17"},
      {"keys of 5 words", act(KEYS, fill(5)), "content_size == 6"},
      {"challenge of 7 words", act(KEY_CHALLENGE, fill(7)), "content_size == 6"},
      {"challenge with a reserved word", act(KEY_CHALLENGE, {1, 0, 0, 0, 0, 0}), "get_dword(data + byte_index) == 0"},
      {"short upgrade", act(UPGRADE, {0, 0}), "content_size >= 3"},
      {"upgrade magic", act(UPGRADE, {0, 0, MAGIC + 1, 0}), "get_dword(data + byte_index) == 0x6DABF6E8"},
      {"short download", act(HPS_DOWNLOAD, fill(5)), "content_size >= 6"},
      {"comment past the block", WORDS{COMMENT, 8192}, "(index + content_size) <= block_size"},
      {"fuse filter of 3 words", act(FUSE_FILTER, fill(3)), "content_size == 2"},
      {"condition without a word", act(IF, {0}), "content_size >= 2"},
      {"JTAG test without command", act(TEST_JTAG, {}), "content_size >= 1"},
      {"pin of 2 words", act(CONFIG_PIN, {0, 0}), "content_size == 1"},
      {"pin role 5", act(CONFIG_PIN, {5}), ENUM_MISS},
      {"pin state 2", act(CONFIG_PIN, {2u << 16}), ENUM_MISS},
  };
  // The hash length stays 12 unless a case sets it.
  for (const ERROR_CASE& c : cases) EXPECT_EQ(error_of(c.words, c.hash_length), c.error) << c.what;
}

// Counts that would reach past the block are refused before any word they
// announce is read or commented; counts that run past the action but stay in
// the block meet the action's end check (ASan holds the decoders to the
// block either way).
TEST_F(DumpActionFields, CraftedCountsAreRefused) {
  // The needed words are reported in 64 bits: 17 × 4294967295 = 73014444015 for threads, and 6 ×
  // 510 for template count 0xFFFF (255 user plus 255 test). CMF and firmware entries count 14 ×
  // 255, and address ranges twice the range count.
  const std::vector<ERROR_CASE> cases = {
      {"thread count", act(SECTOR_GROUP, {1, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 1}),
       "SECTOR_GROUP_ACTION: DC0 thread count 4294967295 needs 73014444015 words, but the action has 4 left at word 9"},
      {"thread count of DC1", act(SECTOR_GROUP, {1, 0, 0, 0, 0, 0, 0, 60, 0, 0, 1}),
       "SECTOR_GROUP_ACTION: DC1 thread count 60 needs 1020 words, but the action has 1 left at word 12"},
      {"template count", act(SECTOR_GROUP, {1, 0, 0, 0, 0, 0xFFFF, 0, 0, 0, 0, 1}),
       "SECTOR_GROUP_ACTION: DC0 template count 510 needs 3060 words, but the action has 4 left at word 9"},
      // (blocks + 31) in 32 bits would wrap to 30 and claim no routing word.
      {"block count", act(SECTOR_GROUP, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "SECTOR_GROUP_ACTION: block count 4294967295 needs 134217728 words, but the action has 1 left at word 12"},
      {"hash count", act(FIXED, {1, 0xFFFFFFFF, 0, 0}),
       "FIXED_ACTION: hash count 4294967295 needs 51539607540 words, but the action has 0 left at word 6"},
      {"hash count of a full block", act(FIXED, join({{1, 86, 0, 0}, fill(1018)})),
       "FIXED_ACTION: hash count 86 needs 1032 words, but the action has 1018 left at word 6"},
      {"CMF count", act(UPGRADE, {0, 0, MAGIC, 0xFF}),
       "UPGRADE_ACTION: CMF count 255 needs 3570 words, but the action has 0 left at word 6"},
      {"firmware count", act(UPGRADE, {0, 0, MAGIC, 0xFF00, 0, 0}),
       "UPGRADE_ACTION: firmware count 255 needs 3570 words, but the action has 2 left at word 6"},
      // The version word makes the entry one word too long.
      {"firmware entry", act(UPGRADE, join({{0, 0, MAGIC, 0x100, 0x10000}, fill(13)})),
       "get_action_debug_bitstream(UPGRADE_ACTION) - Expect end index 19 but found 21"},
      {"address range count", act(HPS_DOWNLOAD, {0, 0, 0xFFFFFFFF, 0, 0, 0}),
       "HPS_DOWNLOAD_ACTION: address range count 4294967295 needs 8589934590 words, but the action has 2 left at word "
       "6"},
      {"address ranges behind an IV", act(HPS_DOWNLOAD, {0, 0, 2, 1, 0, 0, 0, 0, 0, 0}),
       "get_action_debug_bitstream(HPS_DOWNLOAD_ACTION) - Expect end index 11 but found 13"},
      // Three digests of 8 words where the size leaves room for two.
      {"hash count past the action", act(FIXED, join({{1, 3, 0, 0}, fill(16)})),
       "get_action_debug_bitstream(FIXED_ACTION) - Expect end index 21 but found 29", 8},
      // 33 blocks take a second routing word.
      {"block count past the action", act(SECTOR_GROUP, {33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "get_action_debug_bitstream(SECTOR_GROUP_ACTION) - Expect end index 12 but found 13"},
  };
  // Only "hash count past the action" sets hash length 8: three digests need 24 words but 16
  // remain. That stays inside the block, so the end check reports it.
  for (const ERROR_CASE& c : cases) EXPECT_EQ(error_of(c.words, c.hash_length), c.error) << c.what;
}

}  // namespace
