// Signature descriptors with chains: sections signed end to end, the chain
// table and claim map, the family's root style, the engineering root-key
// hash, permission names and the host's check of one entry header.
#include <algorithm>
#include <cstring>

#include "analyzer_test_util.h"
#include "kestro_chain_builder.h"
#include "kestro_test_access.h"

using namespace analyzer_test;
using kestro_chain_builder::CHAIN;
using kestro_chain_builder::TEST_KEY;

namespace {
// One slot of the descriptor's chain table; an empty chain writes the slot words but copies no
// bytes.
struct SLOT {
  DWORD entries;  // ignored for the eight-slot table
  DWORD offset;
  std::vector<BYTE> chain;
};

// Writes the chains and their slots into the signature descriptor behind
// `first` and renews its CRC.
void place_chains(BYTE* signature, bool four_slots, const std::vector<SLOT>& slots) {
  // Four-slot tables use 8-byte slots from 0x40 (entry count, then offset), so slot 2 sits at
  // 0x50/0x54. Eight-slot tables hold only a 4-byte offset per slot.
  for (size_t k = 0; k < slots.size(); ++k) {
    const SLOT& s = slots[k];
    if (four_slots) {
      put_dword(signature + 0x40 + 8 * k, s.entries);
      put_dword(signature + 0x44 + 8 * k, s.offset);
    } else {
      put_dword(signature + 0x40 + 4 * k, s.offset);
    }
    if (!s.chain.empty()) std::memcpy(signature + s.offset, s.chain.data(), s.chain.size());
  }
  // The CRC is renewed last so it covers the slot words and the copied chains.
  seal_block(signature);
}

// Every family but tuskar is built with format 2.
MAIN_SECTION section_plan(const char* family) {
  MAIN_SECTION plan = comment_section(2);
  if (std::string(family) != "tuskar") plan.format = 2;
  return plan;
}
}  // namespace

// Root and leaf are P-256 keys; other_root is P-384 and is used only as the second root of
// multi-root chains.
class AnalyzerSignature : public AnalyzerTest {
 protected:
  // Root, one public-key entry and a final entry over `block0`.
  std::vector<BYTE> single_root_chain(const BYTE* block0, DWORD permission = 0xFFFFFFFF, DWORD cancel_id = 0xFFFFFFFF) {
    // The final entry is made over `block0`, so the chain must be built after the first block is
    // complete; a later change to that block breaks the signature.
    CHAIN chain;
    chain.root(root).public_key(leaf, permission, cancel_id).final_entry(block0);
    return chain.bytes;
  }
  std::vector<BYTE> multi_root_chain(const BYTE* block0) {
    CHAIN chain;
    chain.multi_root({&root, &other_root}, 0xFFFFFFFF, root).public_key(leaf).final_entry(block0);
    return chain.bytes;
  }
  TEST_KEY root{"prime256v1"};
  TEST_KEY other_root{"secp384r1"};
  TEST_KEY leaf{"prime256v1"};
};

TEST_F(AnalyzerSignature, SignedMainSectionsAnalyseClean) {
  std::vector<BYTE> bytes = build(section_plan("tuskar"));
  const std::vector<BYTE> first = single_root_chain(bytes.data(), 0x00050003, 5);
  const std::vector<BYTE> second = single_root_chain(bytes.data());
  // Slot 1 is left empty. Slot 2 at 0x400 is printed as "offset: 1024", and slot 0 carries
  // permission 0x00050003 and cancel ID 5 for the printed lines below.
  place_chains(bytes.data() + BLOCK, true, {{3, 0x100, first}, {0, 0, {}}, {3, 0x400, second}});
  // Print level 1 makes the analyzer print the keychain lines that printed_texts() collects.
  KESTRO_SETTING_MGR::set_print_level(1);
  RESULT r;
  analyze(bytes, r);
  const std::vector<std::string> texts = printed_texts();
  for (const char* text :
       {"Keychain permission: SIGN_CODE, SIGN_CORE, SIGN_CERT, SIGN_UPGRADE", "Keychain can be cancelled by ID: 5",
        "Keychain permission: Full", "Signature chain #2 (entries: 3, offset: 1024)"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }

  // The debug dump walks the same chains without a complaint.
  FILE* out = tmpfile();
  // The dump goes to a temporary file, read back whole: ftell gives its length and rewind returns
  // to the start before fread.
  ASSERT_NE(out, nullptr);
  unsigned long counter = 0;
  KESTRO_BITSTREAM_BLOCK signature_block(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, bytes.data() + BLOCK, BLOCK);
  KESTRO_BITSTREAM_FORMAT::debug_bitstream(out, signature_block, counter, 32, "tuskar", nullptr, nullptr);
  KESTRO_RELEASE_ARRAY(signature_block.data);
  std::string dump(size_t(ftell(out)), '\0');
  rewind(out);
  ASSERT_EQ(fread(&dump[0], 1, dump.size(), out), dump.size());
  fclose(out);
  EXPECT_NE(dump.find("Curve Magic number - secp256r1/prime256v1"), std::string::npos);

  // The wiralunde section uses the eight-slot table and a multi-root chain; only the absence of an
  // error is checked.
  std::vector<BYTE> wide = build(section_plan("wiralunde"));
  place_chains(wide.data() + BLOCK, false, {{0, 0x60, multi_root_chain(wide.data())}});
  RESULT w;
  analyze(wide, w, false, "wiralunde");
}

TEST_F(AnalyzerSignature, RefusedChainTables) {
  struct CASE {
    const char* name;
    const char* family;
    std::vector<BYTE> bytes;
    std::string error;
  };
  std::vector<CASE> cases;
  // One-byte placeholders 's' and 'm' become real single- or multi-root chains built over this
  // case's own first block, since the final entry signs that block.
  auto add = [&](const char* name, const char* family, const std::vector<SLOT>& slots, const std::string& error) {
    std::vector<BYTE> b = build(section_plan(family));
    std::vector<SLOT> filled = slots;
    for (SLOT& s : filled) {
      if (s.chain.size() == 1) s.chain = s.chain[0] == 'm' ? multi_root_chain(b.data()) : single_root_chain(b.data());
    }
    place_chains(b.data() + BLOCK, std::string(family) == "tuskar", filled);
    cases.push_back({name, family, b, error});
  };
  const std::vector<BYTE> single{'s'};
  const std::vector<BYTE> multi{'m'};
  // A P-256 chain of root, public-key and final entry: 120 + 192 + 104 bytes.
  const DWORD chain_size = 0x1A0;
  add("overlap", "tuskar", {{3, 0x100, single}, {3, 0x100, {}}}, "tracking[j]");
  // Starting at 0xF00 - 0x1A0 + 16, the chain ends 16 bytes past 0xF00.
  add("past the area", "tuskar", {{3, 0xF00 - chain_size + 16, single}}, "j >= 0x60 && j < 0xF00");
  // A count of 2 for a three-entry chain is refused on an entry's magic number.
  add("count", "tuskar", {{2, 0x100, single}}, "entry_info.magic_num == 0x15364367");
  add("tuskar multi-root", "tuskar", {{3, 0x100, multi}}, "Family tuskar should not have multi-Root ZSG");
  add("wiralunde single-root", "wiralunde", {{0, 0x100, single}}, "Family wiralunde should have multi-Root ZSG");
  add("mix", "wiralunde", {{0, 0x100, multi}, {0, 0x800, single}},
      "Detect mix of signle-root and multi-root signing format");
  for (const CASE& c : cases) EXPECT_EQ(analyze_error(c.bytes, c.family), c.error) << c.name;

  // A first block changed after signing (digests renewed) fails the final
  // entry; a wrong CRC fails the block.
  std::vector<BYTE> changed = build(section_plan("tuskar"));
  place_chains(changed.data() + BLOCK, true, {{3, 0x100, single_root_chain(changed.data())}});
  // The copy is taken before the usercode edit, so `crc` stays correctly signed and only its
  // flipped CRC byte is wrong.
  std::vector<BYTE> crc = changed;
  put_dword(changed.data() + 0x90, 0x87654321);  // usercode
  reseal_main(changed.data());
  EXPECT_EQ(analyze_error(changed), "Failed to verify signature");
  crc[BLOCK + 0xFFC] ^= 1;
  EXPECT_EQ(analyze_error(crc).rfind("Signature Block CRC mismatch, expect 0x", 0), 0u);
}

TEST_F(AnalyzerSignature, EngineeringRootKeyHash) {
  const std::vector<BYTE> sound = build(comment_section(2));
  TEST_KEY p384("secp384r1");
  TEST_KEY p384_leaf("secp384r1");
  std::vector<BYTE> blocks(2 * BLOCK);
  // The first block gets a byte pattern of i * 5, cut to a byte, so its digest is not that of an
  // empty block.
  for (size_t i = 0; i < BLOCK; ++i) blocks[i] = static_cast<BYTE>(i * 5);
  // The root key's fuse words, little-endian at 0x80.
  const std::vector<BYTE> xy = p384.xy();
  // The SHA-384 of the root key's coordinates fills 0x80 to 0xAF of the first block, where the
  // engineering check compares it.
  const std::vector<BYTE> fuses = sha(xy.data(), xy.size(), 384);
  std::memcpy(blocks.data() + 0x80, fuses.data(), 48);
  CHAIN chain;
  chain.root(p384).public_key(p384_leaf).final_entry(blocks.data());
  BYTE* signature = blocks.data() + BLOCK;
  // The descriptor's first 48 bytes are the SHA-384 of the first block, written before
  // place_chains so the resealed CRC covers them.
  const std::vector<BYTE> d = sha(blocks.data(), BLOCK, 384);
  std::memcpy(signature, d.data(), 48);
  place_chains(signature, true, {{3, 0x100, chain.bytes}});
  // The last argument turns the engineering root-key check on. With the matching hash the call
  // returns 1.
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::verify_signature(sound, "tuskar", blocks.data(), true), 1u);

  // Changing 0xAF changes the first block, so the chain and the digest must be made again for the
  // signature itself still to pass.
  blocks[0xAF] ^= 1;  // the last fuse byte; digest and chain signed again
  CHAIN again;
  again.root(p384).public_key(p384_leaf).final_entry(blocks.data());
  const std::vector<BYTE> d2 = sha(blocks.data(), BLOCK, 384);
  std::memcpy(signature, d2.data(), 48);
  place_chains(signature, true, {{3, 0x100, again.bytes}});
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::verify_signature(sound, "tuskar", blocks.data(), false), 1u);
  EXPECT_EQ(error_text(
                [&] { KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::verify_signature(sound, "tuskar", blocks.data(), true); }),
            "Engineering Root Key Hash mismatch.");
  // No chain, no rule.
  std::vector<BYTE> unsigned_blocks(sound.begin(), sound.begin() + 2 * BLOCK);
  // A descriptor with no chains returns 0 even with the check requested.
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::verify_signature(sound, "tuskar", unsigned_blocks.data(), true), 0u);
}

TEST_F(AnalyzerSignature, PermissionNames) {
  struct CASE {
    DWORD permission;
    const char* names;
  };
  // 0x00000020 names no permission and prints "None"; only all ones prints "Full". 0x7FFFFFFF
  // lists twelve names.
  for (const CASE& c : {CASE{0x00050003, "SIGN_CODE, SIGN_CORE, SIGN_CERT, SIGN_UPGRADE"}, CASE{0x00000020, "None"},
                        CASE{0xFFFFFFFF, "Full"},
                        CASE{0x7FFFFFFF,
                             "SIGN_CODE, SIGN_CORE, SIGN_HPS, SIGN_DEBUG_ENABLE, SIGN_BKP_DH, "
                             "SIGN_CERT, SIGN_LICENCE, SIGN_UPGRADE, SIGN_ENGUP, SIGN_UNLOCK, "
                             "SIGN_ECIES_CMND, SIGN_ROMEXT"}}) {
    EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::chain_permission_info(c.permission), c.names);
  }
}

TEST_F(AnalyzerSignature, OneEntryHeaderForHosts) {
  std::vector<BYTE> block(BLOCK);
  CHAIN chain;
  chain.root(root, 5).public_key(leaf).final_entry(block.data());
  std::memcpy(block.data() + 0x100, chain.bytes.data(), chain.bytes.size());
  // One flag per 8 bytes of the block, all set before the call; the call clears the flags under
  // the entry it reads.
  std::vector<bool> tracking(BLOCK / 8, true);
  DWORD offset = 0x100, length = 0, data_length = 0, signature_length = 0, sha_length = 0;
  bool multiroot = true;
  // Read as a root entry, not a final one; multiroot is passed in as true to show the call sets
  // it.
  KESTRO_BITSTREAM_ANALYZER::get_signature_entry_info(block.data(), offset, length, data_length, signature_length,
                                                      sha_length, tracking, true, false, multiroot);
  // Offset returns past the 24-byte header, and length is that header plus 96, which is the
  // 120-byte P-256 root entry.
  EXPECT_EQ(offset, 0x100u + 24);
  EXPECT_EQ(length, 24u + 96);
  EXPECT_FALSE(multiroot);
  EXPECT_FALSE(tracking[0x100 / 8]);
  auto entry_error = [&](DWORD at, bool root_entry, bool final_entry) {
    DWORD o = at;
    return error_text([&] {
      KESTRO_BITSTREAM_ANALYZER::get_signature_entry_info(block.data(), o, length, data_length, signature_length,
                                                          sha_length, tracking, root_entry, final_entry, multiroot);
    });
  };
  const DWORD middle = 0x100 + 24 + 96;
  // The flags at 0x100 were cleared by the first call, so reading the same entry again is refused.
  EXPECT_EQ(entry_error(0x100, true, false), "tracking[k/8]");
  // A nonzero word 20 bytes into the next entry's header is refused as a reserved field.
  put_dword(block.data() + middle + 20, 1);
  EXPECT_EQ(entry_error(middle, false, false), "reserve == 0");
  // A final entry header at 0xFF0 would end at 0x1008, past 0xF00.
  EXPECT_EQ(entry_error(0xFF0, false, true), "(offset + 24) <= 0xF00");
  // The refused call at `middle` had already cleared its flags, so this call fails on tracking
  // before the reserved word is reached.
  EXPECT_EQ(entry_error(middle, false, true), "tracking[k/8]");
}
