// The signature-chain reader: entry headers, the root entry (one root key or
// several), public-key entries and signatures, each signature verified with
// the key of the entry before it. Every byte of a chain is read through one
// bounded reader over the chain.
#include <algorithm>
#include <iterator>
#include <memory>

#include "kestro_block_reader.h"
#include "kestro_common.h"
#include "kestro_owned.h"
#include "kestro_signing_key.h"
#include "zav_common.h"

namespace {
using namespace kestro_chain;

// The largest chain: one that fills the chain area of a signature block.
constexpr uint32_t MAX_CHAIN_SIZE = MAX_ENTRY_LENGTH;

struct ENTRY_INFO {
  uint32_t magic_num = 0;
  uint32_t length = 0;
  uint32_t data_length = 0;
  uint32_t signature_length = 0;
  uint32_t sha_length = 0;
  uint32_t reserve = 0;
};

uint32_t message_offset(uint32_t indent) {
  return indent == 0xFFFFFFFF ? 0 : KESTRO_SETTING_MGR::get_info_offset() + indent;
}
bool verbose() { return KESTRO_SETTING_MGR::is_standalone_exe() || KESTRO_SETTING_MGR::is_print_enabled(0); }

// Reads and checks the header at `offset` and moves `offset` to the entry's
// data. With `whole_entry` the entry must also end inside the chain before
// any of its bytes is read.
ENTRY_INFO read_entry_header(const KESTRO_BLOCK_READER& chain, uint32_t& offset, bool whole_entry) {
  const uint64_t start = offset;
  KESTRO_CHECK_MSG(start + ENTRY_HEADER_SIZE < chain.size(), "%s", "(offset + 24) < size");
  ENTRY_INFO info;
  info.magic_num = chain.dword(start, "entry magic");
  info.length = chain.dword(start + 4, "entry length");
  info.data_length = chain.dword(start + 8, "entry data length");
  info.signature_length = chain.dword(start + 12, "entry signature length");
  info.sha_length = chain.dword(start + 16, "entry SHA length");
  info.reserve = chain.dword(start + 20, "entry reserve");
  KESTRO_CHECK_MSG(info.length % 4 == 0, "%s", "(entry_info.length % 4) == 0");
  KESTRO_CHECK_MSG(info.data_length % 4 == 0, "%s", "(entry_info.data_length % 4) == 0");
  KESTRO_CHECK_MSG(info.signature_length % 4 == 0, "%s", "(entry_info.signature_length % 4) == 0");
  KESTRO_CHECK_MSG(info.sha_length % 4 == 0, "%s", "(entry_info.sha_length % 4) == 0");
  KESTRO_CHECK_MSG(info.sha_length == 0, "%s", "entry_info.sha_length == 0");
  // In 64 bits: lengths near 2^32 must not wrap onto the entry length.
  KESTRO_CHECK_MSG(uint64_t{ENTRY_HEADER_SIZE} + info.data_length + info.signature_length == info.length,
                   "(0x18 + 0x%X + 0x%X + 0x%X) should == 0x%X, but not", info.data_length, info.signature_length, 0u,
                   info.length);
  KESTRO_CHECK_MSG(info.length != 0 && info.length % ENTRY_GRANULE == 0 && info.length <= MAX_ENTRY_LENGTH,
                   "Invalid signature entry length %d (offset %d)", int(info.length), int(offset));
  KESTRO_CHECK_MSG(start + info.length <= CHAIN_AREA_END, "%s", "(offset + entry_info.length) <= 0xF00");
  if (whole_entry) KESTRO_CHECK_MSG(start + info.length <= chain.size(), "%s", "offset <= size");
  offset += ENTRY_HEADER_SIZE;
  return info;
}

void check_entry_kind(const ENTRY_INFO& info, bool first, bool last) {
  KESTRO_CHECK_MSG(!(first && last), "%s", "(first & last) == false");
  if (first) {
    KESTRO_CHECK_MSG(info.data_length > 0, "%s", "entry_info.data_length > 0");
    KESTRO_CHECK_MSG(info.signature_length == 0, "%s", "entry_info.signature_length == 0");
  } else if (last) {
    KESTRO_CHECK_MSG(info.data_length == 0, "%s", "entry_info.data_length == 0");
    KESTRO_CHECK_MSG(info.signature_length > 0, "%s", "entry_info.signature_length > 0");
  } else {
    KESTRO_CHECK_MSG(info.data_length > 0, "%s", "entry_info.data_length > 0");
    KESTRO_CHECK_MSG(info.signature_length > 0, "%s", "entry_info.signature_length > 0");
  }
}

// The root-key digest as the fuse string: little-endian words, "%08X",
// joined by single blanks.
std::string fuse_string(const uint8_t* digest, uint32_t size) {
  std::string fuses;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    if (!fuses.empty()) fuses += " ";
    fuses += stl_sprintf("%08X", get_dword(digest + i));
  }
  return fuses;
}

void add_cancel_id(KESTRO_ZSG_INFO& info, uint32_t cancel_id) {
  info.cancel_ids.push_back(cancel_id);
  if (cancel_id == NO_CANCEL_ID) return;
  info.cancel_id_string = info.cancel_id_string.empty()
                              ? stl_sprintf("%d", int(cancel_id))
                              : stl_sprintf("%s, %d", info.cancel_id_string.c_str(), int(cancel_id));
}

// The keys of a chain being read, registered with the tracker; those still
// held when the read fails are released with it.
class KEY_LIST {
 public:
  void add(KESTRO_PUBLIC_SIGNING_KEY* key) {
    m_keys.list.push_back(key);
    KESTRO_TRACK_OBJECT(key);
  }
  size_t size() const { return m_keys.list.size(); }
  const KESTRO_PUBLIC_SIGNING_KEY& front() const { return *m_keys.list.front(); }
  void release_front() {
    KESTRO_PUBLIC_SIGNING_KEY* key = m_keys.list.front();
    m_keys.list.erase(m_keys.list.begin());
    KESTRO_RELEASE_OBJECT(key);
  }
  // Hands the only key over.
  KESTRO_PUBLIC_SIGNING_KEY* take() { return m_keys.take().front(); }

 private:
  KESTRO_OWNED_OBJECT_LIST<KESTRO_PUBLIC_SIGNING_KEY> m_keys;
};

// State of one parse.
struct CHAIN_WALK {
  const KESTRO_BLOCK_READER& chain;
  const std::string& name;
  KESTRO_ZSG_INFO& info;
  KESTRO_ZSG_ROOT_PARAM& param;
  bool print;
};

void set_root_param(CHAIN_WALK& walk, uint32_t root_magic) {
  static const std::vector<uint32_t> single_root(std::begin(SINGLE_ROOT_CURVE_MAGICS),
                                                 std::end(SINGLE_ROOT_CURVE_MAGICS));
  static const std::vector<uint32_t> multi_root(std::begin(MULTI_ROOT_CURVE_MAGICS), std::end(MULTI_ROOT_CURVE_MAGICS));
  if (root_magic == SINGLE_ROOT_ENTRY_MAGIC) {
    walk.info.multiroot = false;
    walk.param.public_key_magic_num = SINGLE_ROOT_KEY_MAGIC;
    walk.param.curve_magic_nums = single_root;
  } else if (root_magic == MULTI_ROOT_ENTRY_MAGIC) {
    walk.info.multiroot = true;
    walk.param.public_key_magic_num = MULTI_ROOT_KEY_MAGIC;
    walk.param.curve_magic_nums = multi_root;
  } else {
    KESTRO_ERROR("Root Entry magic number could only be 0x89259036 or 0x36733624, but found 0x%08X", root_magic);
  }
  if (walk.info.multiroot) {
    KESTRO_CHECK_MSG(walk.info.root_hash_select <= MAX_ROOT_HASH_SELECT,
                     "Multi-root signing family valid root hash select is 0 - 5, but found %d",
                     int(walk.info.root_hash_select));
  } else {
    KESTRO_CHECK_MSG(walk.info.root_hash_select <= MAX_ROOT_HASH_SELECT,
                     "Single-root signing family valid root hash select is 0 - 5, but found %d",
                     int(walk.info.root_hash_select));
  }
}

// The root keys of a multi-root entry: each is checked for its tag and
// curve and built once to prove its point is on the curve. Gives the
// selected root's offset in the root-key area.
uint32_t read_multiroot_keys(CHAIN_WALK& walk, uint64_t base, uint32_t data_length, uint32_t indent) {
  const KESTRO_BLOCK_READER& chain = walk.chain;
  KESTRO_ZSG_INFO& info = walk.info;
  KESTRO_CHECK_MSG(info.public_key_selection == 0xFFFFFFFF || info.public_key_selection < data_length, "%s",
                   "m_info.public_key_selection == DWORD(-1) || m_info.public_key_selection < data_length");
  KESTRO_CHECK_MSG(data_length > ROOT_LEADING_BYTES, "%s", "root_data_size > 0");
  uint64_t r = 0;
  for (int i = 0; ROOT_LEADING_BYTES + r < data_length; ++i) {
    info.multiroot_addresses.push_back(static_cast<uint32_t>(r));
    const uint64_t key = base + ROOT_LEADING_BYTES + r;
    KESTRO_CHECK_MSG(chain.dword(key, "root key tag") == walk.param.public_key_magic_num, "%s",
                     "get_dword(&data[offset + 8 + root_data_size]) == m_param.public_key_magic_num");
    const uint32_t curve_magic = chain.dword(key + 12, "root key curve tag");
    bool listed = false;
    for (uint32_t m : walk.param.curve_magic_nums) listed = listed || m == curve_magic;
    KESTRO_CHECK_MSG(listed, "Curve magic number 0x%08X is not supported", curve_magic);
    add_cancel_id(info, chain.dword(key + 20, "root key cancel ID"));
    r += KEY_HEADER_SIZE;
    uint32_t nid = 0;
    uint32_t curve_size = 0;
    KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(curve_magic, nullptr, &nid, &curve_size, nullptr, nullptr);
    KESTRO_CHECK_MSG(ROOT_LEADING_BYTES + r + 2 * uint64_t{curve_size} <= data_length, "%s",
                     "(8 + root_data_size + (2 * curve_size)) <= data_length");
    if (KESTRO_SETTING_MGR::is_standalone_exe())
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Multi-root #%d", i);
    const BYTE* xy = chain.bytes(base + ROOT_LEADING_BYTES + r, 2 * uint64_t{curve_size}, "root key X and Y");
    const KESTRO_PUBLIC_SIGNING_KEY temp_key(walk.name, xy, curve_size, nid, walk.print, indent + 1);
    KESTRO_CHECK_MSG(curve_magic == temp_key.get_magic_num(), "%s",
                     "root_curve_magic_number == temp_key.get_magic_num()");
    KESTRO_CHECK_MSG(curve_size == temp_key.get_byte_size(), "%s", "curve_size == temp_key.get_byte_size()");
    r += 2 * uint64_t{curve_size};
  }
  KESTRO_CHECK_MSG(ROOT_LEADING_BYTES + r == data_length, "%s", "(8 + root_data_size) == data_length");
  if (info.public_key_selection == 0xFFFFFFFF) info.public_key_selection = 0;
  const auto& addresses = info.multiroot_addresses;
  const auto selection = std::find(addresses.begin(), addresses.end(), info.public_key_selection);
  KESTRO_CHECK_MSG(selection != addresses.end(), "%s", "selection != m_info.multiroot_addresses.end()");
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Root selection: %d",
                              int(selection - addresses.begin()));
  return info.public_key_selection;
}

// The root entry's data at `offset`: the root key (the selected one of a
// multi-root entry), registered and added to `keys`.
void read_root_entry(CHAIN_WALK& walk, uint32_t& offset, uint32_t data_length, uint32_t indent, KEY_LIST& keys) {
  const KESTRO_BLOCK_READER& chain = walk.chain;
  KESTRO_ZSG_INFO& info = walk.info;
  KESTRO_CHECK_MSG(info.permission == FULL_PERMISSION, "%s", "m_info.permission == DWORD(-1)");
  KESTRO_CHECK_MSG(info.curve_magic_num == 0, "%s", "m_info.curve_magic_num == 0");
  KESTRO_CHECK_MSG(info.curve_size == 0, "%s", "m_info.curve_size == 0");
  KESTRO_CHECK_MSG(info.nid == 0, "%s", "m_info.nid == 0");
  KESTRO_CHECK_MSG(info.root_public_key_hash == 0, "%s", "m_info.root_public_key_hash == 0");
  KESTRO_CHECK_MSG(info.public_key_selection == 0, "%s", "m_info.public_key_selection == 0");
  KESTRO_CHECK_MSG(info.public_key_hash.empty(), "%s", "m_info.public_key_hash.empty()");
  KESTRO_CHECK_MSG(info.cancel_id_string.empty(), "%s", "m_info.cancel_id_string.empty()");
  KESTRO_CHECK_MSG(info.cancel_ids.size() == 0, "%s", "m_info.cancel_ids.size() == 0");
  KESTRO_CHECK_MSG(info.multiroot_addresses.empty(), "%s", "m_info.multiroot_addresses.empty()");

  const uint64_t base = offset;
  info.root_public_key_hash = chain.dword(base, "root public key hash");
  info.public_key_selection = chain.dword(base + 4, "public key selection");
  const uint32_t key_tag = chain.dword(base + ROOT_LEADING_BYTES, "root key tag");
  KESTRO_CHECK_MSG(key_tag != 0 && key_tag == walk.param.public_key_magic_num, "%s",
                   "temp != 0 && temp == m_param.public_key_magic_num");

  // The digest behind the root key hash: of X||Y for a single root, of the
  // whole root-key area for several.
  uint32_t digest_size = 48;
  uint64_t hashed = base + ROOT_LEADING_BYTES;
  // Checked before the digest, so the root-key area is never negative.
  if (info.multiroot) KESTRO_CHECK_MSG(data_length > ROOT_LEADING_BYTES, "%s", "root_data_size > 0");
  if (!info.multiroot) {
    KESTRO_CHECK_MSG(data_length == 8 + 24 + 2 * 32 || data_length == 8 + 24 + 2 * 48, "%s",
                     "data_length == (8 + 24 + (2 * 32)) || data_length == (8 + 24 + (2 * 48))");
    digest_size = chain.dword(base + ROOT_LEADING_BYTES + 12, "root key curve tag") == PRIME256V1_MAGIC ? 32 : 48;
    hashed = base + ROOT_LEADING_BYTES + KEY_HEADER_SIZE;
  }
  const uint64_t hashed_size = base + data_length - hashed;
  {
    const KESTRO_UNTRACKED_BUFFER sha(
        ZAV_COMMON::get_block_sha(chain.bytes(hashed, hashed_size, "root key area"), hashed_size, digest_size),
        digest_size);
    KESTRO_CHECK_MSG(sha.get() != nullptr, "%s", "sha != NULL");
    KESTRO_CHECK_MSG(info.root_public_key_hash == get_dword(sha.get()), "%s",
                     "m_info.root_public_key_hash == get_dword(sha)");
    info.public_key_hash = fuse_string(sha.get(), digest_size);
  }
  if (verbose())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Fuse: %s", info.public_key_hash.c_str());

  if (!info.multiroot) {
    KESTRO_CHECK_MSG(info.public_key_selection == 0, "%s", "m_info.public_key_selection == 0");
  } else {
    read_multiroot_keys(walk, base, data_length, indent);
  }
  const uint64_t selected = base + ROOT_LEADING_BYTES + info.public_key_selection;
  info.curve_magic_num = chain.dword(selected + 12, "root key curve tag");
  info.permission = chain.dword(selected + 16, "root key permission");
  KESTRO_CHECK_MSG(info.permission == FULL_PERMISSION,
                   "Root key can only have permission value of 0xFFFFFFFF but found 0x%08X", info.permission);
  KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(info.curve_magic_num, nullptr, &info.nid, &info.curve_size, nullptr,
                                                    nullptr);
  if (!info.multiroot) {
    const uint32_t cancel_id = chain.dword(base + ROOT_LEADING_BYTES + 20, "root key cancel ID");
    info.cancel_ids.push_back(cancel_id);
    KESTRO_CHECK_MSG(cancel_id == NO_CANCEL_ID, "Root key can only have cancel ID of -1 but found 0x%08X", cancel_id);
    KESTRO_CHECK_MSG(chain.dword(base + ROOT_LEADING_BYTES + 4, "root key X size") == info.curve_size, "%s",
                     "get_dword(&data[offset + 8 + 4]) == m_info.curve_size");
    KESTRO_CHECK_MSG(chain.dword(base + ROOT_LEADING_BYTES + 8, "root key Y size") == info.curve_size, "%s",
                     "get_dword(&data[offset + 8 + 8]) == m_info.curve_size");
    KESTRO_CHECK_MSG(8 + 24 + 2 * info.curve_size == data_length, "%s",
                     "(8 + 24 + (2 * m_info.curve_size)) == data_length");
  }
  KESTRO_CHECK_MSG(
      ROOT_LEADING_BYTES + uint64_t{info.public_key_selection} + KEY_HEADER_SIZE + 2 * uint64_t{info.curve_size} <=
          data_length,
      "%s", "(8 + m_info.public_key_selection + 24 + (2 * m_info.curve_size)) <= data_length");
  const BYTE* xy = chain.bytes(selected + KEY_HEADER_SIZE, 2 * uint64_t{info.curve_size}, "root key X and Y");
  keys.add(new KESTRO_PUBLIC_SIGNING_KEY(walk.name, xy, info.curve_size, info.nid, walk.print, indent));
  offset = static_cast<uint32_t>(base + data_length);
}

// A public-key entry's data at `offset`: the next key of the chain.
void read_public_key_entry(CHAIN_WALK& walk, uint32_t& offset, uint32_t data_length, uint32_t indent, KEY_LIST& keys) {
  const KESTRO_BLOCK_READER& chain = walk.chain;
  KESTRO_ZSG_INFO& info = walk.info;
  KESTRO_CHECK_MSG(info.curve_magic_num != 0, "%s", "m_info.curve_magic_num != 0");
  KESTRO_CHECK_MSG(info.curve_size != 0, "%s", "m_info.curve_size != 0");
  KESTRO_CHECK_MSG(info.nid != 0, "%s", "m_info.nid != 0");
  KESTRO_CHECK_MSG(info.cancel_ids.size() >= 1, "%s", "m_info.cancel_ids.size() >= 1");
  const uint64_t base = offset;
  const uint32_t key_tag = chain.dword(base, "public key tag");
  KESTRO_CHECK_MSG(key_tag != 0 && key_tag == walk.param.public_key_magic_num,
                   "Public key magic number 0x%08X does not match with expected magic number 0x%08X for multi-root %d",
                   key_tag, walk.param.public_key_magic_num, info.multiroot ? 1 : 0);
  const uint32_t curve_magic = chain.dword(base + 12, "public key curve tag");
  KESTRO_CHECK_MSG(info.curve_magic_num == curve_magic, "%s",
                   "m_info.curve_magic_num == get_dword(&data[offset + 12])");
  info.permission &= chain.dword(base + 16, "public key permission");
  add_cancel_id(info, chain.dword(base + 20, "public key cancel ID"));
  uint32_t nid = 0;
  uint32_t curve_size = 0;
  KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(curve_magic, nullptr, &nid, &curve_size, nullptr, nullptr);
  KESTRO_CHECK_MSG(nid == info.nid, "%s", "Detect mix ECDSA curve prime256v1 and secp384r1");
  KESTRO_CHECK_MSG(curve_size == info.curve_size, "%s", "curve_size == m_info.curve_size");
  if (!info.multiroot) {
    KESTRO_CHECK_MSG(chain.dword(base + 4, "public key X size") == info.curve_size, "%s",
                     "get_dword(&data[offset + 4]) == m_info.curve_size");
    KESTRO_CHECK_MSG(chain.dword(base + 8, "public key Y size") == info.curve_size, "%s",
                     "get_dword(&data[offset + 8]) == m_info.curve_size");
  }
  KESTRO_CHECK_MSG(24 + 2 * info.curve_size == data_length, "%s", "(24 + (2 * m_info.curve_size)) == data_length");
  const BYTE* xy = chain.bytes(base + KEY_HEADER_SIZE, 2 * uint64_t{info.curve_size}, "public key X and Y");
  keys.add(new KESTRO_PUBLIC_SIGNING_KEY(walk.name, xy, info.curve_size, info.nid, walk.print, indent));
  offset = static_cast<uint32_t>(base + data_length);
}

// The signature at `offset`, made by `key` over `signed_bytes`.
void read_signature(CHAIN_WALK& walk, uint32_t& offset, uint32_t signature_length, const KESTRO_SIGNING_KEY& key,
                    const BYTE* signed_bytes, uint32_t signed_size, uint32_t indent) {
  const KESTRO_BLOCK_READER& chain = walk.chain;
  const KESTRO_ZSG_INFO& info = walk.info;
  const uint32_t n = info.curve_size;
  KESTRO_CHECK_MSG(n == 32 || n == 48, "%s", "m_info.curve_size == 32 || m_info.curve_size == 48");
  KESTRO_CHECK_MSG(SIGNATURE_HEADER_SIZE + 2 * n == signature_length, "%s",
                   "(16 + (2 * m_info.curve_size)) == signature_length");
  const uint64_t base = offset;
  KESTRO_CHECK_MSG(chain.dword(base, "signature tag") == SIGNATURE_MAGIC, "%s",
                   "get_dword(&data[offset]) == 0x74881520");
  const uint32_t r_size = chain.dword(base + 4, "signature R size");
  const uint32_t s_size = chain.dword(base + 8, "signature S size");
  if (info.multiroot) {
    KESTRO_CHECK_MSG(r_size == 0, "%s", "get_dword(&data[offset + 4]) == 0");
    KESTRO_CHECK_MSG(s_size == 0, "%s", "get_dword(&data[offset + 8]) == 0");
  } else {
    KESTRO_CHECK_MSG(r_size == n, "%s", "get_dword(&data[offset + 4]) == m_info.curve_size");
    KESTRO_CHECK_MSG(s_size == n, "%s", "get_dword(&data[offset + 8]) == m_info.curve_size");
  }
  const HASH_KIND* hash = find_hash_kind(chain.dword(base + 12, "signature hash tag"));
  KESTRO_CHECK_MSG(hash != nullptr, "%s",
                   "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || "
                   "signature_hash_magic == 0x46652138");
  const BYTE* rs = chain.bytes(base + SIGNATURE_HEADER_SIZE, 2 * uint64_t{n}, "signature R and S");
  key.verify(signed_bytes, signed_size, hash->digest_size, rs, 2 * n, indent);
  offset = static_cast<uint32_t>(base + signature_length);
}

}  // namespace

KESTRO_ZSG_READER::KESTRO_ZSG_READER(const BYTE* data, uint32_t size, const BYTE* block0, bool print, uint32_t indent) {
  KESTRO_CHECK_MSG(data != nullptr && size > 0, "%s", "data != NULL && size > 0");
  parse(data, size, print, indent, block0);
}

KESTRO_ZSG_READER::KESTRO_ZSG_READER(const std::string& zsg_file, bool print, uint32_t indent) : m_name(zsg_file) {
  if (KESTRO_SETTING_MGR::is_standalone_exe())
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Read ZSG %s", zsg_file.c_str());
  BYTE* raw = nullptr;
  DWORD size = 0;
  const bool read = ZAV_COMMON::zav_open_input_bin_file(zsg_file, raw, size);
  // Owned here until the parse succeeds: a failed parse runs no destructor.
  std::unique_ptr<BYTE[]> bytes(raw);
  if (!read || bytes == nullptr || size < ENTRY_GRANULE || size > MAX_CHAIN_SIZE || size % ENTRY_GRANULE != 0) return;
  parse(bytes.get(), size, print, indent + 1, nullptr);
  m_data = bytes.release();
  m_size = size;
}

KESTRO_ZSG_READER::~KESTRO_ZSG_READER() {
  delete[] m_data;
  kestro_release_owned_record(m_key, false);
}

void KESTRO_ZSG_READER::parse(const BYTE* data, uint32_t size, bool print, uint32_t indent, const BYTE* block0) {
  KESTRO_CHECK_MSG(m_key == nullptr, "%s", "m_key == NULL");
  KESTRO_CHECK_MSG(data != nullptr && size > 0 && size <= MAX_CHAIN_SIZE && size % ENTRY_GRANULE == 0, "%s",
                   "data != NULL && size > 0 && size <= 3744 && (size % 8) == 0");
  const KESTRO_BLOCK_READER chain(data, size);
  CHAIN_WALK walk{chain, m_name, m_info, m_param, print};
  KEY_LIST keys;
  uint32_t offset = 0;

  if (verbose()) ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "%s", "Entry #0");
  const ENTRY_INFO root = read_entry_header(chain, offset, true);
  check_entry_kind(root, true, false);
  m_info.root_hash_select = root.reserve;
  set_root_param(walk, root.magic_num);
  read_root_entry(walk, offset, root.data_length, indent + 1, keys);
  KESTRO_CHECK_MSG(keys.size() > 0, "%s", "public_key != NULL");
  KESTRO_CHECK_MSG(offset <= size, "%s", "offset <= size");

  bool complete = false;
  while (true) {
    m_info.entries += 1;
    if (offset >= size) break;
    KESTRO_CHECK_MSG(!complete, "%s", "!complete");
    if (verbose())
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, message_offset(indent), "Entry #%d", int(m_info.entries));
    const ENTRY_INFO entry = read_entry_header(chain, offset, true);
    KESTRO_CHECK_MSG(entry.magic_num == PUBLIC_KEY_ENTRY_MAGIC || entry.magic_num == FINAL_ENTRY_MAGIC, "%s",
                     "entry_info_and_length.magic_num == 0x92540917 || entry_info_and_length.magic_num == 0x15364367");
    complete = entry.magic_num == FINAL_ENTRY_MAGIC;
    check_entry_kind(entry, false, complete);
    KESTRO_CHECK_MSG(offset < size, "%s", "offset < size");
    KESTRO_CHECK_MSG(entry.signature_length != 0, "%s", "entry_info_and_length.signature_length");
    const BYTE* signed_bytes = nullptr;
    uint32_t signed_size = 0;
    if (entry.data_length > 0) {
      signed_bytes = chain.bytes(offset, entry.data_length, "public key entry data");
      signed_size = entry.data_length;
      read_public_key_entry(walk, offset, entry.data_length, indent + 1, keys);
      KESTRO_CHECK_MSG(keys.size() > 1, "%s", "public_key != NULL");
      KESTRO_CHECK_MSG(offset <= size, "%s", "offset <= size");
    } else {
      KESTRO_CHECK_MSG(block0 != nullptr, "%s", "block0 != NULL");
      signed_bytes = block0;
      signed_size = _4K_SIZE_;
    }
    KESTRO_CHECK_MSG(keys.size() > 0, "%s", "public_keys.size()");
    read_signature(walk, offset, entry.signature_length, keys.front(), signed_bytes, signed_size, indent + 1);
    keys.release_front();
    KESTRO_CHECK_MSG(offset <= size, "%s", "offset <= size");
  }
  KESTRO_CHECK_MSG(offset == size, "%s", "offset == size");
  if (complete) {
    KESTRO_CHECK_MSG(keys.size() == 0, "%s", "public_keys.size() == 0");
  } else {
    KESTRO_CHECK_MSG(keys.size() == 1, "%s", "public_keys.size() == 1");
    m_key = keys.take();
  }
}

uint32_t KESTRO_ZSG_READER::get_chain_size(const BYTE* data, uint32_t size, int32_t entries) {
  KESTRO_CHECK_MSG(entries > 0 || entries == -1, "%s", "entries > 0 || entries == -1");
  KESTRO_CHECK_MSG(data != nullptr, "%s", "data != NULL");
  const KESTRO_BLOCK_READER chain(data, size);
  uint32_t offset = 0;
  uint32_t total = 0;
  for (int32_t i = 0; entries == -1 || i < entries; ++i) {
    // Only the headers are read here; the entries' bytes are the caller's
    // to bound.
    const uint32_t start = offset;
    const ENTRY_INFO entry = read_entry_header(chain, offset, false);
    offset = start + entry.length;
    total += entry.length;
    KESTRO_CHECK_MSG(total <= _4K_SIZE_, "%s", "data_size <= _4K_SIZE_");
    if (entries == -1) {
      if (entry.magic_num == FINAL_ENTRY_MAGIC) break;
    } else if (i == entries - 1) {
      KESTRO_CHECK_MSG(entry.magic_num == FINAL_ENTRY_MAGIC, "%s", "entry_info.magic_num == 0x15364367");
    }
  }
  return total;
}
