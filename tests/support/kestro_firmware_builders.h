// Builders of firmware images (".fw"): a FIXED action with the digest table
// of its data blocks, the data blocks, optionally an UPGRADE action with its
// data or a combined FIXED-and-UPGRADE block in front, and the MFST block
// that the library's manifest writer appends. Digests come from EVP here.
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_common_firmware.h"

namespace kestro_builders {

constexpr DWORD UPGRADE_ACTION_CODE = 16;
constexpr DWORD FIXED_ACTION_CODE = 17;
constexpr DWORD UPGRADE_ACTION_MAGIC = 0x6DABF6E8;

// A FIXED action of `id` whose table lists the digests of `data`.
inline std::vector<BYTE> fixed_action_block(DWORD id, const std::vector<std::vector<BYTE>>& data, bool sha384) {
  std::vector<BYTE> b(BLOCK);
  const DWORD entry = sha384 ? 48 : 32;
  put_dword(b.data(), FIXED_ACTION_CODE);
  put_dword(b.data() + 4, DWORD(24 + data.size() * entry));
  put_dword(b.data() + 8, id);
  put_dword(b.data() + 12, DWORD(data.size()));
  for (size_t k = 0; k < data.size(); ++k)
    std::memcpy(b.data() + 24 + k * entry, sha(data[k].data(), BLOCK, sha384 ? 384 : 256).data(), entry);
  return b;
}

// An UPGRADE action of `size` bytes at `at` that announces `count` blocks.
inline void put_upgrade_action(BYTE* at, DWORD size, DWORD count) {
  put_dword(at, UPGRADE_ACTION_CODE);
  put_dword(at + 4, size);
  put_dword(at + 8, count);
  put_dword(at + 16, UPGRADE_ACTION_MAGIC);
}

struct FIRMWARE_IMAGE {
  enum LEAD { FIXED, COMBINED, UPGRADE };
  LEAD lead = FIXED;  // leading hashed blocks: 1, 2 or 3
  std::string name = "fw_main";
  DWORD firmware_id = 7;
  bool sha384 = false;
  std::vector<DWORD> data_routings = {0, 1};  // one data block per entry
  // Manifest lines; an empty text leaves the line out.
  std::string jtagid = "0x0345A0DD";
  std::string pcf_name = "tk5_test";
  std::string pause_points;
  std::string blocks_to_hash = "auto";  // "auto": the number of the lead
  std::string routing_text;             // replaces the derived "DataRouting=" value
};

// The blocks before the MFST block.
inline std::vector<std::vector<BYTE>> firmware_blocks(const FIRMWARE_IMAGE& plan) {
  std::vector<std::vector<BYTE>> data;
  for (size_t k = 0; k < plan.data_routings.size(); ++k) data.push_back(data_block(DWORD(100 + k)));
  std::vector<std::vector<BYTE>> blocks;
  if (plan.lead == FIRMWARE_IMAGE::COMBINED) {
    std::vector<BYTE> b(BLOCK);
    put_dword(b.data(), FIXED_ACTION_CODE);
    put_dword(b.data() + 4, 24);
    put_dword(b.data() + 8, plan.firmware_id);
    put_upgrade_action(b.data() + 24, 32, 0);
    blocks.push_back(b);
  } else if (plan.lead == FIRMWARE_IMAGE::UPGRADE) {
    std::vector<BYTE> b(BLOCK);
    put_upgrade_action(b.data(), 64, 1);
    blocks.push_back(b);
    blocks.push_back(data_block(99));
  }
  blocks.push_back(fixed_action_block(plan.firmware_id, data, plan.sha384));
  blocks.insert(blocks.end(), data.begin(), data.end());
  return blocks;
}

inline std::string manifest_text(const FIRMWARE_IMAGE& plan) {
  const size_t lead = plan.lead == FIRMWARE_IMAGE::FIXED ? 1 : plan.lead == FIRMWARE_IMAGE::COMBINED ? 2 : 3;
  std::string routes;
  for (size_t k = 0; k < lead; ++k) routes += "2 ";
  for (DWORD r : plan.data_routings) routes += std::to_string(r) + " ";
  routes.pop_back();
  std::string text = "[" + plan.name + "]\nFirmwareId=" + std::to_string(plan.firmware_id) + "\n";
  if (!plan.jtagid.empty()) text += "JTAGID=" + plan.jtagid + "\n";
  if (!plan.pcf_name.empty()) text += "PCFNAME=" + plan.pcf_name + "\n";
  text += "DataRouting=" + (plan.routing_text.empty() ? routes : plan.routing_text) + "\n";
  if (!plan.pause_points.empty()) text += "PausePoints=" + plan.pause_points + "\n";
  if (plan.blocks_to_hash == "auto")
    text += "BlocksToHash=" + std::to_string(lead) + "\n";
  else if (!plan.blocks_to_hash.empty())
    text += "BlocksToHash=" + plan.blocks_to_hash + "\n";
  return text;
}

inline std::vector<BYTE> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `blocks` to `path` (a ".fw" name), lets the manifest writer append
// the MFST block of `manifest`, and returns the image's bytes.
inline std::vector<BYTE> write_firmware(const std::string& path, const std::vector<std::vector<BYTE>>& blocks,
                                        const std::string& manifest) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  KESTRO_COMMON_FIRMWARE::write_out_mfest(path, manifest);
  return read_file_bytes(path);
}

inline std::vector<BYTE> build_firmware(const std::string& path, const FIRMWARE_IMAGE& plan) {
  return write_firmware(path, firmware_blocks(plan), manifest_text(plan));
}

}  // namespace kestro_builders
