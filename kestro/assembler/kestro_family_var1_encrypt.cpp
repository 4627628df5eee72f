// The encryption pass over a run's merged sections.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestro_bitstream_encryption.h"
#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_sections.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

struct ENCRYPTION_CHOICE {
  bool encrypt = false;
  DWORD key_select = 0;
  DWORD update_ratio = 0;
  DWORD cnoc_scrambling = 0;
};

// Frees every block of every section, last section first, and empties the
// section list; the caller's records stay.
void release_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams) {
  std::vector<KESTRO_TRACKER*> no_records;
  family_var1_sections::release_sections(bitstreams, no_records);
}

}  // namespace

void KESTRO_FAMILY_VAR1::encrypt_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                          std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                          bool is_fw_file) {
  KESTRO_CHECK(voren != NULL);
  KESTRO_CHECK(m_argument != NULL);
  ENCRYPTION_CHOICE choice;
  if (!is_fw_file) {
    // The settings element with the host's overrides over it, as every
    // section sees it: an override decides here too.
    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
    std::vector<std::string> texts(settings.attribute_info.size());
    if (!voren->settings.empty()) {
      const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* root_settings = voren->settings.front();
      KESTRO_CHECK(root_settings->attribute_info.size() == texts.size());
      for (size_t i = 0; i < texts.size(); ++i) texts[i] = root_settings->attribute_info[i].value;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string override_text = m_argument->get_settings_override(static_cast<uint32_t>(i));
      if (!override_text.empty()) texts[i] = override_text;
    }
    ZAV_COMMON_XML::overwrite_attribute_string(&settings, texts);
    const std::string& setting = settings.attribute.encryption;
    if (ZAV_COMMON::compare_strings(setting, {"ON", "OFF"}, false)) {
      choice.encrypt = ZAV_COMMON::compare_string(setting, "ON", false);
      choice.key_select = settings.attribute.encryption_key_select;
      choice.update_ratio = settings.attribute.encryption_update_ratio;
    } else if (const PB::OPTIONS* option = get_option_data()) {
      KESTRO_CHECK(option->has_device());
      const auto& device = option->device();
      KESTRO_CHECK(device.has_sdm());
      const auto& sdm = device.sdm();
      choice.encrypt = sdm.has_encryption() && sdm.encryption();
      if (choice.encrypt) {
        KESTRO_CHECK(device.sdm().has_encryption_key_select());
        KESTRO_CHECK(device.sdm().has_encryption_update_ratio());
        // The options count the keys from 0, the engine from 1.
        if (sdm.encryption_key_select() > 2)
          KESTRO_ERROR("Key Select %d is not supported", static_cast<int>(sdm.encryption_key_select()));
        choice.key_select = sdm.encryption_key_select() + 1;
        choice.update_ratio = sdm.encryption_update_ratio();
        choice.cnoc_scrambling = sdm.has_cnoc_scrambling() && sdm.cnoc_scrambling() ? 0xFFFFFFFF : 0;
      }
    }
  }

  if (choice.encrypt) {
    // Summed in 64 bits: the engine takes a 32-bit length, so a larger
    // bitstream is refused before anything is allocated.
    uint64_t total = 0;
    for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) {
      KESTRO_CHECK(bitstream != NULL);
      KESTRO_CHECK(bitstream->size());
      for (const KESTRO_BITSTREAM_BLOCK& block : *bitstream) {
        KESTRO_CHECK(block.data != NULL);
        total += block.size;
      }
    }
    if (total > 0xFFFFFFFFull)
      KESTRO_ERROR("The bitstream of %llu bytes is too large to encrypt", static_cast<unsigned long long>(total));
    const DWORD data_input_size = static_cast<DWORD>(total);

    BYTE* data = new BYTE[data_input_size];
    KESTRO_TRACK_ARRAY(data);
    std::vector<KESTRO_BITSTREAM_BLOCK> new_bitstream;
    DWORD size = 0;
    DWORD cmf_size = 0;
    try {
      for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) {
        for (const KESTRO_BITSTREAM_BLOCK& block : *bitstream) {
          if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
            KESTRO_CHECK(cmf_size == 0);
            cmf_size = block.size;
          }
          std::memcpy(data + size, block.data, block.size);
          size += block.size;
        }
      }
      KESTRO_CHECK(size == data_input_size);

      {
        KESTRO_BITSTREAM_ENCRYPTION engine(data, data_input_size, new_bitstream, m_argument->family_pcf, "RANDOM",
                                           choice.key_select, choice.update_ratio, m_argument->thread_count,
                                           choice.cnoc_scrambling, 1, &m_encryption_data_info);
      }
      KESTRO_CHECK(new_bitstream.size());
      KESTRO_CHECK(choice.update_ratio == 0 || m_encryption_data_info.size() == 0);
    } catch (...) {
      for (KESTRO_BITSTREAM_BLOCK& block : new_bitstream) KESTRO_RELEASE_ARRAY(block.data);
      KESTRO_RELEASE_ARRAY(data);
      throw;
    }
    KESTRO_RELEASE_ARRAY(data);

    const size_t section_size = bitstreams.size();
    release_sections(bitstreams);

    // The engine's blocks move into the new sections; what is left of them
    // when a check fails is released with the sections built so far.
    size_t next = 0;
    bool cmf_back = false;
    try {
      for (; next < new_bitstream.size(); ++next) {
        KESTRO_BITSTREAM_BLOCK& block = new_bitstream[next];
        bool starts_section = false;
        if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
          // Only one CMF block may come back, and only when one went in.
          KESTRO_CHECK_MSG(!cmf_back, "%s", "size == 0");
          KESTRO_CHECK_MSG(cmf_size > 0 && block.size == cmf_size, "%s",
                           "cmf_size > 0 && new_bitstream.front().size == cmf_size");
          cmf_back = true;
          starts_section = true;
        } else {
          KESTRO_CHECK_MSG(block.size == _4K_SIZE_, "%s",
                           "new_bitstream.front().type == KESTRO_CPU_BISTREAM_CMF_BLOCK || "
                           "new_bitstream.front().size == _4K_SIZE_");
          starts_section = block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK;
        }
        if (starts_section) {
          auto* section = new std::vector<KESTRO_BITSTREAM_BLOCK>();
          KESTRO_TRACK_OBJECT(section);
          bitstreams.push_back(section);
        }
        KESTRO_CHECK(!bitstreams.empty());
        bitstreams.back()->push_back(block);
        block.data = nullptr;
      }
      KESTRO_CHECK(section_size == DWORD(bitstreams.size()));
    } catch (...) {
      for (; next < new_bitstream.size(); ++next) KESTRO_RELEASE_ARRAY(new_bitstream[next].data);
      release_sections(bitstreams);
      throw;
    }
  }

  if (m_sof_reader != NULL)
    m_sof_reader->get_device_info()->value_info.set_bool("bitstream_encryption", choice.encrypt, true);
}
