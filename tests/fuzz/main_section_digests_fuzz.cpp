// A main section's block digests hashed ahead on their own thread
// (kestro_bitstream_analyzer_digests): a well-formed section of 1 to 16
// blocks built from the input's bytes, then, when asked, one byte of it
// changed and its descriptor resealed, so that the section hash passes and
// the per-block digests are what catches the change. A sound section must
// pass; the copying and the no-copy analysis must answer alike; a digest a
// mismatch reports as recalculated must be the true digest of one of the
// section's 4 KB blocks.
//   byte 0: bit 0 SHA-384, bit 1 change a byte; byte 1: block count - 1
//   (low 4 bits); bytes 2-5: the changed byte's offset and bits; the rest
//   fills the blocks' comment bytes in turn.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"

namespace {
constexpr DWORD BLOCK = 4096;

// "" or the text the analysis raised.
template <class F>
std::string outcome(F&& f) {
  std::string text;
  try {
    f();
  } catch (const std::exception& e) {
    text = std::string("raised: ") + e.what();
  }
  kestro_fuzz_messages().clear();
  return text;
}

// The hex digest a "[recalculate]" message names; "" when it names none.
std::string recalculated(const std::string& text) {
  const size_t end = text.find(" [recalculate]");
  if (end == std::string::npos) return "";
  const size_t start = text.rfind(' ', end - 1);
  return start == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 6 || size > (1u << 20)) return 0;
  const bool sha384 = (data[0] & 1) != 0;
  const bool change = (data[0] & 2) != 0;
  const DWORD blocks = (data[1] & 15) + 1u;
  const DWORD where = DWORD{data[2]} | DWORD{data[3]} << 8 | DWORD{data[4]} << 16;
  const BYTE flip = data[5] == 0 ? 1 : data[5];
  kestro_builders::MAIN_SECTION plan;
  plan.sha384 = sha384;
  size_t next = 6;
  for (DWORD b = 0; b < blocks; ++b) {
    std::vector<BYTE> block = kestro_builders::comment_block(b);
    for (DWORD i = 8; i < BLOCK && size > 6; ++i, ++next) block[i] = data[6 + (next - 6) % (size - 6)];
    plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, block});
  }
  std::vector<BYTE> section;
  kestro_fuzz_guard([&] { section = kestro_builders::build(plan); });
  if (section.empty()) return 0;
  if (change) {
    section[where % section.size()] ^= flip;
    // Resealing reads the section's size from its descriptor: only a size
    // left as it is can be trusted there.
    if (get_dword(section.data() + 8) == section.size()) kestro_builders::reseal_main(section.data());
  }

  std::string copied;
  std::string listed;
  {
    std::vector<KESTRO_BITSTREAM_BLOCK> out;
    KESTRO_BITSTREAM_INFO info;
    DWORD hash = 0;
    copied = outcome([&] {
      KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(section.data(), DWORD(section.size()), "tuskar", 1, out, info, hash,
                                                   true, true);
    });
    for (KESTRO_BITSTREAM_BLOCK& b : out) KESTRO_RELEASE_ARRAY(b.data);
  }
  {
    std::vector<KESTRO_BITSTREAM_BLOCK> out;
    KESTRO_BITSTREAM_INFO info;
    listed = outcome([&] {
      KESTRO_BITSTREAM_ANALYZER::analyze_bitstream_layout(section.data(), DWORD(section.size()), "tuskar", out, info);
    });
  }
  if (copied != listed) __builtin_trap();
  if (!change && !copied.empty()) __builtin_trap();
  const std::string digest = recalculated(copied);
  if (!digest.empty()) {
    std::set<std::string> true_digests;
    const unsigned bits = digest.size() == 96 ? 384 : 256;
    for (size_t at = 0; at + BLOCK <= section.size(); at += BLOCK) {
      const std::vector<BYTE> sha = kestro_builders::sha(section.data() + at, BLOCK, bits);
      true_digests.insert(
          ZAV_COMMON::convert_byte_array_to_standard_hex_string(sha.data(), DWORD(sha.size()), false, false));
    }
    if (true_digests.count(digest) == 0) __builtin_trap();
  }
  return 0;
}
