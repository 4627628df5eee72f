#include <cstring>
#include <filesystem>
#include <system_error>

#include "kestro_common_firmware.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {

MEM_INITIALIZER g_mem_initializer("KESTRO");

typedef std::string STL_STRING;

std::vector<BYTE> mfst_block(const std::string& text) {
  std::vector<BYTE> block(_4K_SIZE_, 0);
  memcpy(block.data() + KESTRO_MFST_TAG_OFFSET, KESTRO_MFST_TAG, KESTRO_MFST_TAG_SIZE);
  put_dword(block.data() + KESTRO_MFST_LENGTH_OFFSET, static_cast<uint32_t>(text.size()));
  memcpy(block.data() + KESTRO_MFST_TEXT_OFFSET, text.data(), text.size());
  return block;
}

// Puts the image back to the size it had before the block was appended.
void restore_size(const std::string& path, uint64_t size) {
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
}

}  // namespace

void KESTRO_COMMON_FIRMWARE::write_out_mfest(std::string firmware_path, std::string mfest_string) {
  KESTRO_CHECK_MSG((mfest_string.size() + KESTRO_MFST_TEXT_OFFSET) <= _4K_SIZE_, "%s",
                   "(mfest_string.size() + 12) <= _4K_SIZE_");
  std::string mfest_file = ZAV_COMMON::change_extension(firmware_path, ".fw", ".mfest");
  KESTRO_CHECK(mfest_file.size());
  // The block goes onto a finished image; a missing image is never created.
  std::error_code ec;
  const bool image_exists = std::filesystem::is_regular_file(firmware_path, ec);
  KESTRO_CHECK_MSG(image_exists, "Firmware file %s does not exist", firmware_path.c_str());
  const uint64_t image_size = std::filesystem::file_size(firmware_path, ec);
  KESTRO_CHECK_MSG(!ec, "Cannot read the size of firmware file %s", firmware_path.c_str());
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(),
                              "Generating mfest file %s ...", mfest_file.c_str());
  }

  // The side file is renamed into place only once the block is on the image,
  // so a failure leaves neither half done. A file that cannot be made or
  // written (a full disk, no inode left, a read-only file system) is
  // refused as that file with the system's reason, not as a fault of the
  // program.
  RUX_WHOLE_FILE text_file;
  const auto text_file_refused = [&] {
    refuse_bad_input(mfest_file, [&] {
      KESTRO_ERROR("Failed to write manifest file %s: %s", mfest_file.c_str(),
                   rux_error_reason(text_file.error(), mfest_file).c_str());
    });
  };
  if (!text_file.open(mfest_file))
    refuse_bad_input(mfest_file, text_file.error(), [] { KESTRO_ERROR("%s", "text_file != NULL"); });
  if (!text_file.write(mfest_string.c_str(), strlen(mfest_string.c_str()))) text_file_refused();

  RUX_WHOLE_FILE fw_file;
  if (!fw_file.open(firmware_path, true))
    refuse_bad_input(firmware_path, fw_file.error(), [] { KESTRO_ERROR("%s", "fw_file.good()"); });
  std::vector<BYTE> block = mfst_block(mfest_string);
  if (!fw_file.write(block.data(), block.size()) || !fw_file.commit())
    refuse_bad_input(firmware_path, [&] {
      KESTRO_ERROR("Failed to append the manifest block to %s: %s", firmware_path.c_str(),
                   rux_error_reason(fw_file.error(), firmware_path).c_str());
    });
  if (!text_file.commit()) {
    restore_size(firmware_path, image_size);
    text_file_refused();
  }
}

void KESTRO_COMMON_FIRMWARE::hack_mfest_string(std::string& mfest_string, std::string field, DWORD value, BYTE action) {
  KESTRO_CHECK((action >> 6) == 0 || (action >> 6) == 1);
  KESTRO_CHECK(field.size() > 1 && field.back() == '=');
  const size_t field_length = field.size();
  const size_t field_index = mfest_string.find(field);
  KESTRO_CHECK(field_index != STL_STRING::npos);
  const size_t field_end_index = mfest_string.find('\n', field_index);
  KESTRO_CHECK(field_end_index != STL_STRING::npos && field_end_index > field_index &&
               (field_end_index - field_index) > field_length);
  const size_t value_index = field_index + field_length;
  std::string original_value = mfest_string.substr(value_index, field_end_index - value_index);
  KESTRO_CHECK(original_value.size());
  std::vector<std::string> values =
      ZAV_COMMON::split_string(original_value, " ", false, false, 0xFFFFFFFF, {}, "", true);
  KESTRO_CHECK(values.size());
  const DWORD action_pos = action & 0x3F;
  KESTRO_CHECK(action_pos < DWORD(values.size()));
  const std::string new_value = stl_sprintf("%d", static_cast<int32_t>(value));
  if ((action & 0x40) == 0)
    values[action_pos] = new_value;
  else
    values.insert(values.begin() + action_pos, new_value);
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) joined += (i == 0 ? "" : " ") + values[i];
  mfest_string.replace(value_index, original_value.size(), joined);
}
