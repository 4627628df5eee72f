// Sector arrays and their data blocks: the identity transform per sector.
// A data block checks its input against the size the sector's geometry
// gives, cuts it into frames and keeps the selected frames; with every frame
// selected its output is its input, padded to 32 bits.
#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "zav_voren_standin.h"

namespace {

// ERAM data is cut into frames of this many bits; the last may be short.
constexpr DWORD ERAM_FRAME_BITS = 20480;
constexpr const char* ARRAY_SUFFIX = "_ARRAY";

struct KIND_RULE {
  const char* kind;
  DWORD data_type;  // what set_data must pass
  STANDIN_VOREN_CUT cut;
  DWORD descriptor_type;
};

const KIND_RULE KIND_RULES[] = {
    {"CRAM", VOREN_TK_DATA_CRAM, STANDIN_VOREN_CUT::CRAM_FRAMES, 1},
    {"CRAM_HIPI", VOREN_TK_DATA_CRAM, STANDIN_VOREN_CUT::CRAM_FRAMES, 1},
    {"ERAM", VOREN_TK_DATA_ERAM, STANDIN_VOREN_CUT::ERAM_FRAMES, 2},
    {"BBUS", VOREN_TK_DATA_BBUS, STANDIN_VOREN_CUT::BBUS, 0},
    {"IO_CSR", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"AIB_CSR", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"PALMO_CSR", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"UIB_CSR", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"UIB_BBUS", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"DIB_BBUS", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"ESRAM_BBUS", VOREN_TK_DATA_CSR, STANDIN_VOREN_CUT::CSR, 0},
    {"REGSCAN", VOREN_TK_DATA_REGSCAN, STANDIN_VOREN_CUT::REGSCAN, 5},
    {"HIP_KLMM", VOREN_TK_DATA_KLMM, STANDIN_VOREN_CUT::ANY, 0},
    {"EHIP_KLMM", VOREN_TK_DATA_KLMM, STANDIN_VOREN_CUT::ANY, 0},
    {"KLMM2", VOREN_TK_DATA_KLMM, STANDIN_VOREN_CUT::ANY, 0},
    {"AIBAUX_REFCLK", VOREN_TK_DATA_KLMM, STANDIN_VOREN_CUT::ANY, 0},
};

const KIND_RULE* find_rule(const std::string& kind) {
  for (const KIND_RULE& rule : KIND_RULES) {
    if (standin_equal_nocase(kind, rule.kind)) return &rule;
  }
  return nullptr;
}

// A summed size grows by 8 - (n mod 8) when n is not a multiple of 8, the
// same rule the block-data code applies, so a geometry mistake on either side
// shows as a size mismatch.
QWORD padded_to_8(QWORD bits) { return bits % 8 == 0 ? bits : bits + 8 - bits % 8; }

// The value of the first entry of `name`, or false with the reason.
bool first_value(const std::vector<STANDIN_PARAM>& params, const char* name, QWORD& value, std::string& why) {
  const STANDIN_PARAM* param = standin_find_param(params, name);
  if (param == nullptr || param->values.empty()) {
    why = std::string("the sector type has no ") + name;
    return false;
  }
  value = param->values[0];
  return true;
}

// Value (row, column) of a top parameter block, or false when absent.
bool row_value(VOREN_IBLOCK& top, const char* name, DWORD row, DWORD column, DWORD& value) {
  const DWORD width = top.get_arg_width(name);
  if (width == 0 || column >= width || static_cast<QWORD>(row) * width + column >= top.get_arg_count(name)) {
    return false;
  }
  value = top.get_arg_value2(name, row, column);
  return true;
}

struct GEOMETRY {
  QWORD expected_bits = 0;
  DWORD frame_bits = 0;
  std::string error;
};

// The expected input size of a data block of `rule` on array row `row`.
GEOMETRY derive_geometry(const KIND_RULE& rule, const STANDIN_BLOCK& block, VOREN_IBLOCK& top, DWORD row) {
  GEOMETRY g;
  QWORD a = 0, b = 0;
  switch (rule.cut) {
    case STANDIN_VOREN_CUT::CRAM_FRAMES:
      if (!first_value(block.params, "CRAM_FRAME_COUNT", a, g.error) ||
          !first_value(block.params, "CRAM_BIT_COUNT", b, g.error)) {
        return g;
      }
      if (b == 0) {
        g.error = "CRAM_BIT_COUNT is 0";
        return g;
      }
      g.expected_bits = a * b;
      g.frame_bits = static_cast<DWORD>(b);
      break;
    case STANDIN_VOREN_CUT::ERAM_FRAMES:
      if (!first_value(block.params, "ERAM_ROW_COUNT", a, g.error) ||
          !first_value(block.params, "ERAM_COL_COUNT", b, g.error)) {
        return g;
      }
      g.expected_bits = a * b;
      g.frame_bits = ERAM_FRAME_BITS;
      break;
    case STANDIN_VOREN_CUT::BBUS: {
      if (!first_value(block.params, "BBUS_BIT_COUNT", a, g.error)) return g;
      for (QWORD i = 0; i < a; ++i) {
        DWORD chain = 0;
        if (!row_value(top, "BBUS_CHAIN_SIZES", row, static_cast<DWORD>(i), chain)) {
          g.error = voren_text("row %u has no BBUS chain %u", row, static_cast<DWORD>(i));
          return g;
        }
        g.expected_bits += padded_to_8(chain);
      }
      break;
    }
    case STANDIN_VOREN_CUT::CSR: {
      const STANDIN_PARAM* offsets = standin_find_param(block.params, "CSR_OFFSETS");
      if (offsets == nullptr) {
        g.error = "the sector type has no CSR_OFFSETS";
        return g;
      }
      size_t count = offsets->values.size();
      // A sector that is not the IO auxiliary master carries one offset fewer.
      DWORD aux = 1;
      if (standin_equal_nocase(rule.kind, "IO_CSR") && row_value(top, "IOSSM_AUX_MASTER", row, 0, aux) && aux == 0 &&
          count > 0) {
        --count;
      }
      for (size_t i = 0; i < count; ++i) g.expected_bits += padded_to_8(offsets->values[i]);
      break;
    }
    case STANDIN_VOREN_CUT::REGSCAN:
    case STANDIN_VOREN_CUT::ANY:
      break;
  }
  if (g.expected_bits > 0xFFFFFFFFull) g.error = "the expected size does not fit 32 bits";
  return g;
}

// Copies `count` bits from bit `from` of `src` to bit `to` of `dst`; bit b
// is bit b mod 8 of byte b / 8. Destination bits are written in ascending
// order and a byte is cleared when its bit 0 is reached, so the bits above
// the last one written stay 0.
void copy_bits(const BYTE* src, QWORD from, BYTE* dst, QWORD to, QWORD count) {
  for (QWORD i = 0; i < count; ++i) {
    const QWORD s = from + i, d = to + i;
    if ((d & 7) == 0) dst[d >> 3] = 0;
    if ((src[s >> 3] >> (s & 7)) & 1) dst[d >> 3] = static_cast<BYTE>(dst[d >> 3] | (1u << (d & 7)));
  }
}

}  // namespace

// ---------------------------------------------------------------- data blocks

STANDIN_VOREN_DATA_BLOCK::STANDIN_VOREN_DATA_BLOCK(std::string kind, std::vector<STANDIN_PARAM> params, DWORD data_type,
                                                   STANDIN_VOREN_CUT cut, DWORD descriptor_type, QWORD expected_bits,
                                                   DWORD frame_bits, std::string geometry_error,
                                                   const VOREN_MGR_PARAM* record)
    : STANDIN_VOREN_BLOCK(std::move(kind), std::move(params)),
      m_data_type(data_type),
      m_cut(cut),
      m_descriptor_type(descriptor_type),
      m_expected_bits(expected_bits),
      m_frame_bits(frame_bits),
      m_geometry_error(std::move(geometry_error)),
      m_record(record) {}

void STANDIN_VOREN_DATA_BLOCK::drop_output() {
  m_spans.clear();
  m_output_size = 0;
  m_processed = false;
}

bool STANDIN_VOREN_DATA_BLOCK::fail(const std::string& why) {
  drop_output();
  m_failure = why;
  return refuse(why);
}

void STANDIN_VOREN_DATA_BLOCK::set_data(DWORD data_type, const BYTE* data, DWORD bit_size, const BYTE*) {
  // Secondary data is accepted and ignored: the output comes from the
  // primary data only.
  drop_output();
  m_failure.clear();
  m_input = data;
  m_input_type = data == nullptr ? 0 : data_type;
  m_input_bits = data == nullptr ? 0 : bit_size;
}

void STANDIN_VOREN_DATA_BLOCK::set_frame_sizes(const DWORD* list, DWORD count) {
  if (m_cut != STANDIN_VOREN_CUT::REGSCAN) {
    refuse("only a REGSCAN block takes frame sizes");
    return;
  }
  if (list == nullptr && count > 0) {
    refuse(voren_text("no list of %u frame sizes", count));
    return;
  }
  drop_output();
  m_has_frame_sizes = count > 0;
  m_frame_sizes.assign(list, list + count);
}

void STANDIN_VOREN_DATA_BLOCK::set_delay(DWORD value) {
  if (m_cut != STANDIN_VOREN_CUT::REGSCAN) {
    refuse("only a REGSCAN block takes a delay");
    return;
  }
  m_delay = value;
}

bool STANDIN_VOREN_DATA_BLOCK::add_active_range(DWORD start, DWORD end) {
  // The output must follow the ranges, so a processed block is redone.
  drop_output();
  m_active.emplace_back(start, end);
  return true;
}

bool STANDIN_VOREN_DATA_BLOCK::process(bool) {
  try {
    drop_output();
    m_failure.clear();
    if (m_input == nullptr) return fail("no input");
    if (!m_geometry_error.empty()) return fail(m_geometry_error);
    if (m_input_type != m_data_type) return fail(voren_text("data type %u, expected %u", m_input_type, m_data_type));
    const DWORD bits = m_input_bits;
    switch (m_cut) {
      case STANDIN_VOREN_CUT::REGSCAN:
        if (m_has_frame_sizes) {
          QWORD sum = 0;
          for (DWORD size : m_frame_sizes) sum += size;
          if (sum * 32 != bits) {
            return fail(voren_text("frame sizes give %llu bits, the input has %u",
                                   static_cast<unsigned long long>(sum * 32), bits));
          }
        }
        [[fallthrough]];
      case STANDIN_VOREN_CUT::ANY:
        if (bits == 0) return fail("the input has 0 bits");
        break;
      default:
        if (bits != m_expected_bits) {
          return fail(voren_text("bit size %u, expected %llu", bits, static_cast<unsigned long long>(m_expected_bits)));
        }
        break;
    }
    const bool framed = m_cut == STANDIN_VOREN_CUT::CRAM_FRAMES || m_cut == STANDIN_VOREN_CUT::ERAM_FRAMES;
    const DWORD frame_bits = framed ? m_frame_bits : bits;
    const DWORD frame_count =
        frame_bits == 0 ? 0 : static_cast<DWORD>((static_cast<QWORD>(bits) + frame_bits - 1) / frame_bits);
    for (const auto& range : m_active) {
      if (range.first > range.second)
        return fail(voren_text("active range %u..%u is reversed", range.first, range.second));
      if (range.second >= frame_count) {
        return fail(voren_text("active range %u..%u reaches past %u frames", range.first, range.second, frame_count));
      }
    }
    if (!select_frames(frame_bits, frame_count)) return false;
    m_processed = true;
    return true;
  } catch (const std::exception& e) {
    return fail(std::string("process failed: ") + e.what());
  }
}

bool STANDIN_VOREN_DATA_BLOCK::select_frames(DWORD frame_bits, DWORD frame_count) {
  const QWORD bits = m_input_bits;
  std::vector<std::pair<DWORD, DWORD>> ranges = m_active;
  if (ranges.empty()) {
    // The generated range counts only when it is a valid range; the default
    // (0 .. all ones) selects every frame.
    const DWORD* start = nullptr;
    const DWORD* end = nullptr;
    if (m_cut == STANDIN_VOREN_CUT::CRAM_FRAMES) {
      start = &m_record->cram_gen_start_frame;
      end = &m_record->cram_gen_end_frame;
    } else if (m_cut == STANDIN_VOREN_CUT::ERAM_FRAMES) {
      start = &m_record->eram_gen_start_frame;
      end = &m_record->eram_gen_end_frame;
    }
    if (start != nullptr && *start <= *end && *end < frame_count) ranges.emplace_back(*start, *end);
  }
  // The frames of one range are consecutive, so each range is one span of
  // the input; every frame is the whole input.
  QWORD total = 0;
  if (ranges.empty()) {
    if (bits > 0) m_spans.emplace_back(0, bits);
    total = bits;
  }
  for (const auto& range : ranges) {
    const QWORD from = static_cast<QWORD>(range.first) * frame_bits;
    const QWORD to = std::min(static_cast<QWORD>(range.second + 1ull) * frame_bits, bits);
    m_spans.emplace_back(from, to - from);
    total += to - from;
  }
  const QWORD out_size = (total + 31) / 32 * 4;
  if (out_size > 0xFFFFFFFFull) return fail("the selected frames do not fit 32 bits");
  m_output_size = static_cast<DWORD>(out_size);
  return true;
}

const BYTE* STANDIN_VOREN_DATA_BLOCK::output_view() const {
  // Only an output that is the input itself exists without a copy.
  if (m_processed && m_spans.size() == 1 && m_spans[0].first == 0 && m_spans[0].second == QWORD(m_output_size) * 8) {
    return m_input;
  }
  return nullptr;
}

DWORD STANDIN_VOREN_DATA_BLOCK::get_data_size() { return m_processed ? m_output_size : 0; }

void STANDIN_VOREN_DATA_BLOCK::copy_data(BYTE* data) {
  if (!m_processed || data == nullptr) {
    refuse(m_processed ? "no destination" : "the block is not processed");
    return;
  }
  write_output(data);
}

void STANDIN_VOREN_DATA_BLOCK::write_output(BYTE* dst) const {
  // Whole bytes that start on byte boundaries on both sides (every shipped
  // geometry) are copied as bytes; the rest bit by bit.
  QWORD at = 0;
  for (const auto& span : m_spans) {
    QWORD from = span.first, count = span.second;
    if (from % 8 == 0 && at % 8 == 0) {
      const QWORD whole = count / 8;
      std::memcpy(dst + at / 8, m_input + from / 8, whole);
      at += whole * 8;
      from += whole * 8;
      count -= whole * 8;
    }
    copy_bits(m_input, from, dst, at, count);
    at += count;
  }
  const QWORD used = (at + 7) / 8;
  std::memset(dst + used, 0, m_output_size - used);
}

bool STANDIN_VOREN_DATA_BLOCK::output_ready(std::string& why) const {
  if (m_processed) return true;
  why = !m_failure.empty() ? m_failure : m_input == nullptr ? "no input" : "not processed";
  return false;
}

// ---------------------------------------------------------------- arrays

VOREN_IBLOCK* STANDIN_VOREN_ARRAY_GENERATOR::get_block(const std::string& name, DWORD index) {
  if (index != 0) {
    standin_set_last_error(voren_text("array get_block: index %u is not 0", index));
    return nullptr;
  }
  for (const auto& block : m_blocks) {
    if (block->name() == name) return block.get();
  }
  standin_set_last_error("array get_block: the sector type has no block \"" + name + "\"");
  return nullptr;
}

VOREN_IARRAY* STANDIN_VOREN_RUN_GENERATOR::create_array(const std::string& name, DWORD x, DWORD y) {
  try {
    if (m_device == nullptr) {
      standin_set_last_error("create_array: process_pcfs has not succeeded");
      return nullptr;
    }
    const size_t suffix = std::char_traits<char>::length(ARRAY_SUFFIX);
    const std::string cnt = name.size() > suffix && name.compare(name.size() - suffix, suffix, ARRAY_SUFFIX) == 0
                                ? name.substr(0, name.size() - suffix)
                                : std::string();
    const STANDIN_ARRAY* array = cnt.empty() ? nullptr : m_device->find_array(cnt);
    const STANDIN_CNT_KIND* kind = cnt.empty() ? nullptr : m_device->family->find_cnt(cnt);
    auto top_it = m_blocks.find(name);
    if (array == nullptr || kind == nullptr || array->cnt != cnt || top_it == m_blocks.end()) {
      standin_set_last_error("create_array: no array \"" + name + "\" on \"" + m_device->pcf + "\"");
      return nullptr;
    }
    if (x >= array->max_x || y >= array->max_y) {
      standin_set_last_error(
          voren_text("create_array: (%u, %u) lies outside the %u x %u grid of ", x, y, array->max_x, array->max_y) +
          name);
      return nullptr;
    }
    // The sector type comes from the run's own parameter block, so die
    // arrays and parameter overrides count.
    VOREN_IBLOCK& top = *top_it->second;
    const DWORD row = y * array->max_x + x;
    DWORD type_index = 0;
    if (!row_value(top, "ARRAY_TYPE", row, 0, type_index) || type_index >= kind->types.size()) {
      standin_set_last_error(voren_text("create_array: row %u of ", row) + name + " has no sector type in the list");
      return nullptr;
    }
    auto result = std::make_unique<STANDIN_VOREN_ARRAY>(cnt, x, y);
    STANDIN_VOREN_ARRAY_GENERATOR& generator = result->generator();
    // A type without geometry (the SDM cell) has no data blocks.
    const STANDIN_SECTOR_TYPE* type = kind->find_sector_type(kind->types[type_index]);
    if (type != nullptr) {
      for (const STANDIN_BLOCK& block : type->blocks) {
        const KIND_RULE* rule = find_rule(block.data);
        GEOMETRY geometry;
        KIND_RULE unknown{"", 0xFFFFFFFF, STANDIN_VOREN_CUT::ANY, 0};
        if (rule == nullptr) {
          geometry.error = "unsupported data kind " + block.data;
          rule = &unknown;
        } else {
          geometry = derive_geometry(*rule, block, top, row);
        }
        generator.blocks().push_back(std::make_unique<STANDIN_VOREN_DATA_BLOCK>(
            block.data, block.params, rule->data_type, rule->cut, rule->descriptor_type, geometry.expected_bits,
            geometry.frame_bits, geometry.error, generator.get_mgr_param()));
      }
    }
    m_arrays.push_back(std::move(result));
    return m_arrays.back().get();
  } catch (const std::exception& e) {
    standin_set_last_error(std::string("create_array: ") + e.what());
    return nullptr;
  }
}

void STANDIN_VOREN_RUN_GENERATOR::run_all_blocks() {
  for (const auto& array : m_arrays) {
    for (const auto& block : array->generator().blocks()) {
      if (block->has_input() && !block->is_processed()) block->process(false);
    }
  }
  for (const auto& entry : m_blocks) {
    if (entry.second->has_input() && !entry.second->is_processed()) entry.second->process(false);
  }
}

void STANDIN_VOREN_RUN_GENERATOR::end_section_pass() {
  m_arrays.clear();
  for (const auto& entry : m_blocks) entry.second->drop_output();
}

void STANDIN_VOREN_RUN_GENERATOR::dump_golden_data(const std::string& folder) {
  namespace fs = std::filesystem;
  try {
    for (const auto& array : m_arrays) {
      for (const auto& block : array->generator().blocks()) {
        if (!block->has_input()) continue;
        // Names come from the device set, whose schema allows only letters,
        // digits and '_' in them.
        const fs::path dir =
            fs::path(folder) / voren_text("%s_ARRAYX%uY%u", array->cnt().c_str(), array->x(), array->y());
        std::error_code error;
        fs::create_directories(dir, error);
        if (error) {
          standin_set_last_error("dump_golden_data: cannot create " + dir.string() + ": " + error.message());
          continue;
        }
        const fs::path file = dir / (block->name() + ".bin");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const QWORD bytes = (static_cast<QWORD>(block->input_bits()) + 7) / 8;
        out.write(reinterpret_cast<const char*>(block->input()), static_cast<std::streamsize>(bytes));
        out.close();
        if (!out) standin_set_last_error("dump_golden_data: cannot write " + file.string());
      }
    }
  } catch (const std::exception& e) {
    standin_set_last_error(std::string("dump_golden_data: ") + e.what());
  }
}
