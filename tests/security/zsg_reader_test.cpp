// The signature-chain reader: key chains and chains with a final entry, the
// info record, single- and multi-root entries, broken chains and ".zsg"
// files, and the chain size of a signature block's chain.
#include <algorithm>
#include <cstring>

#include "kestro_test_fixtures.h"
#include "signing_test_util.h"

using namespace signing_test;

namespace {
// A block 0 for final entries to sign.
BYTES block0() {
  // 4096 bytes of a fixed pattern, the same on every call, so the chain builder and the reader
  // sign and check identical data.
  BYTES b(4096);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
  return b;
}

// Words are counted as spaces plus one: "A B" gives 2, and an empty string gives 1.
size_t split_words(const std::string& text) { return std::count(text.begin(), text.end(), ' ') + 1; }

// Builds a reader over chain and returns the error text it raised; block defaults to null.
std::string read_error(const BYTES& chain, const BYTE* block = nullptr) {
  return error_text(
      [&] { KESTRO_ZSG_READER reader(chain.data(), static_cast<uint32_t>(chain.size()), block, false, 0); });
}
}  // namespace

class ZsgReader : public SigningTest {
 protected:
  TEST_KEY root{"secp384r1"};
  TEST_KEY first{"secp384r1"};
  TEST_KEY second{"secp384r1"};
};

TEST_F(ZsgReader, KeyChainAndChainWithFinalEntry) {
  CHAIN chain;
  // A root with hash select 3, then two public keys, each given a permission and a cancel id.
  chain.root(root, 3).public_key(first, 0xFFFFFFFF, 5).public_key(second, 0x00010003, 7);
  {
    KESTRO_ZSG_READER reader(chain.bytes.data(), static_cast<uint32_t>(chain.bytes.size()), nullptr, false, 0);
    const KESTRO_ZSG_INFO* info = reader.get_info();
    EXPECT_EQ(info->entries, 3u);
    // A key chain without a final entry: check_zsg is false, and the leaf is the last public key.
    EXPECT_FALSE(reader.check_zsg());
    EXPECT_FALSE(reader.has_leaf_key());  // not from a file
    const KESTRO_PUBLIC_SIGNING_KEY* leaf = KESTRO_ZSG_READER_TEST_ACCESS::leaf_key(reader);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(BYTES(leaf->get_x(), leaf->get_x() + 96), second.xy());
    EXPECT_EQ(info->permission, 0x00010003u);
    // cancel_id_string lists the ids after the root; cancel_ids holds all three.
    EXPECT_EQ(info->cancel_id_string, "5, 7");
    EXPECT_EQ(info->cancel_ids, (std::vector<uint32_t>{0xFFFFFFFF, 5, 7}));
    EXPECT_EQ(info->root_hash_select, 3u);
    EXPECT_EQ(info->curve_magic_num, 0x54326648u);
    EXPECT_EQ(info->nid, 715u);
    EXPECT_FALSE(info->multiroot);
    // 12 words: SHA-384 of the root key's X||Y, little-endian words.
    const BYTES xy = root.xy();
    // The 48-byte digest is read as 12 dwords by get_dword, each printed as 8 hex digits and
    // joined by single spaces.
    const BYTES d = digest(xy.data(), xy.size(), 48);
    std::string fuses;
    for (size_t i = 0; i < 48; i += 4) fuses += (i ? " " : "") + stl_sprintf("%08X", get_dword(d.data() + i));
    EXPECT_EQ(info->public_key_hash, fuses);
  }
  const BYTES block = block0();
  // The copy gets the final entry, which signs block. The reader needs that same block: without
  // it, or with one bit changed, it raises the errors below.
  CHAIN signed_chain = chain;
  signed_chain.final_entry(block.data());
  KESTRO_ZSG_READER reader(signed_chain.bytes.data(), static_cast<uint32_t>(signed_chain.bytes.size()), block.data(),
                           false, 0);
  EXPECT_EQ(reader.get_info()->entries, 4u);
  EXPECT_TRUE(reader.check_zsg());
  EXPECT_EQ(read_error(signed_chain.bytes), "block0 != NULL");
  BYTES other = block;
  other[100] ^= 1;
  EXPECT_EQ(read_error(signed_chain.bytes, other.data()), "Failed to verify signature");
  // The chain size is the same whether 4 entries or -1 are asked for. Asking for 2 fails the entry
  // magic check, and 0 is refused.
  EXPECT_EQ(KESTRO_ZSG_READER::get_chain_size(signed_chain.bytes.data(), 0xE00, 4), signed_chain.bytes.size());
  EXPECT_EQ(KESTRO_ZSG_READER::get_chain_size(signed_chain.bytes.data(), 0xE00, -1), signed_chain.bytes.size());
  expect_internal_error([&] { KESTRO_ZSG_READER::get_chain_size(signed_chain.bytes.data(), 0xE00, 2); },
                        "entry_info.magic_num == 0x15364367");
  expect_internal_error([&] { KESTRO_ZSG_READER::get_chain_size(signed_chain.bytes.data(), 0xE00, 0); },
                        "entries > 0 || entries == -1");
}

// The standard P-256 test key as a single root: its fuse string is SHA-256
// of X||Y in little-endian words.
TEST_F(ZsgReader, FuseStringOfAPrime256Root) {
  const BYTES xy = from_hex(
      "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
  CHAIN chain;
  // A root made straight from X||Y, with the magic number the P-256 key reports in the signing-key
  // tests.
  chain.root_xy(xy, 0x21339360);
  KESTRO_SETTING_MGR::set_print_level(1);
  // Verbose reading prints each entry, with its fuse string among the lines.
  KESTRO_ZSG_READER reader(chain.bytes.data(), static_cast<uint32_t>(chain.bytes.size()), nullptr, true, 0);
  EXPECT_EQ(reader.get_info()->public_key_hash,
            "273EC2D6 CB40A844 B6145A3A 7CCE4C55 C4570007 B98C29E3 68DE7735 59E6EC7E");
  EXPECT_EQ(reader.get_info()->entries, 1u);
  const std::vector<std::string> texts = printed_texts();
  EXPECT_EQ(texts.front(), "Entry #0");
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Fuse: 273EC2D6 CB40A844 B6145A3A 7CCE4C55 C4570007 B98C29E3 68DE7735 59E6EC7E"),
            texts.end());
}

TEST_F(ZsgReader, BrokenChains) {
  TEST_KEY p256("prime256v1");
  const BYTES block = block0();
  // Each case changes one thing in a valid root-plus-key chain, or builds one wrong chain, and
  // names the first check that must fail.
  CHAIN good;
  good.root(root).public_key(first);
  struct CASE {
    const char* name;
    BYTES bytes;
    const char* error;
  };
  std::vector<CASE> cases;
  {
    BYTES b = good.bytes;
    b[24] ^= 1;  // root key hash word
    cases.push_back({"root hash", b, "m_info.root_public_key_hash == get_dword(sha)"});
  }
  {
    CHAIN c;
    c.root(p256).public_key(first);
    cases.push_back({"curve mix", c.bytes, "m_info.curve_magic_num == get_dword(&data[offset + 12])"});
  }
  {
    CHAIN c = good;
    c.final_entry(block.data()).public_key(second);
    cases.push_back({"after final", c.bytes, "!complete"});
  }
  {
    BYTES b = good.bytes;
    // Both length fields, at 4 and 8, are changed 24 apart, as in a root entry, so the entry is
    // refused for its length.
    put_dword(b.data() + 4, 3752);
    put_dword(b.data() + 8, 3752 - 24);
    cases.push_back({"length", b, "Invalid signature entry length 3752 (offset 0)"});
  }
  {
    BYTES b = good.bytes;
    // The last byte lies in the last entry's signature.
    b[b.size() - 1] ^= 1;
    cases.push_back({"signature", b, "Failed to verify signature"});
  }
  {
    BYTES b = good.bytes;
    put_dword(b.data(), 0x12345678);
    cases.push_back(
        {"root magic", b, "Root Entry magic number could only be 0x89259036 or 0x36733624, but found 0x12345678"});
  }
  {
    CHAIN c;
    c.root(root, 6);
    cases.push_back(
        {"hash select", c.bytes, "Single-root signing family valid root hash select is 0 - 5, but found 6"});
  }
  {
    BYTES b = good.bytes;
    // The root entry's permission word lies 24 + 8 + 16 bytes in.
    put_dword(b.data() + 24 + 8 + 16, 0x7);  // root permission
    cases.push_back(
        {"root permission", b, "Root key can only have permission value of 0xFFFFFFFF but found 0x00000007"});
  }
  {
    BYTES b = good.bytes;
    // Dropping 8 bytes leaves the last entry running past the end.
    b.resize(b.size() - 8);
    cases.push_back({"short", b, "offset <= size"});
  }
  // Each case is read with block0, and the case name is printed on a mismatch.
  for (const CASE& c : cases) EXPECT_EQ(read_error(c.bytes, block.data()), c.error) << c.name;
  // No data at all is refused at once.
  EXPECT_EQ(error_text([] { KESTRO_ZSG_READER reader(nullptr, 0, nullptr, false, 0); }), "data != NULL && size > 0");
}

TEST_F(ZsgReader, MultiRootSelection) {
  TEST_KEY p256("prime256v1");
  TEST_KEY p384("secp384r1");
  TEST_KEY leaf("secp384r1");
  // The P-256 root takes 24 + 64 bytes, so the P-384 one starts at 88.
  for (uint32_t selection : {0xFFFFFFFFu, 0u, 88u}) {
    // 0xFFFFFFFF and 0 both select the first root, reported as selection 0; 88 selects the second,
    // reported as 1.
    const TEST_KEY& selected = selection == 88 ? p384 : p256;
    TEST_KEY next(selection == 88 ? "secp384r1" : "prime256v1");
    CHAIN chain;
    chain.multi_root({&p256, &p384}, selection, selected, 9).public_key(next, 0x1, 0xFFFFFFFF);
    // The standalone flag is set only while reading, and printed is cleared, so each round checks
    // only its own lines.
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    printed.clear();
    KESTRO_ZSG_READER reader(chain.bytes.data(), static_cast<uint32_t>(chain.bytes.size()), nullptr, false, 0);
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    const KESTRO_ZSG_INFO* info = reader.get_info();
    EXPECT_TRUE(info->multiroot);
    EXPECT_EQ(info->public_key_selection, selection == 88 ? 88u : 0u);
    EXPECT_EQ(info->multiroot_addresses, (std::vector<uint32_t>{0, 88}));
    EXPECT_EQ(info->cancel_id_string, "9, 9");
    EXPECT_EQ(info->permission, 1u);
    // 12 words make 48 bytes, for both selections.
    EXPECT_EQ(split_words(info->public_key_hash), 12u);
    const std::vector<std::string> texts = printed_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), selection == 88 ? "Root selection: 1" : "Root selection: 0"),
              texts.end());
  }
  CHAIN off;
  // 24 is not the start of a root (those are 0 and 88), so the selection is refused.
  off.multi_root({&p256, &p384}, 24, p256);
  EXPECT_EQ(read_error(off.bytes), "selection != m_info.multiroot_addresses.end()");
}

TEST_F(ZsgReader, ZsgFiles) {
  CHAIN chain;
  chain.root(root).public_key(first);
  // Reading a file prints its path while the standalone flag is set, and a chain read from a file
  // has a leaf key.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  const std::string good_file = write_file("good.zsg", chain.bytes);
  KESTRO_ZSG_READER good(good_file, false, 0);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(printed.front().text, "Read ZSG " + good_file);
  EXPECT_TRUE(good.has_leaf_key());
  EXPECT_EQ(good.get_info()->entries, 2u);
  // Sizes that are no key chain leave the reader empty, without an error.
  for (size_t size : {size_t{3748}, size_t{4096}, size_t{0}}) {
    // Copies cut to 3748 bytes, padded to 4096 or emptied are read without error into an empty
    // reader, and check_zsg is then true.
    BYTES bytes = chain.bytes;
    bytes.resize(size);
    KESTRO_ZSG_READER empty(write_file("odd.zsg", bytes), false, 0);
    EXPECT_TRUE(empty.check_zsg());
    EXPECT_FALSE(empty.has_leaf_key());
    EXPECT_EQ(empty.get_info()->entries, 0u);
  }
  // A missing file leaves the reader without a leaf key and raises nothing.
  KESTRO_ZSG_READER missing(folder + "/missing.zsg", false, 0);
  EXPECT_FALSE(missing.has_leaf_key());
  // The standard P-256 test key alone is a key chain of one entry.
  KESTRO_ZSG_READER root_only(kestro_fixture_path("signing/p256_root.zsg"), false, 0);
  // Its fuse string matches the P-256 root built from X||Y in FuseStringOfAPrime256Root.
  EXPECT_TRUE(root_only.has_leaf_key());
  EXPECT_EQ(root_only.get_info()->public_key_hash,
            "273EC2D6 CB40A844 B6145A3A 7CCE4C55 C4570007 B98C29E3 68DE7735 59E6EC7E");
  const std::string truncated_fixture = kestro_fixture_path("signing/truncated_root.zsg");
  EXPECT_EQ(error_text([&] { KESTRO_ZSG_READER reader(truncated_fixture, false, 0); }), "offset <= size");
  // A 64-byte file whose root entry claims 128 data bytes is refused before
  // any of them is read.
  BYTES truncated(chain.bytes.begin(), chain.bytes.begin() + 64);
  // The claim lies in the dword at offset 8.
  EXPECT_EQ(get_dword(truncated.data() + 8), 128u);
  EXPECT_EQ(error_text([&] { KESTRO_ZSG_READER reader(write_file("short.zsg", truncated), false, 0); }),
            "offset <= size");
}

// Memory records must return to the starting count both after a good read and after a read that
// fails on the signature.
TEST_F(ZsgReader, KeysAreReleasedWhateverTheOutcome) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  CHAIN chain;
  chain.root(root).public_key(first).public_key(second);
  {
    KESTRO_ZSG_READER reader(chain.bytes.data(), static_cast<uint32_t>(chain.bytes.size()), nullptr, false, 0);
    EXPECT_GT(KESTRO_SETTING_MGR::get_mem_record_count(), before);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
  chain.bytes[chain.bytes.size() - 1] ^= 1;
  EXPECT_EQ(read_error(chain.bytes), "Failed to verify signature");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}
