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

using BLOCK_LIST = KESTRO_OWNED_BLOCK_LIST<KESTRO_BITSTREAM_BLOCK>;

// Frees every block of every section, last section first, and empties the
// section list; the caller's records stay.
void release_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams) {
  std::vector<KESTRO_TRACKER*> no_records;
  family_var1_sections::release_sections(bitstreams, no_records);
}

// The settings element with the host's overrides over it, as every section
// sees it: an override decides here too.
void resolve_root_settings(const ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN& voren, const KESTRO_TUSKAR_ARG& argument,
                           ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS& settings) {
  std::vector<std::string> texts(settings.attribute_info.size());
  if (!voren.settings.empty()) {
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* root_settings = voren.settings.front();
    KESTRO_CHECK(root_settings->attribute_info.size() == texts.size());
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = root_settings->attribute_info[i].value;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string override_text = argument.get_settings_override(static_cast<uint32_t>(i));
    if (!override_text.empty()) texts[i] = override_text;
  }
  ZAV_COMMON_XML::overwrite_attribute_string(&settings, texts);
}

// The choice of the options' security message, when the settings leave it
// open.
ENCRYPTION_CHOICE choice_from_options(const PB::OPTIONS& option) {
  ENCRYPTION_CHOICE choice;
  KESTRO_CHECK_MSG(option.has_device(), "%s", "option->has_device()");
  const auto& device = option.device();
  KESTRO_CHECK(device.has_sdm());
  const auto& sdm = device.sdm();
  choice.encrypt = sdm.has_encryption() && sdm.encryption();
  if (!choice.encrypt) return choice;
  KESTRO_CHECK(device.sdm().has_encryption_key_select());
  KESTRO_CHECK(device.sdm().has_encryption_update_ratio());
  // The options count the keys from 0, the engine from 1.
  if (sdm.encryption_key_select() > 2)
    KESTRO_ERROR("Key Select %d is not supported", static_cast<int>(sdm.encryption_key_select()));
  choice.key_select = sdm.encryption_key_select() + 1;
  choice.update_ratio = sdm.encryption_update_ratio();
  choice.cnoc_scrambling = sdm.has_cnoc_scrambling() && sdm.cnoc_scrambling() ? 0xFFFFFFFF : 0;
  return choice;
}

// The byte count of all sections. Summed in 64 bits: the engine takes a
// 32-bit length, so a larger bitstream is refused before anything is
// allocated.
DWORD encryption_input_size(const std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams) {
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
  return static_cast<DWORD>(total);
}

// Copies every block into `data` in order; returns the size of the one CMF
// block (0 without one).
DWORD join_sections(const std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams, BYTE* data,
                    DWORD data_input_size) {
  DWORD size = 0;
  DWORD cmf_size = 0;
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
  return cmf_size;
}

// Moves the engine's blocks into new sections, one at the CMF block and one
// at each main descriptor. What a failed check leaves of them stays in
// `encrypted`; the sections built so far stay in the list.
void split_into_sections(BLOCK_LIST& encrypted, DWORD cmf_size,
                         std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams) {
  bool cmf_back = false;
  for (KESTRO_BITSTREAM_BLOCK& block : encrypted.list) {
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
  encrypted.list.clear();
}

// The engine knows one layout of an encrypted section: its main descriptor,
// its signature descriptor, then its key blocks. A section whose description
// leaves the signature descriptor out is refused as a fault of that
// description (`source`) before the engine runs.
void check_signature_descriptors(const std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                 const std::string& source) {
  for (const std::vector<KESTRO_BITSTREAM_BLOCK>* bitstream : bitstreams) {
    KESTRO_CHECK(bitstream != NULL);
    if (bitstream->empty() || bitstream->front().type != KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) continue;
    if (bitstream->size() > 1 && (*bitstream)[1].type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) continue;
    const KESTRO_BITSTREAM_BLOCK& descriptor = bitstream->front();
    KESTRO_CHECK(descriptor.data != NULL && descriptor.size == _4K_SIZE_);
    const char* name = reinterpret_cast<const char*>(descriptor.data + KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET);
    const std::string section(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE));
    refuse_bad_input(source, [&] {
      KESTRO_ERROR(
          "Section %s has no signature descriptor (its description's main_descriptor element turns it off), but the "
          "run encrypts it: an encrypted section needs its signature descriptor",
          section.c_str());
    });
  }
}

// A ratio that the description's settings give (or leave at their default
// of 128) and the engine would refuse is the description's fault: refused
// as that file with the engine's own text, before any key is made. The
// refusal's kind says which value of the description the text judges.
void check_description_ratio(const std::string& description, DWORD update_ratio) {
  try {
    refuse_bad_input(description, [&] { KESTRO_BITSTREAM_ENCRYPTION::check_ratio(update_ratio, "UPDATE"); });
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    throw KESTRO_INPUT_REFUSAL(refusal, KESTRO_INPUT_REFUSAL::KIND::DESCRIPTION_UPDATE_RATIO);
  }
}

}  // namespace

// Encrypts the merged sections when the root's settings or the design
// image's options ask for it and cuts the engine's output into sections
// again, in place; a firmware file is never encrypted. The caller's reader
// learns "bitstream_encryption" either way. When cutting fails, the list
// holds the sections cut so far, which the caller releases.
void KESTRO_FAMILY_VAR1::encrypt_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren,
                                          std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                                          bool is_fw_file) {
  KESTRO_CHECK(voren != NULL);
  KESTRO_CHECK(m_argument != NULL);
  ENCRYPTION_CHOICE choice;
  if (!is_fw_file) {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
    resolve_root_settings(*voren, *m_argument, settings);
    const std::string& setting = settings.attribute.encryption;
    if (ZAV_COMMON::compare_strings(setting, {"ON", "OFF"}, false)) {
      choice.encrypt = ZAV_COMMON::compare_string(setting, "ON", false);
      choice.key_select = settings.attribute.encryption_key_select;
      choice.update_ratio = settings.attribute.encryption_update_ratio;
      // Only what the description decides alone is its fault.
      const bool overridden =
          !m_argument->get_settings_override(settings.get_attribute_index("encryption")).empty() ||
          !m_argument->get_settings_override(settings.get_attribute_index("encryption_update_ratio")).empty();
      if (choice.encrypt && !overridden) check_description_ratio(m_argument->xml, choice.update_ratio);
    } else if (const PB::OPTIONS* option = get_option_data()) {
      // The options' choice, which the engine must take, is the image's.
      choice = read_options(OPTIONS_REFUSED, [&] {
        const ENCRYPTION_CHOICE chosen = choice_from_options(*option);
        if (chosen.encrypt) KESTRO_BITSTREAM_ENCRYPTION::check_ratio(chosen.update_ratio, "UPDATE");
        return chosen;
      });
    }
  }

  if (choice.encrypt) {
    check_signature_descriptors(bitstreams, m_argument->xml);
    const DWORD data_input_size = encryption_input_size(bitstreams);
    KESTRO_OWNED_BUFFER data = kestro_new_owned_bytes(data_input_size, false);
    const DWORD cmf_size = join_sections(bitstreams, data.get(), data_input_size);
    BLOCK_LIST encrypted;
    {
      KESTRO_BITSTREAM_ENCRYPTION engine(data.get(), data_input_size, encrypted.list, m_argument->family_pcf, "RANDOM",
                                         choice.key_select, choice.update_ratio, m_argument->thread_count,
                                         choice.cnoc_scrambling, 1, &m_encryption_data_info);
    }
    KESTRO_CHECK_MSG(encrypted.list.size(), "%s", "new_bitstream.size()");
    KESTRO_CHECK_MSG(choice.update_ratio == 0 || m_encryption_data_info.size() == 0, "%s",
                     "update_ratio == 0 || m_encryption_data_info.size() == 0");
    data.release();

    const size_t section_size = bitstreams.size();
    release_sections(bitstreams);
    split_into_sections(encrypted, cmf_size, bitstreams);
    KESTRO_CHECK(section_size == DWORD(bitstreams.size()));
  }

  if (m_sof_reader != NULL)
    m_sof_reader->get_device_info()->value_info.set_bool("bitstream_encryption", choice.encrypt, true);
}
