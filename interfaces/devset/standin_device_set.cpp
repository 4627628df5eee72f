/*
 * Loads a device set from an XML file and makes it the process-wide current set. read accepts only
 * a regular file of at most 16 MiB, parses it through the common XML reader, validates it against
 * the compiled-in schema, then hands the root element to STANDIN_DEVICE_SET_BUILDER. The builder's
 * helpers throw LOAD_FAILURE with a line number, and read turns that into a "path:line: message"
 * error. The builder fills layouts, families, devices and parts in that order, because families
 * refer to layouts, devices to families and parts to devices. The current set is one shared
 * pointer behind one mutex: load and install replace it, get reads the default path on first use,
 * and the override object swaps it for its lifetime and then puts back the previous one.
 */
#include "standin_device_set.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "rux_gen.h"
#include "zav_common_xml_document.h"

// The schema text, compiled in from standin_device_set.xsd so that no second
// file has to be found next to a fixture.
extern const char STANDIN_DEVICE_SET_SCHEMA[];

namespace {

// Per-thread text of the last failure. load, get and the override write it on failure, so one
// thread's failure never replaces another thread's message.
thread_local std::string t_last_error;

std::mutex g_set_mutex;
// The installed set, which stays empty until load, install, get or an override fills it. Every
// access holds g_set_mutex. Because callers receive shared_ptr copies, a set stays alive for its
// holders even after another set is installed.
std::shared_ptr<const STANDIN_DEVICE_SET> g_current;

// Applied twice in read: to the size that stat reports and to the bytes actually read.
const uint64_t MAX_FILE_SIZE = 16ull * 1024 * 1024;
// Device enumerations must lie in 1..858 and field ids in 1..440; both bounds are inclusive.
const DWORD MAX_DEVICE_ENUM = 858;
const DWORD MAX_OPTION_ID = 440;

std::string lower(std::string text) {
  // Lowercases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching tolower
  // as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A load failure: the line of the element at fault and the message.
struct LOAD_FAILURE {
  // Thrown by fail and caught only in read, which turns it into error text.
  long line;
  std::string message;
};

[[noreturn]] void fail(const xmlNode* node, const std::string& message) {
  throw LOAD_FAILURE{node ? xmlGetLineNo(node) : 0, message};
}

bool has_attr(const xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string attr(const xmlNode* node, const char* name, const std::string& fallback = std::string()) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  // A missing attribute gives the fallback, while a present but empty one gives "". Callers that
  // must tell the two apart use has_attr first.
  if (!value) return fallback;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Decimal, or hexadecimal with "0x"; nothing else, and at most `max`.
bool parse_number(const std::string& text, QWORD max, QWORD& out) {
  size_t pos = 0;
  int base = 10;
  // The prefix is only taken when digits follow it. "0x" alone is therefore read as decimal and
  // fails on the 'x'. Signs, spaces and separators are also rejected.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  // Empty text is not a number.
  if (pos >= text.size()) return false;
  QWORD value = 0;
  for (; pos < text.size(); ++pos) {
    int digit;
    char c = text[pos];
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Rejects before multiplying: value*base+digit stays at or below max only if value is at most
    // (max-digit)/base. For max 255 in decimal with value 25: digit 5 gives (250)/10 = 25, so 255
    // is accepted; digit 6 gives 249/10 = 24, so 256 is rejected.
    if (value > (max - static_cast<QWORD>(digit)) / static_cast<QWORD>(base)) return false;
    value = value * static_cast<QWORD>(base) + static_cast<QWORD>(digit);
  }
  out = value;
  return true;
}

QWORD number_attr(const xmlNode* node, const char* name, QWORD max, QWORD fallback, bool required) {
  // A missing required attribute throws. A missing optional one returns the fallback, which is not
  // checked against max.
  if (!has_attr(node, name)) {
    if (required) fail(node, std::string("missing attribute \"") + name + "\"");
    return fallback;
  }
  std::string text = attr(node, name);
  QWORD value = 0;
  // A present but empty attribute fails here, because parse_number rejects empty text.
  if (!parse_number(text, max, value))
    fail(node, std::string("attribute \"") + name + "\" value \"" + text + "\" is not a number that fits");
  return value;
}

DWORD dword_attr(const xmlNode* node, const char* name, DWORD fallback = 0, bool required = false) {
  // The cap is 0xFFFFFFFF, so the cast to DWORD never truncates.
  return static_cast<DWORD>(number_attr(node, name, 0xFFFFFFFFull, fallback, required));
}

// Splits on runs of whitespace. Leading, trailing and repeated spaces yield no empty words, and
// empty text yields an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<DWORD> number_list(const xmlNode* node, const char* name) {
  std::vector<DWORD> out;
  // A missing attribute reads as "", so it gives the same empty list as an empty attribute. Every
  // item must fit in 32 bits.
  for (const std::string& w : words(attr(node, name))) {
    QWORD value = 0;
    if (!parse_number(w, 0xFFFFFFFFull, value))
      fail(node, std::string("attribute \"") + name + "\" item \"" + w + "\" is not a number that fits");
    out.push_back(static_cast<DWORD>(value));
  }
  return out;
}

bool is_element(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Only direct element children with exactly this name, in document order. Text, comments and
// deeper descendants are skipped.
std::vector<const xmlNode*> children(const xmlNode* node, const char* name) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* child = node->children; child; child = child->next)
    if (is_element(child, name)) out.push_back(child);
  return out;
}

// Lets build refuse any content on a device that copies another device's layout.
bool has_element_children(const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return true;
  return false;
}

STANDIN_PARAM read_param(const xmlNode* node) {
  STANDIN_PARAM param;
  param.name = attr(node, "name");
  // Width defaults to 1. values are laid out as rows of width entries: 6 values with width 2 are
  // three rows, while 5 values with width 2 fail.
  param.width = dword_attr(node, "width", 1);
  param.values = number_list(node, "values");
  if (param.width == 0) fail(node, "param \"" + param.name + "\" has width 0");
  if (param.values.size() % param.width != 0)
    fail(node, "param \"" + param.name + "\" value count is not a multiple of its width");
  return param;
}

// A later param with the same name, compared with case, replaces the earlier one at the same
// position. Otherwise the param is appended.
void set_param(std::vector<STANDIN_PARAM>& params, STANDIN_PARAM param) {
  for (STANDIN_PARAM& p : params) {
    if (p.name == param.name) {
      p = std::move(param);
      return;
    }
  }
  params.push_back(std::move(param));
}

// Die locations, in enumeration order.
const char* const DIE_LOCATIONS[STANDIN_DIE_LOCATION_COUNT] = {"HSSI_0_0", "HSSI_1_0", "HSSI_2_0", "HSSI_0_1",
                                                               "HSSI_1_1", "HSSI_2_1", "MAIN",     "UIB_00",
                                                               "UIB_01",   "UIB_10",   "UIB_11"};

// Pairs looked up by standin_die_type_name. A value not listed yields an empty name, which
// read_part treats as an unknown type.
struct DIE_TYPE_NAME {
  DWORD value;
  const char* name;
};
const DIE_TYPE_NAME DIE_TYPES[] = {
    {7, "TK4_MAIN_REVA"}, {8, "TK4_MAIN_REVB"}, {23, "WL6_MAIN_REVA"}, {29, "PALMO1_REVA"},  {30, "PALMO1_REVB"},
    {31, "PALMO1_REVC"},  {32, "PALMO2P_REVA"}, {33, "PALMO2P_REVB"},  {34, "PALMO2P_REVC"}, {35, "PALMO2E_REVA"},
    {36, "PALMO2E_REVB"}, {37, "PALMO2E_REVC"}, {38, "PALMO3_REVA"},   {39, "PALMO3_REVB"},  {40, "PALMO3_REVC"},
    {41, "MOSS_REVA"},    {42, "UIB_HBM_REVA"}, {43, "UIB_HBM_REVB"},  {44, "UIB_ASIC"},     {45, "NULL"},
    {46, "KELP_REVA"}};

// Checks that a set of names (compared without case) has no repeats.
class UNIQUE_NAMES {
 public:
  // m_what names the kind of name in the message, as in "duplicate field name \"X\"".
  explicit UNIQUE_NAMES(std::string what) : m_what(std::move(what)) {}
  void add(const xmlNode* node, const std::string& name) {
    // Names are stored lowercased, so "Clk" and "CLK" count as one name. The first insert succeeds
    // and the second throws at its own node.
    if (!m_seen.insert(lower(name)).second) fail(node, "duplicate " + m_what + " \"" + name + "\"");
  }

 private:
  std::string m_what;
  std::set<std::string> m_seen;
};

}  // namespace

// Builds a set from a parsed, schema-valid document.
class STANDIN_DEVICE_SET_BUILDER {
 public:
  // The only entry point; the private readers are called from build alone.
  static void build(STANDIN_DEVICE_SET& set, const xmlNode* root);

 private:
  static STANDIN_LAYOUT read_layout(const xmlNode* node);
  static STANDIN_FAMILY read_family(const xmlNode* node);
  static void read_device_content(STANDIN_DEVICE& device, const xmlNode* node);
  static STANDIN_ARRAY read_array(const STANDIN_FAMILY& family, const xmlNode* node);
  static STANDIN_PART read_part(const STANDIN_DEVICE_SET& set, const xmlNode* node);
};

STANDIN_LAYOUT STANDIN_DEVICE_SET_BUILDER::read_layout(const xmlNode* node) {
  STANDIN_LAYOUT layout;
  layout.name = attr(node, "name");
  layout.block = attr(node, "block");
  layout.bytes = dword_attr(node, "bytes", 0, true);
  // Kept in 64 bits so that bytes*8 cannot wrap.
  const QWORD block_bits = static_cast<QWORD>(layout.bytes) * 8;
  for (const xmlNode* d : children(node, "default")) {
    DWORD byte = dword_attr(d, "byte", 0, true);
    DWORD value = dword_attr(d, "value", 0, true);
    // Each default covers four bytes starting at byte. With bytes = 16, byte 12 fits (12+4 = 16)
    // and byte 13 fails.
    if (static_cast<QWORD>(byte) + 4 > layout.bytes) fail(d, "default value lies outside the block");
    layout.defaults.emplace_back(byte, value);
  }
  std::set<DWORD> ids;
  std::set<DWORD> first_bits;
  UNIQUE_NAMES names("field name");
  for (const xmlNode* f : children(node, "field")) {
    STANDIN_FIELD field;
    field.id = dword_attr(f, "id", 0, true);
    field.name = attr(f, "name");
    field.byte = dword_attr(f, "byte", 0, true);
    field.bit = dword_attr(f, "bit", 0);
    field.width = dword_attr(f, "width", 0, true);
    if (field.id < 1 || field.id > MAX_OPTION_ID) fail(f, "field \"" + field.name + "\" id is outside 1..440");
    if (field.bit > 7) fail(f, "field \"" + field.name + "\" bit is outside 0..7");
    if (!ids.insert(field.id).second) fail(f, "duplicate field id " + std::to_string(field.id));
    names.add(f, field.name);
    // First bit = byte*8 + bit, so byte 3, bit 5 is bit 29. A field of width 4 there covers bits
    // 29..32 and needs block_bits of at least 33.
    QWORD first = static_cast<QWORD>(field.byte) * 8 + field.bit;
    if (first + field.width > block_bits) fail(f, "field \"" + field.name + "\" lies outside the block");
    // Equal starts are refused here because a zero-width field overlaps nothing, so the neighbor
    // check below could not catch two fields that start at the same bit.
    if (!first_bits.insert(static_cast<DWORD>(first)).second)
      fail(f, "field \"" + field.name + "\" starts at the same bit as another field");
    layout.fields.push_back(field);
  }
  for (const xmlNode* r : children(node, "reserved")) {
    STANDIN_RESERVED res;
    res.byte = dword_attr(r, "byte", 0, true);
    res.bits = dword_attr(r, "bits", 0, true);
    res.what = attr(r, "what");
    // Reserved ranges start on a byte boundary and run for bits bits; bits may be 0.
    if (static_cast<QWORD>(res.byte) * 8 + res.bits > block_bits) fail(r, "reserved range lies outside the block");
    layout.reserved.push_back(res);
  }
  if (layout.fields.empty()) fail(node, "layout \"" + layout.name + "\" has no field");
  // Once fields are sorted by first_bit(), any overlap shows up between neighbors. Fields at 0
  // (width 10) and 8 overlap because 0+10 > 8. The sort also leaves layout.fields in bit order for
  // later lookups.
  std::stable_sort(layout.fields.begin(), layout.fields.end(),
                   [](const STANDIN_FIELD& a, const STANDIN_FIELD& b) { return a.first_bit() < b.first_bit(); });
  // Overlaps: fields among themselves (sorted by first bit) and with every
  // reserved range.
  for (size_t i = 1; i < layout.fields.size(); ++i) {
    const STANDIN_FIELD& a = layout.fields[i - 1];
    const STANDIN_FIELD& b = layout.fields[i];
    if (static_cast<QWORD>(a.first_bit()) + a.width > b.first_bit())
      fail(node, "fields \"" + a.name + "\" and \"" + b.name + "\" overlap");
  }
  for (const STANDIN_RESERVED& r : layout.reserved) {
    QWORD r_start = static_cast<QWORD>(r.byte) * 8, r_end = r_start + r.bits;
    for (const STANDIN_FIELD& f : layout.fields) {
      QWORD f_start = f.first_bit(), f_end = f_start + f.width;
      // A half-open interval test, skipping zero widths. A field at bits 8..15 and reserved byte 1
      // with 4 bits (8..11) overlap.
      if (f.width > 0 && r.bits > 0 && f_start < r_end && r_start < f_end)
        fail(node, "field \"" + f.name + "\" overlaps the reserved range \"" + r.what + "\"");
    }
  }
  return layout;
}

STANDIN_FAMILY STANDIN_DEVICE_SET_BUILDER::read_family(const xmlNode* node) {
  STANDIN_FAMILY family;
  // Stored lowercase so that find_family, which lowercases its key, can compare with plain
  // equality.
  family.name = lower(attr(node, "name"));
  family.code = dword_attr(node, "code", 0, true);
  family.layout_name = attr(node, "layout");
  // Kind names are unique without case. Each kind's types list must be non-empty and also unique
  // without case, and a type's position in that list becomes its index.
  UNIQUE_NAMES kinds("CNT kind");
  for (const xmlNode* k : children(node, "cnt_kind")) {
    STANDIN_CNT_KIND kind;
    kind.name = attr(k, "name");
    kinds.add(k, kind.name);
    kind.types = words(attr(k, "types"));
    if (kind.types.empty()) fail(k, "CNT kind \"" + kind.name + "\" has no types");
    UNIQUE_NAMES types("sector type of " + kind.name);
    for (const std::string& t : kind.types) types.add(k, t);
    family.cnt_kinds.push_back(std::move(kind));
  }
  for (const xmlNode* s : children(node, "sector_type")) {
    STANDIN_SECTOR_TYPE type;
    type.cnt = attr(s, "cnt");
    type.name = attr(s, "name");
    // Kind names are unique, so at most one kind matches.
    STANDIN_CNT_KIND* kind = nullptr;
    for (STANDIN_CNT_KIND& k : family.cnt_kinds)
      if (standin_equal_nocase(k.name, type.cnt)) kind = &k;
    if (!kind) fail(s, "sector type \"" + type.name + "\" names unknown CNT kind \"" + type.cnt + "\"");
    // The index is the type's position in the kind's types list. With types "LAB MLAB DSP", the
    // name "dsp" gives 2.
    int index = kind->type_index(type.name);
    if (index < 0) fail(s, "sector type \"" + type.name + "\" is not in the types of " + kind->name);
    if (kind->find_sector_type(type.name)) fail(s, "duplicate sector type \"" + type.name + "\"");
    // Stores the kind's own spelling in place of the one given in the file.
    type.cnt = kind->name;
    type.index = static_cast<DWORD>(index);
    UNIQUE_NAMES blocks("block");
    for (const xmlNode* b : children(s, "block")) {
      STANDIN_BLOCK block;
      block.data = attr(b, "data");
      blocks.add(b, block.data);
      // Within one block, a repeated param name replaces the earlier value.
      for (const xmlNode* p : children(b, "param")) set_param(block.params, read_param(p));
      type.blocks.push_back(std::move(block));
    }
    // If there are several writeback elements, the last one wins. If there are none,
    // regscan_dwords stays as constructed.
    for (const xmlNode* w : children(s, "writeback")) type.regscan_dwords = dword_attr(w, "regscan_dwords", 0);
    // If there are several sector_file elements, dr0 comes from the last one and swizzle pairs
    // accumulate from all of them.
    for (const xmlNode* f : children(s, "sector_file")) {
      type.has_sector_file = true;
      type.dr0 = dword_attr(f, "dr0", 0, true);
      for (const std::string& pair : words(attr(f, "swizzle"))) {
        size_t colon = pair.find(':');
        QWORD offset = 0, kind_value = 0;
        // Each item is "offset:type" with numbers on both sides. "0x10:3" gives offset 16 and type
        // 3; a missing colon or a bad half throws.
        if (colon == std::string::npos || !parse_number(pair.substr(0, colon), 0xFFFFFFFFull, offset) ||
            !parse_number(pair.substr(colon + 1), 0xFFFFFFFFull, kind_value))
          fail(f, "swizzle item \"" + pair + "\" is not \"offset:type\"");
        type.swizzle.emplace_back(static_cast<DWORD>(offset), static_cast<DWORD>(kind_value));
      }
    }
    // kind points into family.cnt_kinds, which this loop does not resize, so the pointer stays
    // valid up to this push.
    kind->sector_types.push_back(std::move(type));
  }
  return family;
}

STANDIN_ARRAY STANDIN_DEVICE_SET_BUILDER::read_array(const STANDIN_FAMILY& family, const xmlNode* node) {
  STANDIN_ARRAY array;
  array.cnt = attr(node, "cnt");
  // Resolved without case against the family, then stored with the kind's own spelling. The later
  // case-sensitive "SECTOR" and "IO" tests therefore compare canonical names.
  const STANDIN_CNT_KIND* kind = family.find_cnt(array.cnt);
  if (!kind) fail(node, "array kind \"" + array.cnt + "\" is not a CNT kind of family \"" + family.name + "\"");
  array.cnt = kind->name;
  array.max_x = dword_attr(node, "max_x", 0, true);
  array.max_y = dword_attr(node, "max_y", 0, true);
  if (array.max_x < 1 || array.max_x > 255 || array.max_y < 1 || array.max_y > 255)
    fail(node, array.cnt + " array size is outside 1..255");
  // At most 255*255 = 65025, which fits a DWORD.
  const DWORD count = array.max_x * array.max_y;
  std::vector<bool> seen(count, false);
  array.sectors.resize(count);
  std::vector<const xmlNode*> sector_nodes = children(node, "sector");
  // The exact count, together with the duplicate check below, means every position in the grid
  // appears once.
  if (sector_nodes.size() != count)
    fail(node,
         array.cnt + " array holds " + std::to_string(sector_nodes.size()) + " sectors, not " + std::to_string(count));
  bool any_chains = false, any_aux = false;
  for (const xmlNode* s : sector_nodes) {
    STANDIN_SECTOR sector;
    sector.x = dword_attr(s, "x", 0, true);
    sector.y = dword_attr(s, "y", 0, true);
    if (sector.x >= array.max_x || sector.y >= array.max_y)
      fail(s, "sector (" + std::to_string(sector.x) + "," + std::to_string(sector.y) + ") lies outside the " +
                  array.cnt + " array");
    // Row-major index: with max_x 4, sector (1,2) is stored at 2*4+1 = 9.
    DWORD row = sector.y * array.max_x + sector.x;
    if (seen[row]) fail(s, "sector (" + std::to_string(sector.x) + "," + std::to_string(sector.y) + ") is given twice");
    seen[row] = true;
    sector.type = attr(s, "type");
    int index = kind->type_index(sector.type);
    if (index < 0) fail(s, "sector type \"" + sector.type + "\" is not a type of " + array.cnt);
    sector.type_index = static_cast<DWORD>(index);
    sector.cnoc_x = dword_attr(s, "cnoc_x", 0, true);
    sector.cnoc_y = dword_attr(s, "cnoc_y", 0, true);
    sector.test = dword_attr(s, "test", 0);
    sector.flag = dword_attr(s, "flag", 1);
    sector.bbus_chains = number_list(s, "bbus_chains");
    const STANDIN_SECTOR_TYPE* type = kind->find_sector_type(sector.type);
    // type can be null when a name is in the kind's types but has no sector_type element. Then no
    // BBUS count applies.
    const STANDIN_BLOCK* bbus = type ? type->find_block("BBUS") : nullptr;
    if (bbus) {
      // The expected number of chains is the first value of BBUS_BIT_COUNT in the BBUS block, or 0
      // when that value is absent.
      DWORD expected = type->block_value("BBUS", "BBUS_BIT_COUNT", 0);
      if (sector.bbus_chains.size() != expected)
        fail(s, "sector (" + std::to_string(sector.x) + "," + std::to_string(sector.y) + ") has " +
                    std::to_string(sector.bbus_chains.size()) + " BBUS chains, its type has " +
                    std::to_string(expected));
    } else if (has_attr(s, "bbus_chains")) {
      // The attribute's presence alone fails here, even with an empty value.
      fail(s, "sector (" + std::to_string(sector.x) + "," + std::to_string(sector.y) +
                  ") has BBUS chains but its type has no BBUS block");
    }
    any_chains = any_chains || !sector.bbus_chains.empty();
    if (has_attr(s, "aux_master")) {
      sector.has_aux_master = true;
      sector.aux_master = dword_attr(s, "aux_master", 1);
      any_aux = true;
    }
    array.sectors[row] = std::move(sector);
  }
  // The top parameter block, derived from the sectors in row order.
  STANDIN_PARAM p_count{"ARRAY_COUNT", 2, {array.max_x, array.max_y}};
  STANDIN_PARAM p_type{"ARRAY_TYPE", 1, {}};
  STANDIN_PARAM p_cnoc{"CNOC_ADDRESSES", 4, {}};
  for (const STANDIN_SECTOR& s : array.sectors) {
    p_type.values.push_back(s.type_index);
    p_cnoc.values.insert(p_cnoc.values.end(), {s.cnoc_x, s.cnoc_y, s.test, s.flag});
  }
  array.params.push_back(std::move(p_count));
  array.params.push_back(std::move(p_type));
  array.params.push_back(std::move(p_cnoc));
  // Only for SECTOR arrays that have any chains. The width is the longest chain list, and shorter
  // rows are padded with 0: lists {5,6} and {7} become rows 5 6 and 7 0.
  if (array.cnt == "SECTOR" && any_chains) {
    size_t width = 0;
    for (const STANDIN_SECTOR& s : array.sectors) width = std::max(width, s.bbus_chains.size());
    STANDIN_PARAM p_chains{"BBUS_CHAIN_SIZES", static_cast<DWORD>(width), {}};
    for (const STANDIN_SECTOR& s : array.sectors)
      for (size_t i = 0; i < width; ++i) p_chains.values.push_back(i < s.bbus_chains.size() ? s.bbus_chains[i] : 0);
    array.params.push_back(std::move(p_chains));
  }
  if (array.cnt == "IO" && any_aux) {
    STANDIN_PARAM p_aux{"IOSSM_AUX_MASTER", 1, {}};
    // Sectors without aux_master contribute 1.
    for (const STANDIN_SECTOR& s : array.sectors) p_aux.values.push_back(s.has_aux_master ? s.aux_master : 1);
    array.params.push_back(std::move(p_aux));
  }
  // Explicit params come last, so one named like a derived param (for example ARRAY_TYPE) replaces
  // that param in place.
  for (const xmlNode* p : children(node, "param")) set_param(array.params, read_param(p));
  return array;
}

void STANDIN_DEVICE_SET_BUILDER::read_device_content(STANDIN_DEVICE& device, const xmlNode* node) {
  std::vector<const xmlNode*> grids = children(node, "tile_grid");
  // Exactly one tile_grid. It needs x*y codes, computed in 64 bits; a 3x2 grid needs 6.
  if (grids.size() != 1) fail(node, "device \"" + device.pcf + "\" needs one tile_grid");
  const xmlNode* grid = grids[0];
  device.tile_x = dword_attr(grid, "x", 0, true);
  device.tile_y = dword_attr(grid, "y", 0, true);
  device.tile_codes = number_list(grid, "codes");
  QWORD tiles = static_cast<QWORD>(device.tile_x) * device.tile_y;
  if (tiles < 1) fail(grid, "tile grid of \"" + device.pcf + "\" is empty");
  if (device.tile_codes.size() != tiles)
    fail(grid, "tile grid of \"" + device.pcf + "\" needs " + std::to_string(tiles) + " codes");
  std::vector<const xmlNode*> arrays = children(node, "array");
  if (arrays.empty()) fail(node, "device \"" + device.pcf + "\" has no array");
  for (const xmlNode* a : arrays) {
    // Requires device.family to be set already; build assigns it before calling this.
    STANDIN_ARRAY array = read_array(*device.family, a);
    if (device.find_array(array.cnt)) fail(a, "device \"" + device.pcf + "\" has two " + array.cnt + " arrays");
    device.arrays.push_back(std::move(array));
  }
  for (const xmlNode* p : children(node, "holv_param")) {
    STANDIN_HOLV_ENTRY entry;
    entry.id = dword_attr(p, "id", 0, true);
    entry.data_index = dword_attr(p, "data_index", 0, true);
    entry.values = number_list(p, "values");
    if (has_attr(p, "offsets")) {
      entry.offsets = number_list(p, "offsets");
      if (entry.offsets.size() != entry.values.size()) fail(p, "holv_param offsets and values differ in count");
    } else {
      // Without offsets, values map to offsets 0..n-1.
      for (DWORD i = 0; i < entry.values.size(); ++i) entry.offsets.push_back(i);
    }
    device.holv_params.push_back(std::move(entry));
  }
  for (const xmlNode* a : children(node, "holv_arg")) {
    STANDIN_HOLV_ENTRY entry;
    entry.id = dword_attr(a, "id", 0, true);
    entry.data_index = dword_attr(a, "data_index", 0, true);
    entry.width = dword_attr(a, "width", 0, true);
    entry.values = number_list(a, "values");
    // The width test comes first, so the modulo never divides by zero.
    if (entry.width == 0 || entry.values.size() % entry.width != 0)
      fail(a, "holv_arg value count is not a multiple of its width");
    device.holv_args.push_back(std::move(entry));
  }
}

STANDIN_PART STANDIN_DEVICE_SET_BUILDER::read_part(const STANDIN_DEVICE_SET& set, const xmlNode* node) {
  STANDIN_PART part;
  part.name = attr(node, "name");
  part.device_pcf = attr(node, "device");
  part.package = attr(node, "package");
  part.zav_name = attr(node, "zav_name");
  // Matches either the device's pcf or its user string, without case. The device's own pcf is then
  // stored.
  part.device = set.find_device(part.device_pcf);
  if (!part.device) fail(node, "part \"" + part.name + "\" names unknown device \"" + part.device_pcf + "\"");
  part.device_pcf = part.device->pcf;
  if (has_attr(node, "opn_index")) {
    part.has_opn_index = true;
    part.opn_index = dword_attr(node, "opn_index");
  }
  // Required, and at most 0xFFFFFFFFFFFF.
  part.opn_hash = number_attr(node, "opn_hash", 0xFFFFFFFFFFFFull, 0, true);
  part.hps = dword_attr(node, "hps", 0);
  part.family_variant = dword_attr(node, "family_variant", 0);
  part.hbm = attr(node, "hbm");
  part.as_opn = dword_attr(node, "as_opn", 0) != 0;
  std::set<int> locations;
  for (const xmlNode* d : children(node, "die")) {
    std::string location = attr(d, "location");
    // The location name is resolved without case and may appear only once per part. Its index
    // selects the slot in die_types.
    int index = standin_die_location_of(location);
    if (index < 0) fail(d, "part \"" + part.name + "\" names unknown die location \"" + location + "\"");
    if (!locations.insert(index).second)
      fail(d, "part \"" + part.name + "\" gives die location " + location + " twice");
    DWORD type = dword_attr(d, "type", 0, true);
    if (standin_die_type_name(type).empty())
      fail(d, "part \"" + part.name + "\" names unknown die type " + std::to_string(type));
    part.die_types[index] = type;
  }
  return part;
}

void STANDIN_DEVICE_SET_BUILDER::build(STANDIN_DEVICE_SET& set, const xmlNode* root) {
  // The exact value "yes" is required, with case. The loops then run in dependency order: layouts,
  // families, devices, parts.
  if (attr(root, "synthetic") != "yes") fail(root, "the device set must be marked synthetic=\"yes\"");
  UNIQUE_NAMES layout_names("layout");
  for (const xmlNode* n : children(root, "descriptor_layout")) {
    set.m_layouts.push_back(read_layout(n));
    // The name check follows the push. On a throw, read discards the whole set anyway.
    layout_names.add(n, set.m_layouts.back().name);
  }
  UNIQUE_NAMES family_names("family");
  for (const xmlNode* n : children(root, "family")) {
    STANDIN_FAMILY family = read_family(n);
    family_names.add(n, family.name);
    // find_layout compares with case. The pointer into m_layouts stays valid because no layout is
    // added after this loop.
    family.layout = set.find_layout(family.layout_name);
    if (!family.layout) fail(n, "family \"" + family.name + "\" names unknown layout \"" + family.layout_name + "\"");
    set.m_families.push_back(std::move(family));
  }
  // Checked only after both loops have run.
  if (set.m_families.empty() || set.m_layouts.empty()) fail(root, "the device set needs a family and a layout");

  // Devices: identity first, then content (a layout_of source may come later
  // in the file).
  std::vector<const xmlNode*> device_nodes = children(root, "device");
  if (device_nodes.empty()) fail(root, "the device set needs a device");
  UNIQUE_NAMES device_names("device name");
  std::set<DWORD> enums;
  for (const xmlNode* n : device_nodes) {
    STANDIN_DEVICE device;
    device.pcf = lower(attr(n, "pcf"));
    device.enumeration = dword_attr(n, "enum", 0, true);
    device.family_name = lower(attr(n, "family"));
    device.user_string = attr(n, "user_string");
    device.base = lower(attr(n, "base"));
    device.layout_of = lower(attr(n, "layout_of"));
    // PCF and user string share one name space across devices, so that a
    // name never picks two devices.
    device_names.add(n, device.pcf);
    // A user string equal to the pcf, ignoring case, is entered once, not twice.
    if (!standin_equal_nocase(device.user_string, device.pcf)) device_names.add(n, device.user_string);
    if (device.enumeration < 1 || device.enumeration > MAX_DEVICE_ENUM)
      fail(n, "device \"" + device.pcf + "\" enumeration is outside 1..858");
    if (!enums.insert(device.enumeration).second)
      fail(n, "duplicate device enumeration " + std::to_string(device.enumeration));
    // Points into m_families, which is complete by now and never grows afterward.
    device.family = set.find_family(device.family_name);
    if (!device.family) fail(n, "device \"" + device.pcf + "\" names unknown family \"" + device.family_name + "\"");
    device.family_name = device.family->name;
    // Copying devices skip content here and receive it in the second pass.
    if (device.layout_of.empty()) {
      read_device_content(device, n);
    } else if (has_element_children(n)) {
      fail(n, "device \"" + device.pcf + "\" copies its layout and must have no children");
    }
    set.m_devices.push_back(std::move(device));
  }
  // Second pass, run after every device has been pushed. find_device can then see devices that
  // appear later in the file, and pointers into m_devices stay valid because the vector no longer
  // grows.
  for (size_t i = 0; i < set.m_devices.size(); ++i) {
    STANDIN_DEVICE& device = set.m_devices[i];
    const xmlNode* n = device_nodes[i];
    if (!device.base.empty()) {
      device.base_device = set.find_device(device.base);
      if (!device.base_device) fail(n, "device \"" + device.pcf + "\" names unknown base \"" + device.base + "\"");
      if (device.base_device == &device) fail(n, "device \"" + device.pcf + "\" is its own base");
      device.base = device.base_device->pcf;
    }
    if (!device.layout_of.empty()) {
      const STANDIN_DEVICE* source = set.find_device(device.layout_of);
      if (!source) fail(n, "device \"" + device.pcf + "\" copies unknown device \"" + device.layout_of + "\"");
      // Only one level is allowed: the source must have its own content. That content is already
      // filled from the first pass, whatever the file order.
      if (!source->layout_of.empty())
        fail(n, "device \"" + device.pcf + "\" copies \"" + source->pcf + "\", which copies another device");
      if (source->family != device.family)
        fail(n, "device \"" + device.pcf + "\" copies \"" + source->pcf + "\" of another family");
      device.layout_of = source->pcf;
      device.tile_x = source->tile_x;
      device.tile_y = source->tile_y;
      device.tile_codes = source->tile_codes;
      // Arrays and HOLV entries are copied by value, so the copy does not share storage with its
      // source.
      device.arrays = source->arrays;
      device.holv_params = source->holv_params;
      device.holv_args = source->holv_args;
    }
  }

  UNIQUE_NAMES part_names("part name");
  std::set<DWORD> opn_indexes;
  std::set<QWORD> opn_hashes;
  for (const xmlNode* n : children(root, "part")) {
    STANDIN_PART part = read_part(set, n);
    // The three names of one part may coincide; across parts they may not.
    std::set<std::string> own = {lower(part.name), lower(part.package), lower(part.zav_name)};
    for (const std::string& name : own) part_names.add(n, name);
    if (part.has_opn_index && !opn_indexes.insert(part.opn_index).second)
      fail(n, "part \"" + part.name + "\" repeats opn_index " + std::to_string(part.opn_index));
    if (!opn_hashes.insert(part.opn_hash).second) fail(n, "part \"" + part.name + "\" repeats its opn_hash");
    // The first part gets 2, the second 3, and so on. find_part_by_enum reverses this mapping.
    part.enumeration = static_cast<DWORD>(2 + set.m_parts.size());
    set.m_parts.push_back(std::move(part));
  }
}

// ---------------------------------------------------------------------------

const STANDIN_PARAM* standin_find_param(const std::vector<STANDIN_PARAM>& params, const std::string& name) {
  // Exact, case-sensitive match, returning the first param with that name.
  for (const STANDIN_PARAM& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

const STANDIN_PARAM* STANDIN_BLOCK::find_param(const std::string& name) const {
  return standin_find_param(params, name);
}

const STANDIN_BLOCK* STANDIN_SECTOR_TYPE::find_block(const std::string& data) const {
  for (const STANDIN_BLOCK& b : blocks)
    if (standin_equal_nocase(b.data, data)) return &b;
  return nullptr;
}

// Returns the first value of the param. The fallback applies when the block or param is missing or
// has no values.
DWORD STANDIN_SECTOR_TYPE::block_value(const std::string& data, const std::string& param, DWORD fallback) const {
  const STANDIN_BLOCK* block = find_block(data);
  const STANDIN_PARAM* p = block ? block->find_param(param) : nullptr;
  return p && !p->values.empty() ? p->values[0] : fallback;
}

int STANDIN_CNT_KIND::type_index(const std::string& type) const {
  for (size_t i = 0; i < types.size(); ++i)
    if (standin_equal_nocase(types[i], type)) return static_cast<int>(i);
  return -1;
}

const STANDIN_SECTOR_TYPE* STANDIN_CNT_KIND::find_sector_type(const std::string& type) const {
  for (const STANDIN_SECTOR_TYPE& t : sector_types)
    if (standin_equal_nocase(t.name, type)) return &t;
  return nullptr;
}

const STANDIN_FIELD* STANDIN_LAYOUT::find_field(const std::string& field_name) const {
  for (const STANDIN_FIELD& f : fields)
    if (f.name == field_name) return &f;
  return nullptr;
}

const STANDIN_FIELD* STANDIN_LAYOUT::find_field_by_id(DWORD id) const {
  for (const STANDIN_FIELD& f : fields)
    if (f.id == id) return &f;
  return nullptr;
}

const std::string& STANDIN_FAMILY::suffix() {
  static const std::string text = "_family";
  return text;
}

const STANDIN_CNT_KIND* STANDIN_FAMILY::find_cnt(const std::string& cnt) const {
  for (const STANDIN_CNT_KIND& k : cnt_kinds)
    if (standin_equal_nocase(k.name, cnt)) return &k;
  return nullptr;
}

// Same row-major index as read_array. Coordinates outside the grid, or a short sectors vector,
// give null.
const STANDIN_SECTOR* STANDIN_ARRAY::sector_at(DWORD x, DWORD y) const {
  if (x >= max_x || y >= max_y) return nullptr;
  size_t row = static_cast<size_t>(y) * max_x + x;
  return row < sectors.size() ? &sectors[row] : nullptr;
}

const STANDIN_PARAM* STANDIN_ARRAY::find_param(const std::string& name) const {
  return standin_find_param(params, name);
}

const STANDIN_ARRAY* STANDIN_DEVICE::find_array(const std::string& cnt) const {
  for (const STANDIN_ARRAY& a : arrays)
    if (standin_equal_nocase(a.cnt, cnt)) return &a;
  return nullptr;
}

const STANDIN_FAMILY* STANDIN_DEVICE_SET::find_family(const std::string& name) const {
  // A family is named by its name or its family PCF, in any letter case.
  const std::string key = lower(name);
  for (const STANDIN_FAMILY& f : m_families)
    if (f.name == key || f.family_pcf() == key) return &f;
  return nullptr;
}

const STANDIN_DEVICE* STANDIN_DEVICE_SET::find_device(const std::string& pcf_or_user) const {
  // Returns the first device whose pcf or user string matches. build keeps these names unique
  // across devices.
  for (const STANDIN_DEVICE& d : m_devices)
    if (standin_equal_nocase(d.pcf, pcf_or_user) || standin_equal_nocase(d.user_string, pcf_or_user)) return &d;
  return nullptr;
}

const STANDIN_DEVICE* STANDIN_DEVICE_SET::find_device_by_enum(DWORD e) const {
  for (const STANDIN_DEVICE& d : m_devices)
    if (d.enumeration == e) return &d;
  return nullptr;
}

const STANDIN_PART* STANDIN_DEVICE_SET::find_part(const std::string& any_name) const {
  // An empty name returns null before the loop, so parts with an empty package or zav_name are
  // never found by "".
  if (any_name.empty()) return nullptr;
  for (const STANDIN_PART& p : m_parts)
    if (standin_equal_nocase(p.name, any_name) || standin_equal_nocase(p.package, any_name) ||
        standin_equal_nocase(p.zav_name, any_name))
      return &p;
  return nullptr;
}

const STANDIN_PART* STANDIN_DEVICE_SET::find_part_by_enum(DWORD e) const {
  // e < 2 is tested first, so e-2 cannot wrap. e = 2 gives m_parts[0].
  if (e < 2 || e - 2 >= m_parts.size()) return nullptr;
  return &m_parts[e - 2];
}

// Compares with case, unlike most lookups here.
const STANDIN_LAYOUT* STANDIN_DEVICE_SET::find_layout(const std::string& name) const {
  for (const STANDIN_LAYOUT& l : m_layouts)
    if (l.name == name) return &l;
  return nullptr;
}

// ---------------------------------------------------------------------------

namespace {

// Deleters for unique_ptr, so every return in read frees the document and the schema.
struct XML_DOC_DELETER {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct SCHEMA_DELETER {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

std::string located(const std::string& path, long line, const std::string& message) {
  return path + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

std::shared_ptr<const STANDIN_DEVICE_SET> STANDIN_DEVICE_SET::read(const std::string& path, std::string& error) {
  error.clear();
  // Read whole, refusing anything that is not a small regular file.
  struct stat st {};
  // A stat failure and a non-regular path, such as a directory, both give the same message.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = located(path, 0, "cannot read the device-set file");
    return nullptr;
  }
  // Checked before reading, so an oversized file is never loaded. The check runs again after
  // reading, because the file can change in between.
  if (static_cast<uint64_t>(st.st_size) > MAX_FILE_SIZE) {
    error = located(path, 0, "the device-set file is larger than 16 MiB");
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A failed open leaves the stream failed without eof, which is reported here as a read error.
  if (!in && !in.eof()) {
    error = located(path, 0, "cannot read the device-set file");
    return nullptr;
  }
  if (text.size() > MAX_FILE_SIZE) {
    error = located(path, 0, "the device-set file is larger than 16 MiB");
    return nullptr;
  }

  // The common library's reading of outside XML (no network, no entities,
  // no DTD, no DOCTYPE), then the compiled-in schema.
  std::vector<ZAV_COMMON_XML_ISSUE> issues;
  std::unique_ptr<xmlDoc, XML_DOC_DELETER> doc(
      ZAV_COMMON_XML_DOCUMENT::read_memory(text.data(), text.size(), path, issues));
  if (!doc) {
    error = located(path, issues.front().line, issues.front().message);
    return nullptr;
  }
  // Compiled from the embedded text on every read. Its length comes from char_traits, so the text
  // must end with a NUL.
  std::unique_ptr<xmlSchema, SCHEMA_DELETER> schema(ZAV_COMMON_XML_DOCUMENT::read_schema_memory(
      STANDIN_DEVICE_SET_SCHEMA, std::char_traits<char>::length(STANDIN_DEVICE_SET_SCHEMA), issues));
  if (!schema) {
    error = located(path, 0, "the device-set schema is invalid: " + issues.front().message);
    return nullptr;
  }
  if (!ZAV_COMMON_XML_DOCUMENT::validate(schema.get(), doc.get(), issues)) {
    error = located(path, issues.front().line, issues.front().message);
    return nullptr;
  }

  // build fills a non-const set; the caller receives it as a pointer to const.
  std::shared_ptr<STANDIN_DEVICE_SET> set(new STANDIN_DEVICE_SET());
  set->m_path = path;
  // Only LOAD_FAILURE is turned into error text; any other exception propagates.
  try {
    STANDIN_DEVICE_SET_BUILDER::build(*set, xmlDocGetRootElement(doc.get()));
  } catch (const LOAD_FAILURE& f) {
    error = located(path, f.line, f.message);
    return nullptr;
  }
  return set;
}

std::string STANDIN_DEVICE_SET::default_path() {
  // Lookup order: a non-empty environment variable, then the file beside the module if a regular
  // file exists there, else the data-directory path, whose existence is not checked.
  const char* env = std::getenv("KESTRO_DEVICE_SET");
  if (env && *env) return env;
  std::string beside_module = gen_get_module_path() + "/device_set/standin_device_set.xml";
  struct stat st {};
  if (::stat(beside_module.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside_module;
  return gen_get_data_dir() + "/device_set/standin_device_set.xml";
}

void STANDIN_DEVICE_SET::install(std::shared_ptr<const STANDIN_DEVICE_SET> set) {
  std::lock_guard<std::mutex> lock(g_set_mutex);
  // Installing null empties the slot, so the next get reads the default path.
  g_current = std::move(set);
}

std::string STANDIN_DEVICE_SET::load(const std::string& path) {
  // Returns "" on success. On failure, the current set is left unchanged.
  std::string error;
  std::shared_ptr<const STANDIN_DEVICE_SET> set = read(path, error);
  if (!set) {
    standin_set_last_error(error);
    return error;
  }
  install(std::move(set));
  return std::string();
}

std::shared_ptr<const STANDIN_DEVICE_SET> STANDIN_DEVICE_SET::get() {
  {
    std::lock_guard<std::mutex> lock(g_set_mutex);
    if (g_current) return g_current;
  }
  // Load outside the lock; if two threads race, the first installed wins.
  std::string error;
  // Runs on every call while nothing is installed. A failure throws, installs nothing, and the
  // next call tries again.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = read(default_path(), error);
  if (!set) {
    standin_set_last_error(error);
    throw std::runtime_error(error);
  }
  std::lock_guard<std::mutex> lock(g_set_mutex);
  if (!g_current) g_current = std::move(set);
  return g_current;
}

STANDIN_DEVICE_SET_OVERRIDE::STANDIN_DEVICE_SET_OVERRIDE(const std::string& path) {
  std::string error;
  // Read before taking the lock. If it fails, the constructor throws and the current set is
  // untouched.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::read(path, error);
  if (!set) {
    standin_set_last_error(error);
    throw std::runtime_error(error);
  }
  std::lock_guard<std::mutex> lock(g_set_mutex);
  // m_previous may be empty when nothing was loaded yet.
  m_previous = g_current;
  g_current = std::move(set);
}

STANDIN_DEVICE_SET_OVERRIDE::~STANDIN_DEVICE_SET_OVERRIDE() {
  // Restores exactly what was there, including "not loaded yet".
  std::lock_guard<std::mutex> lock(g_set_mutex);
  // Each override restores only what it saw. With nested overrides, destroying them in reverse
  // order of construction brings back the original set.
  g_current = std::move(m_previous);
}

std::string standin_last_error() { return t_last_error; }

void standin_set_last_error(const std::string& text) { t_last_error = text; }

bool standin_equal_nocase(const std::string& a, const std::string& b) {
  // Unequal lengths differ at once. Otherwise bytes are compared after tolower.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int standin_die_location_of(const std::string& name) {
  // Returns the position in DIE_LOCATIONS, or -1 when the name is unknown. "main" gives 6.
  for (DWORD i = 0; i < STANDIN_DIE_LOCATION_COUNT; ++i)
    if (standin_equal_nocase(DIE_LOCATIONS[i], name)) return static_cast<int>(i);
  return -1;
}

std::string standin_die_type_name(DWORD type) {
  for (const DIE_TYPE_NAME& d : DIE_TYPES)
    if (d.value == type) return d.name;
  // An empty name means the type is not in DIE_TYPES.
  return std::string();
}
