// The settings a section is generated with: resolving a section's SETTINGS
// from its sources and writing them into the generator's parameter record,
// and the per-data changes of those parameters (S4, 2-D compression, PR
// mode, CNOC test mode, interleaving) while a section's data is set up.
#include <string>
#include <vector>

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

// Names of the S4 modes in the order of their generator codes.
const std::vector<std::string>& s4_mode_names() {
  static const std::vector<std::string> names = {"OFF", "ON", "FULL", "FRAGMENTED"};
  return names;
}

// Bits of the generator's 2-D compression set.
constexpr DWORD TWO_D_CRAM = 1;
constexpr DWORD TWO_D_ERAM = 2;
constexpr DWORD TWO_D_TARGET = 8;
constexpr DWORD TWO_D_ADVANCE = 16;

// Bits of the tracker's pass_data_flags.
constexpr uint8_t PASS_HAS_CRAM = 1;
constexpr uint8_t PASS_HAS_ERAM = 2;

// The generator's 2-D compression set of a two_d_compression value; a SEMI
// mode compresses the same kinds as its full mode.
DWORD two_d_compression_bits(ZAV_COMMON_XML_ENUM mode) {
  switch (mode) {
    case ZAV_COMMON_XML_ENUM_ON:
    case ZAV_COMMON_XML_ENUM_SEMI_ON:
      return TWO_D_CRAM | TWO_D_ERAM;
    case ZAV_COMMON_XML_ENUM_TARGET_ON:
    case ZAV_COMMON_XML_ENUM_SEMI_TARGET_ON:
      return TWO_D_CRAM | TWO_D_ERAM | TWO_D_TARGET;
    case ZAV_COMMON_XML_ENUM_ADVANCE_ON:
    case ZAV_COMMON_XML_ENUM_SEMI_ADVANCE_ON:
      return TWO_D_CRAM | TWO_D_ERAM | TWO_D_ADVANCE;
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ON:
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ON:
      return TWO_D_CRAM;
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON:
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_TARGET_ON:
      return TWO_D_CRAM | TWO_D_TARGET;
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON:
    case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON:
      return TWO_D_CRAM | TWO_D_ADVANCE;
    case ZAV_COMMON_XML_ENUM_ERAM_ONLY_ON:
    case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_ON:
      return TWO_D_ERAM;
    case ZAV_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON:
    case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON:
      return TWO_D_ERAM | TWO_D_TARGET;
    case ZAV_COMMON_XML_ENUM_OFF:
      return 0;
    default:
      KESTRO_ERROR("Unsupported two_d_compression value %s", ZAV_COMMON_XML::get_enum_name(mode).c_str());
  }
}

// The generator's S4 code of an enable_s4 value.
BYTE s4_mode_code(ZAV_COMMON_XML_ENUM mode) {
  return static_cast<BYTE>(KESTRO_COMMON::convert_string_to_linear_index(
      true, __FILE__, __LINE__, ZAV_COMMON_XML::get_enum_name(mode), s4_mode_names()));
}

const char FORCE_2D_OFF_TEXT[] = "Compression is OFF but 2D compression is ON, force 2D compression to OFF";
const char S4_OFF_TEXT[] = "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy";

std::string describe_data_settings(DWORD two_d_compression, DWORD s4_mode, DWORD pr_mode) {
  return stl_sprintf("CRAM 2D Compression: %d, S4: %d, PR Mode: %d", static_cast<int>(two_d_compression),
                     static_cast<int>(s4_mode), static_cast<int>(pr_mode));
}

}  // namespace

// ---------------------------------------------------------------------------
// Section settings

// Resolves one section's settings into `settings`, a fresh SETTINGS
// element: its defaults, then the root's SETTINGS element (may be null),
// then the argument record's overrides, then the section's own non-empty
// attributes (later sources win). Writes the generator's parameter record
// and the tracker's hash from the result.
void KESTRO_FAMILY_VAR1::apply_section_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                                const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* root_settings,
                                                const std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO>& section_attributes,
                                                bool is_fw) {
  KESTRO_CHECK(m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL);
  KESTRO_CHECK(settings != NULL && m_generator != NULL && m_tracker != NULL);

  // One text per attribute of the fresh element; later sources win.
  std::vector<std::string> texts(settings->attribute_info.size());
  if (root_settings != nullptr) {
    KESTRO_CHECK(root_settings->attribute_info.size() == texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!root_settings->attribute_info[i].value.empty()) texts[i] = root_settings->attribute_info[i].value;
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string override_text = m_argument->get_settings_override(static_cast<uint32_t>(i));
    if (!override_text.empty()) texts[i] = override_text;
  }
  const std::string& section = m_tracker->bitstream_type_name;
  // An ASIC section runs with the bitstream-wide settings only.
  if (section != "ASIC") {
    for (const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute : section_attributes) {
      if (!attribute.value.empty()) texts[settings->get_attribute_index(attribute.name)] = attribute.value;
    }
  }
  ZAV_COMMON_XML::overwrite_attribute_string(settings, texts);

  const auto& resolved = settings->attribute;
  VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  param->compression = resolved.compression ? 1 : 0;
  param->tk_s4_mode = s4_mode_code(resolved.enable_s4);
  param->tk_dummy_s4 = (resolved.enable_s4 != ZAV_COMMON_XML_ENUM_OFF && resolved.dummy_s4) ? 1 : 0;
  param->tk_2d_compression = 0;
  if (!is_fw) {
    if (resolved.compression) {
      param->tk_2d_compression = two_d_compression_bits(resolved.two_d_compression);
    } else if (resolved.two_d_compression != ZAV_COMMON_XML_ENUM_OFF) {
      KESTRO_INFO::warning(FORCE_2D_OFF_TEXT);
      settings->write_attribute_enum("two_d_compression", ZAV_COMMON_XML_ENUM_OFF);
    }
  }
  param->tk_gzip_store = (resolved.compression && resolved.gzip_store_mode) ? 1 : 0;
  bool gzip_morvex = false;
  resolve_gzip_morvex_mode(gzip_morvex, resolved.compression, resolved.gzip_morvex_mode);
  param->tk_gzip_morvex = gzip_morvex ? 1 : 0;
  param->pr_mode = (section == "PR" || section == "ASIC") ? VOREN_TK_PR_SPARSE : VOREN_TK_PR_NONE;
  param->tk_sdm_full = m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL ? 1 : 0;
  param->family_format = m_argument->family->voren_family;
  param->tk_cram_high_voltage = resolved.cram_high_voltage ? 1 : 0;
  param->tk_asic = section == "ASIC" ? 1 : 0;
  param->tk_cnoc_test_mode = section == "TEST" ? 1 : 0;

  // Compressing CRAM in 2-D relies on S4 redundancy unless the SDM has the
  // full feature set.
  KESTRO_CHECK_MSG(!((param->tk_2d_compression & TWO_D_CRAM) != 0 && param->tk_s4_mode == 0 &&
                     m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE),
                   "%s", S4_OFF_TEXT);
  m_tracker->hash = resolved.hash;
}

// ---------------------------------------------------------------------------
// Per-data settings

// Per-data settings. True when the generator's S4, 2-D compression or PR
// mode differs from what `data` asks; `before_text` and `after_text`
// describe the generator's values and the wanted ones. With `apply` the
// new values are also written (the generator's record and `settings`).
bool KESTRO_FAMILY_VAR1::check_data_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                                             ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                             std::string& before_text, std::string& after_text, bool apply) {
  KESTRO_CHECK(data != NULL && settings != NULL && m_generator != NULL && m_tracker != NULL);
  VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  before_text = describe_data_settings(param->tk_2d_compression, param->tk_s4_mode, param->pr_mode);
  DWORD two_d_compression = param->tk_2d_compression;
  DWORD s4_mode = param->tk_s4_mode;
  DWORD pr_mode = param->pr_mode;
  bool changed = false;

  if (!data->is_attribute_empty("enable_s4") && data->attribute.enable_s4 != settings->attribute.enable_s4) {
    s4_mode = s4_mode_code(data->attribute.enable_s4);
    if (apply) {
      settings->write_attribute_enum("enable_s4", data->attribute.enable_s4);
      param->tk_s4_mode = static_cast<BYTE>(s4_mode);
    }
    changed = true;
  }

  if (!data->is_attribute_empty("two_d_compression") &&
      data->attribute.two_d_compression != settings->attribute.two_d_compression) {
    if (param->compression == 0) {
      // Without compression there is nothing to compress in 2-D: forced off
      // whether or not the pass may change, and no reason to end it.
      KESTRO_INFO::warning("Compression is OFF. Any changes in 2D compression will be ignored and forced OFF");
      two_d_compression = 0;
      param->tk_2d_compression = 0;
      settings->write_attribute_enum("two_d_compression", ZAV_COMMON_XML_ENUM_OFF);
    } else {
      two_d_compression = two_d_compression_bits(data->attribute.two_d_compression);
      if (apply) {
        settings->write_attribute_enum("two_d_compression", data->attribute.two_d_compression);
        param->tk_2d_compression = two_d_compression;
      }
      changed = true;
    }
  }

  if (!data->is_attribute_empty("pr_mode")) {
    DWORD wanted = get_enum_map_value("PR_MODE", ZAV_COMMON_XML::get_enum_name(data->attribute.pr_mode));
    if (wanted != param->pr_mode) {
      pr_mode = wanted;
      if (apply) param->pr_mode = wanted;
      changed = true;
    }
  } else if (param->pr_mode != VOREN_TK_PR_NONE) {
    pr_mode = VOREN_TK_PR_NONE;
    if (apply) param->pr_mode = VOREN_TK_PR_NONE;
    changed = true;
  }

  if (changed && param->compression == 0 && param->tk_2d_compression != 0 && apply) {
    KESTRO_INFO::warning(FORCE_2D_OFF_TEXT);
    param->tk_2d_compression = 0;
    settings->write_attribute_enum("two_d_compression", ZAV_COMMON_XML_ENUM_OFF);
  }

  ZAV_COMMON_XML_ENUM kind = data->get_sub_class_type();
  if (m_tracker->bitstream_type_name == "PR" &&
      (kind == ZAV_COMMON_XML_ENUM_CRAM || kind == ZAV_COMMON_XML_ENUM_CRAM_HIPI)) {
    KESTRO_CHECK_MSG(!(param->pr_mode == VOREN_TK_PR_SPARSE && param->tk_2d_compression != 0), "%s",
                     "(m_generator->get_mgr_param()->pr_mode == VOREN_TK_PR_SPARSE && "
                     "m_generator->get_mgr_param()->tk_2d_compression) == false");
  }
  KESTRO_CHECK_MSG(
      !((two_d_compression & TWO_D_CRAM) != 0 && s4_mode == 0 && m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE), "%s",
      S4_OFF_TEXT);
  after_text = describe_data_settings(two_d_compression, s4_mode, pr_mode);
  return changed;
}

bool KESTRO_FAMILY_VAR1::update_cnoc_test_mode(ZAV_XML_BOOL cnoc4, bool apply) {
  KESTRO_CHECK(m_generator != NULL && m_tracker != NULL);
  KESTRO_CHECK(cnoc4 <= ZAV_XML_BOOL_TRISTATE);
  VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  bool test_mode = param->tk_cnoc_test_mode != 0;
  bool wanted = false;
  if (param->family_format == VOREN_TK_FAMILY_WIRALUNDE) {
    if (cnoc4 == ZAV_XML_BOOL_TRISTATE) return false;
    wanted = cnoc4 == ZAV_XML_BOOL_TRUE;
  } else if (m_tracker->bitstream_type_name != "TEST") {
    // The first family runs CNOC test mode only in a TEST section.
    KESTRO_CHECK_MSG(!test_mode, "%s", "!m_generator->get_mgr_param()->tk_cnoc_test_mode");
    KESTRO_CHECK(cnoc4 == ZAV_XML_BOOL_TRISTATE || cnoc4 == ZAV_XML_BOOL_FALSE);
    return false;
  } else {
    wanted = cnoc4 != ZAV_XML_BOOL_FALSE;
  }
  if (wanted == test_mode) return false;
  if (apply) param->tk_cnoc_test_mode = wanted ? 1 : 0;
  return true;
}

void KESTRO_FAMILY_VAR1::apply_interleave_rules(VOREN_IBLOCK_GROUP* group, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                                                ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings) {
  KESTRO_CHECK(group != NULL && data != NULL && settings != NULL && m_generator != NULL && m_tracker != NULL);
  bool interleave = ZAV_COMMON_XML::get_final_booloean(data->attribute.interleave, settings->attribute.interleave);
  ZAV_COMMON_XML_ENUM kind = data->get_sub_class_type();
  bool first_family = m_argument->family->voren_family == VOREN_TK_FAMILY_TUSKAR;
  if (kind == ZAV_COMMON_XML_ENUM_BBUS) {
    group->set_interleave(true);
    if (!interleave)
      KESTRO_INFO::warning("Interleaving is not enabled. BBUS must have interleaving enabled. Force enable.");
  } else if (kind == ZAV_COMMON_XML_ENUM_ERAM && first_family) {
    group->set_interleave(false);
    if (interleave) KESTRO_INFO::warning("Interleaving is enabled. Temporarily force ERAM interleaving disabled.");
  } else if (kind == ZAV_COMMON_XML_ENUM_CRAM && (m_generator->get_mgr_param()->tk_2d_compression & TWO_D_CRAM) != 0) {
    group->set_interleave(true);
    if (!interleave) {
      KESTRO_INFO::warning(
          "Interleaving is not enabled. CRAM/ERAM(test-mode)/CRAM_HIP must have interleaving enabled in 2d "
          "compression. Force enable.");
    }
  } else {
    group->set_interleave(interleave);
  }
  if (kind == ZAV_COMMON_XML_ENUM_CRAM) m_tracker->pass_data_flags |= PASS_HAS_CRAM;
  if (kind == ZAV_COMMON_XML_ENUM_ERAM) m_tracker->pass_data_flags |= PASS_HAS_ERAM;
}
