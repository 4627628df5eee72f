// Main sections read back: the writer's hash chain and routes, block types,
// result record, and the refusals of the walk.
#include <cstdio>
#include <cstring>

#include "analyzer_test_util.h"

using namespace analyzer_test;

class MainSection : public AnalyzerTest {};

// 2 descriptors and 300 blocks, among them a sector-group action with the
// DC0 and DC1 blocks it announces, hashed and routed by the writer.
TEST_F(MainSection, WriterSectionsComeBackInOrderTypedAsWritten) {
  for (bool sha384 : {false, true}) {
    MAIN_SECTION plan = comment_section(290, sha384);
    std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> group = {
        {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, sector_group_block(4, 900)},
        {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, data_block(1)},
        {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, data_block(2)},
        {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, data_block(3)},
        {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, data_block(4)}};
    plan.blocks.insert(plan.blocks.begin() + 100, group.begin(), group.end());
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(5000)});
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(5001)});
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(5002)});
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(5003)});
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(5004)});
    ASSERT_EQ(plan.blocks.size(), 300u);
    const std::vector<BYTE> bytes = build(plan);

    RESULT r;
    analyze(bytes, r);
    EXPECT_EQ(r.hash, sha384 ? SHA_384 : SHA_256);
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> want = {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                                    KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK};
    for (const auto& b : plan.blocks) want.push_back(b.first);
    ASSERT_EQ(r.types(), want);
    for (size_t i = 2; i < r.blocks.size(); ++i)
      ASSERT_EQ(0, std::memcmp(r.blocks[i].data, plan.blocks[i - 2].second.data(), BLOCK)) << i;

    // Kept, the list is the file's block sequence: first hash block behind the
    // descriptors, then the hashable ones.
    RESULT all;
    analyze(bytes, all, true);
    ASSERT_EQ(all.blocks.size(), bytes.size() / BLOCK);
    EXPECT_EQ(all.blocks[2].type, KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
    size_t hash_blocks = 0;
    for (size_t i = 0; i < all.blocks.size(); ++i) {
      EXPECT_EQ(0, std::memcmp(all.blocks[i].data, bytes.data() + i * BLOCK, BLOCK)) << i;
      if (all.blocks[i].type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) ++hash_blocks;
    }
    EXPECT_GT(hash_blocks, 0u);
  }
}

// Digests, routes and CRCs computed here, not by the writer: descriptors,
// one hash block (one digest, one route) and one action block.
TEST_F(MainSection, HandBuiltSectionPasses) {
  std::vector<BYTE> s(4 * BLOCK);
  const std::vector<BYTE> action = comment_block(7);
  std::memcpy(s.data() + 3 * BLOCK, action.data(), BLOCK);
  BYTE* hash_block = s.data() + 2 * BLOCK;
  put_dword(hash_block, 1);
  put_dword(hash_block + 4, 16 + 32 + 4);
  put_dword(hash_block + 8, 1);
  put_dword(hash_block + 12, 1);
  const std::vector<BYTE> d = sha(action.data(), BLOCK, 256);
  std::memcpy(hash_block + 16, d.data(), 32);
  hash_block[48] = 2;  // route 0: CPU
  BYTE* m = s.data();
  put_dword(m, 0x97566593);
  put_dword(m + 8, 4 * BLOCK);
  std::memcpy(m + 0x0C, "CORE", 4);
  m[0x2B] = 0;
  const std::vector<BYTE> first = sha(hash_block, BLOCK, 256);
  std::memcpy(m + 0xC0, first.data(), 32);
  const std::vector<BYTE> section_hash = sha(s.data() + 2 * BLOCK, 2 * BLOCK, 256);
  std::memcpy(m + 0x3C, section_hash.data(), 4);
  seal_block(m);
  seal_signature(m, m + BLOCK);
  RESULT r;
  analyze(s, r, true);
  EXPECT_EQ(r.types(),
            (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{
                KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK}));
  EXPECT_EQ(r.hash, SHA_256);
}

TEST_F(MainSection, TwoBlockSectionReadsNeitherRoutesNorSectionHash) {
  MAIN_SECTION plan;
  std::vector<BYTE> bytes = build(plan);
  put_dword(bytes.data() + 0xBC, 0x1);  // first route 1 would be refused
  put_dword(bytes.data() + 0x3C, 0xDEADBEEF);
  reseal_main(bytes.data());
  RESULT r;
  analyze(bytes, r);
  EXPECT_EQ(r.types(), (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                                                KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK}));
}

TEST_F(MainSection, ResultRecordFromTheDescriptor) {
  struct CASE {
    BYTE prog, split;
    DWORD prog_mode, split_mode;
  };
  for (const CASE& c : {CASE{9, 2, 13, 20}, CASE{0, 3, 0xFFFFFFFF, 0}, CASE{14, 0, 20, 18}}) {
    MAIN_SECTION plan = comment_section(3);
    plan.prog_code = c.prog;
    plan.split_code = c.split;
    plan.skip_conf_done = true;
    RESULT r;
    analyze(build(plan), r);
    EXPECT_EQ(r.info.prog_mode, c.prog_mode);
    EXPECT_EQ(r.info.hps_dap_split_mode, c.split_mode);
    EXPECT_EQ(r.info.usercode, 0x12345678u);
    EXPECT_EQ(r.info.checksum, 0x00C0FFEEu);
    EXPECT_TRUE(r.info.skip_conf_done_check);
    EXPECT_TRUE(r.info.valid);
    EXPECT_TRUE(r.info.opn.empty());
    EXPECT_TRUE(r.info.family.empty());
  }
  MAIN_SECTION other = comment_section(3);
  other.usercode = 1;
  EXPECT_EQ(analyze_error(join({build(comment_section(3)), build(other)})), "m_bitstream_info.usercode == usercode");
}

// A FIXED action that holds the last pending digest and announces exactly the
// blocks left: they are firmware data checked against its table.
TEST_F(MainSection, FixedActionCoversTheRestOfTheSection) {
  MAIN_SECTION plan = comment_section(2);
  std::vector<BYTE> fixed(BLOCK);
  put_dword(fixed.data(), 17);  // FIXED_ACTION
  put_dword(fixed.data() + 4, 24 + 2 * 32);
  put_dword(fixed.data() + 12, 2);
  const std::vector<BYTE> fw0 = data_block(40), fw1 = data_block(41);
  std::memcpy(fixed.data() + 24, sha(fw0.data(), BLOCK, 256).data(), 32);
  std::memcpy(fixed.data() + 56, sha(fw1.data(), BLOCK, 256).data(), 32);
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed});
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, fw0});
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, fw1});
  std::vector<BYTE> bytes = build(plan);
  RESULT r;
  analyze(bytes, r);
  EXPECT_EQ(r.types(), (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{
                           KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                           KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                           KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
                           KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK}));
  // A changed firmware block fails on the table's digest.
  bytes[bytes.size() - 5] ^= 1;
  reseal_main(bytes.data());
  EXPECT_NE(analyze_error(bytes).find("verify_hash() sha256 mismatch"), std::string::npos);
}

// Changes that reach the chain and route checks: the first hash block is
// renewed in the descriptor and the descriptor resealed.
TEST_F(MainSection, ChainAndRouteRefusals) {
  auto first_hash_block_changed = [](bool sha384, DWORD count, DWORD routes) {
    std::vector<BYTE> bytes = build(comment_section(3, sha384));
    BYTE* hb = bytes.data() + 2 * BLOCK;
    put_dword(hb + 8, count);
    put_dword(hb + 12, routes);
    const std::vector<BYTE> d = sha(hb, BLOCK, sha384 ? 384 : 256);
    std::memcpy(bytes.data() + 0xC0, d.data(), d.size());
    reseal_main(bytes.data());
    return bytes;
  };
  EXPECT_EQ(analyze_error(first_hash_block_changed(true, 85, 1)), "hash_count <= 84");
  EXPECT_EQ(analyze_error(first_hash_block_changed(false, 127, 1)), "hash_count <= 126");
  EXPECT_EQ(analyze_error(first_hash_block_changed(false, 1, 193)), "routing_count <= 192");
  // Within the limits, the size word must follow the layout.
  EXPECT_EQ(analyze_error(first_hash_block_changed(false, 126, 192)),
            "temp == (16 + (hash_count * (sha384 ? 48 : 32)) + (((routing_count + 15)/16) * 4))");

  std::vector<BYTE> route = build(comment_section(3));
  put_dword(route.data() + 0xBC, (get_dword(route.data() + 0xBC) & ~3u) | 1u);
  reseal_main(route.data());
  EXPECT_EQ(analyze_error(route), "Routing retrieve from main descriptor must start with routing CPU (2), but found 1");

  // Key data announced by a KEYS action but routed to DC0.
  MAIN_SECTION keys = comment_section(1);
  std::vector<BYTE> keys_action(BLOCK);
  put_dword(keys_action.data(), 2);
  put_dword(keys_action.data() + 4, 32);
  keys.blocks.push_back({KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, keys_action});
  keys.blocks.push_back({KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, data_block(3)});
  keys.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(3)});
  EXPECT_EQ(analyze_error(build(keys)), "Unexpected routing for key data: 0");

  // The last block cut off: its digest and route are left over.
  std::vector<BYTE> cut = build(comment_section(4));
  cut.resize(cut.size() - BLOCK);
  put_dword(cut.data() + 8, DWORD(cut.size()));
  reseal_main(cut.data());
  EXPECT_EQ(analyze_error(cut), "Left 1 hash block");

  // A changed action block without repair.
  std::vector<BYTE> changed = build(comment_section(3));
  changed[3 * BLOCK + 100] ^= 0xFF;
  reseal_main(changed.data());
  const std::string text = analyze_error(changed);
  EXPECT_EQ(text.rfind("verify_hash() sha256 mismatch ", 0), 0u) << text;
  EXPECT_NE(text.find(" [recalculate] vs "), std::string::npos);
}

// A changed block deep in a long section: the section hash is refused
// first, though the block's own digest is wrong too; resealed, the refusal
// names the digest of the changed block itself.
TEST_F(MainSection, ChangedBlockRefusalsKeepTheirOrder) {
  const auto hex = [](const std::vector<BYTE>& bytes) {
    std::string text;
    char digits[3];
    for (BYTE b : bytes) {
      std::snprintf(digits, sizeof(digits), "%02X", b);
      text += digits;
    }
    return text;
  };
  for (bool sha384 : {false, true}) {
    std::vector<BYTE> bytes = build(comment_section(300, sha384));
    const size_t changed = 250;
    bytes[changed * BLOCK + 100] ^= 0xFF;
    const DWORD stored = get_dword(bytes.data() + 0x3C);
    const DWORD computed = get_dword(sha(bytes.data() + 2 * BLOCK, bytes.size() - 2 * BLOCK, 256).data());
    char section_text[96];
    std::snprintf(section_text, sizeof(section_text), "Section hash mismatch, expect 0x%08X but found 0x%08X", stored,
                  computed);
    EXPECT_EQ(analyze_error(bytes), section_text) << sha384;

    reseal_main(bytes.data());
    const std::string text = analyze_error(bytes);
    const std::string digest = hex(sha(bytes.data() + changed * BLOCK, BLOCK, sha384 ? 384 : 256));
    EXPECT_EQ(text.rfind(std::string("verify_hash() sha") + (sha384 ? "384" : "256") + " mismatch " + digest +
                             " [recalculate] vs ",
                         0),
              0u)
        << text;
  }
}

TEST_F(MainSection, KAndRAtTheirLimitsPassInAWriterSection) {
  // A long SHA-256 section gives hash blocks of up to 126 digests, and the
  // 192-route tables.
  const std::vector<BYTE> bytes = build(comment_section(400));
  RESULT r;
  analyze(bytes, r, true);
  DWORD max_k = 0, max_r = 0;
  for (const auto& b : r.blocks) {
    if (b.type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK &&
        b.type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK)
      continue;
    max_k = std::max(max_k, get_dword(b.data + 8));
    max_r = std::max(max_r, get_dword(b.data + 12));
  }
  EXPECT_EQ(max_k, 126u);
  EXPECT_EQ(max_r, 192u);
}

// A section whose description leaves out the signature descriptor: block 1
// is its first hash block, the walk and the section hash start there, and
// no signature block is checked. A changed block still fails on the
// section hash, computed from block 1.
TEST_F(MainSection, SectionWithoutSignatureDescriptorStartsItsChainAtBlock1) {
  for (bool sha384 : {false, true}) {
    SCOPED_TRACE(sha384 ? "SHA-384" : "SHA-256");
    MAIN_SECTION plan = comment_section(200, sha384);
    plan.signature = false;
    plan.blocks.insert(plan.blocks.begin() + 50, {{KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, sector_group_block(2, 7)},
                                                  {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, data_block(1)},
                                                  {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, data_block(2)}});
    std::vector<BYTE> bytes = build(plan);
    RESULT r;
    analyze(bytes, r);
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> want = {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK};
    for (const auto& b : plan.blocks) want.push_back(b.first);
    ASSERT_EQ(r.types(), want);
    for (size_t i = 1; i < r.blocks.size(); ++i)
      ASSERT_EQ(0, std::memcmp(r.blocks[i].data, plan.blocks[i - 1].second.data(), BLOCK)) << i;
    RESULT all;
    analyze(bytes, all, true);
    ASSERT_EQ(all.blocks.size(), bytes.size() / BLOCK);
    EXPECT_EQ(all.blocks[1].type, KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);

    bytes[100 * BLOCK + 64] ^= 0xFF;
    const DWORD stored = get_dword(bytes.data() + 0x3C);
    const DWORD computed = get_dword(sha(bytes.data() + BLOCK, bytes.size() - BLOCK, 256).data());
    char text[96];
    std::snprintf(text, sizeof(text), "Section hash mismatch, expect 0x%08X but found 0x%08X", stored, computed);
    EXPECT_EQ(analyze_error(bytes), text);
  }
}
