// The parameter server's queries: device and family information from the
// device set, sector files, and the write-back layout record.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "standin_device_set.h"
#include "zav_holv.h"

namespace {

// Sector files are small; anything larger is not one.
constexpr std::streamoff MAX_SECTOR_FILE_SIZE = 16 * 1024 * 1024;
// Main-descriptor block: 1024 words, one option-bit item over all 32768 bits.
constexpr DWORD MAIN_DESCR_WORDS = 1024;
// 1024 words of 32 bits give the 32768 bits the option-bit item spans.
constexpr DWORD MAIN_DESCR_BITS = MAIN_DESCR_WORDS * 32;
// Sector ids pack x and y into four bits each.
constexpr DWORD MAX_WRITEBACK_GRID = 16;
// Write-back layout rules: 31 register bits per dword (bit 31 unused),
// ERAM blocks of 40 columns, LUTRAMs every 16 CRAM columns, 20 groups of 32
// LUTRAM bits.
constexpr DWORD REGISTER_BITS_PER_DWORD = 31;
constexpr DWORD ERAM_BLOCK_COLUMNS = 40;
constexpr DWORD LUTRAM_CRAM_COLUMNS = 16;
constexpr DWORD LUTRAM_GROUPS = 20;
constexpr DWORD LUTRAM_GROUP_BITS = 32;
// Bounds far above any sector type, so that a broken test fixture is refused
// instead of filling memory: bits of one frame, register-scan dwords, and
// CRAM or ERAM columns of one sector.
constexpr DWORD MAX_FRAME_BITS = 1u << 20;
constexpr DWORD MAX_REGSCAN_DWORDS = 1u << 16;
constexpr DWORD MAX_SECTOR_COLUMNS = 1u << 20;

// Records the reason and returns false, so a caller can write return fail(...).
bool fail(const std::string& text) {
  standin_set_last_error(text);
  return false;
}

// The offsets are passed empty, so the HOLV_PARAMETER constructor fills them with positions
// 0..n-1.
std::unique_ptr<HOLV_PARAMETER> make_parameter(DWORD id, DWORD data_index, std::vector<DWORD> values) {
  return std::make_unique<HOLV_PARAMETER>(id, data_index, std::move(values), std::vector<DWORD>());
}

// ---------------------------------------------------------------- device information

// Parameters 55/56 and argument 30 at data index 0 (the sector grid), 55/56
// at data index 54 (the tile grid), then the device's own entries.
HOLV_DEVICE_INFO* build_device_info(const STANDIN_DEVICE& device) {
  auto info = std::make_unique<HOLV_DEVICE_INFO>();
  // Sector-grid entries exist only for a device with a SECTOR array, and each of the three only
  // when its parameter is present.
  if (const STANDIN_ARRAY* sectors = device.find_array("SECTOR")) {
    const STANDIN_PARAM* count = sectors->find_param("ARRAY_COUNT");
    const STANDIN_PARAM* types = sectors->find_param("ARRAY_TYPE");
    const STANDIN_PARAM* cnoc = sectors->find_param("CNOC_ADDRESSES");
    if (count != nullptr) {
      info->put_parameter(make_parameter(HOLV_PARAM_GRID_COUNT, HOLV_DEFAULT_DATA_INDEX, count->values).release());
    }
    if (types != nullptr) {
      info->put_parameter(make_parameter(HOLV_PARAM_GRID_TYPES, HOLV_DEFAULT_DATA_INDEX, types->values).release());
    }
    if (cnoc != nullptr) {
      info->put_argument(new HOLV_ARG(HOLV_ARG_CNOC_PLACES, HOLV_DEFAULT_DATA_INDEX, cnoc->width, cnoc->values));
    }
  }
  // The tile grid is added when either dimension is non-zero. Parameter 55 at index 54 holds
  // {tile_x, tile_y}.
  if (device.tile_x != 0 || device.tile_y != 0) {
    info->put_parameter(
        make_parameter(HOLV_PARAM_GRID_COUNT, HOLV_DATA_INDEX_TILE_GRID, {device.tile_x, device.tile_y}).release());
    info->put_parameter(make_parameter(HOLV_PARAM_GRID_TYPES, HOLV_DATA_INDEX_TILE_GRID, device.tile_codes).release());
  }
  // The device's own entries come last, so put_parameter lets them replace any derived entry with
  // the same id and data index.
  for (const STANDIN_HOLV_ENTRY& entry : device.holv_params) {
    info->put_parameter(new HOLV_PARAMETER(entry.id, entry.data_index, entry.values, entry.offsets));
  }
  for (const STANDIN_HOLV_ENTRY& entry : device.holv_args) {
    info->put_argument(new HOLV_ARG(entry.id, entry.data_index, entry.width, entry.values));
  }
  // The caller owns the result. If an allocation above throws, the unique_ptr frees the partial
  // info instead.
  return info.release();
}

// One block (the main descriptor) with one item listing every field of the
// family's layout as an option bit, in ascending first-bit order.
HOLV_FAMILY_INFO* build_family_info(const STANDIN_FAMILY& family) {
  auto info = std::make_unique<HOLV_FAMILY_INFO>();
  // A family without a layout yields an info with no blocks, not null.
  if (family.layout == nullptr) return info.release();
  std::vector<const STANDIN_FIELD*> fields;
  for (const STANDIN_FIELD& field : family.layout->fields) fields.push_back(&field);
  // stable_sort keeps the layout's order for fields that share a first bit.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const STANDIN_FIELD* a, const STANDIN_FIELD* b) { return a->first_bit() < b->first_bit(); });
  auto item = std::make_unique<HOLV_DYN_ITEM>(HOLV_DYN_KIND_OPTION_BITS, MAIN_DESCR_BITS);
  // The dump expects bit offset 0: the first bit is the whole position.
  for (const STANDIN_FIELD* field : fields) item->add_option_bit(new HOLV_OPTION_BIT(field->id, field->first_bit(), 0));
  auto block = std::make_unique<HOLV_BLOCK>(HOLV_BLOCK_KIND_MAIN_DESCR, MAIN_DESCR_WORDS);
  block->add_dyn_item(item.release());
  info->add_block(block.release());
  return info.release();
}

// The name must be strictly longer than the suffix, so the suffix on its own is not a family name.
// The comparison ignores ASCII case.
bool ends_with_family(const std::string& name) {
  const std::string& suffix = STANDIN_FAMILY::suffix();
  return name.size() > suffix.size() && standin_equal_nocase(name.substr(name.size() - suffix.size()), suffix);
}

// ---------------------------------------------------------------- sector files

std::string attribute(xmlNode* node, const char* name, bool& present) {
  // Presence is reported separately because a missing attribute and an empty one both give "".
  // xmlGetProp returns a copy, which is freed with xmlFree after it is copied into the string.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  present = value != nullptr;
  if (value == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// A 32-bit number, decimal or hexadecimal with "0x".
bool parse_number(const std::string& text, DWORD& value) {
  // Every character is checked before strtoull, which would otherwise accept leading spaces, a
  // sign or a valid prefix. "0x1F" gives 31, while "0x" alone is read as decimal and fails on the
  // x.
  if (text.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!digit) return false;
  }
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str() + start, nullptr, base);
  // errno catches values above unsigned long long, and the second test catches those above 32
  // bits. "4294967296" fails, and "4294967295" passes.
  if (errno != 0 || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<DWORD>(parsed);
  return true;
}

// Tokens are split on whitespace. "1 0x10  3" gives {1, 16, 3}, empty or blank text gives an empty
// list, and one bad token fails the whole list.
bool parse_list(const std::string& text, std::vector<DWORD>& values) {
  values.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    size_t end = pos;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0) ++end;
    // This is reached only when trailing whitespace runs to the end of the text.
    if (end == pos) break;
    DWORD value = 0;
    if (!parse_number(text.substr(pos, end - pos), value)) return false;
    values.push_back(value);
    pos = end;
  }
  return true;
}

// Reads a required numeric attribute; `error` names the element's line.
bool number_attribute(xmlNode* node, const char* name, DWORD& value, std::string& error) {
  bool present = false;
  const std::string text = attribute(node, name, present);
  if (!present || !parse_number(text, value)) {
    error = "line " + std::to_string(xmlGetLineNo(node)) + ": attribute \"" + name + "\" is missing or not a number";
    return false;
  }
  return true;
}

bool list_attribute(xmlNode* node, const char* name, bool required, std::vector<DWORD>& values, std::string& error) {
  bool present = false;
  const std::string text = attribute(node, name, present);
  // A missing optional attribute succeeds with an empty list. A present one must parse even when
  // it is not required.
  if ((!present && required) || (present && !parse_list(text, values))) {
    error = "line " + std::to_string(xmlGetLineNo(node)) + ": attribute \"" + name + "\" is missing or not a list";
    return false;
  }
  if (!present) values.clear();
  return true;
}

// The entries a sector type of the device set stands for.
bool derive_sector_entries(const STANDIN_DEVICE_SET& set, const std::string& family_name, const std::string& type_name,
                           HOLV_DEVICE_INFO& info, std::string& error) {
  // Each step tolerates a null from the one before, so a missing family, kind or type all end in
  // the same error.
  const STANDIN_FAMILY* family = set.find_family(family_name);
  const STANDIN_CNT_KIND* kind = family == nullptr ? nullptr : family->find_cnt("SECTOR");
  const STANDIN_SECTOR_TYPE* type = kind == nullptr ? nullptr : kind->find_sector_type(type_name);
  if (type == nullptr) {
    error = "no SECTOR type \"" + type_name + "\" in family \"" + family_name + "\"";
    return false;
  }
  if (!type->has_sector_file) {
    error = "SECTOR type \"" + type_name + "\" has no sector-file data";
    return false;
  }
  const STANDIN_BLOCK* cram = type->find_block("CRAM");
  const STANDIN_PARAM* frames = cram == nullptr ? nullptr : cram->find_param("CRAM_FRAME_COUNT");
  const STANDIN_PARAM* bits = cram == nullptr ? nullptr : cram->find_param("CRAM_BIT_COUNT");
  if (frames == nullptr || bits == nullptr || frames->values.empty() || bits->values.empty()) {
    error = "SECTOR type \"" + type_name + "\" has no CRAM geometry";
    return false;
  }
  // Only the first value of each CRAM parameter is used.
  const DWORD frame_count = frames->values[0];
  const DWORD frame_bits = bits->values[0];
  // The identity frame map below holds one DWORD per frame bit, so this bound caps it at 1M
  // entries.
  if (frame_bits > MAX_FRAME_BITS) {
    error = "SECTOR type \"" + type_name + "\" has a frame too large for a frame map";
    return false;
  }
  // This keeps frame_bits - dr0 below from wrapping around.
  if (type->dr0 > frame_bits) {
    error = "SECTOR type \"" + type_name + "\" has a DR split beyond its frame";
    return false;
  }
  // The pairs are flattened into a width-2 table, so {(3,7),(4,1)} becomes {3, 7, 4, 1}.
  std::vector<DWORD> swizzle;
  for (const auto& pair : type->swizzle) {
    swizzle.push_back(pair.first);
    swizzle.push_back(pair.second);
  }
  // The CRAM geometry goes under data index 37 here and again under index 0 below, so readers of
  // either index find it.
  info.put_parameter(make_parameter(HOLV_PARAM_ROWS, HOLV_DATA_INDEX_CRAM, {frame_count}).release());
  info.put_parameter(make_parameter(HOLV_PARAM_BITS_PER_ROW, HOLV_DATA_INDEX_CRAM, {frame_bits}).release());
  info.put_argument(new HOLV_ARG(HOLV_ARG_SWAP_LIST, HOLV_DATA_INDEX_CRAM, 2, swizzle));
  // The HIPI block is optional. Each of its parameters is added only when it has a value, while
  // the swap list is always repeated for it.
  if (const STANDIN_BLOCK* hipi = type->find_block("CRAM_HIPI")) {
    const STANDIN_PARAM* hipi_frames = hipi->find_param("CRAM_FRAME_COUNT");
    const STANDIN_PARAM* hipi_bits = hipi->find_param("CRAM_BIT_COUNT");
    if (hipi_frames != nullptr && !hipi_frames->values.empty()) {
      info.put_parameter(
          make_parameter(HOLV_PARAM_ROWS, HOLV_DATA_INDEX_CRAM_HIPI, {hipi_frames->values[0]}).release());
    }
    if (hipi_bits != nullptr && !hipi_bits->values.empty()) {
      info.put_parameter(
          make_parameter(HOLV_PARAM_BITS_PER_ROW, HOLV_DATA_INDEX_CRAM_HIPI, {hipi_bits->values[0]}).release());
    }
    info.put_argument(new HOLV_ARG(HOLV_ARG_SWAP_LIST, HOLV_DATA_INDEX_CRAM_HIPI, 2, swizzle));
  }
  info.put_parameter(make_parameter(HOLV_PARAM_ROWS, HOLV_DEFAULT_DATA_INDEX, {frame_count}).release());
  info.put_parameter(make_parameter(HOLV_PARAM_BITS_PER_ROW, HOLV_DEFAULT_DATA_INDEX, {frame_bits}).release());
  // The split holds dr0 and the remaining bits. For example, 100 frame bits with dr0 40 give {40,
  // 60}.
  info.put_parameter(
      make_parameter(HOLV_PARAM_DR_SPLIT, HOLV_DEFAULT_DATA_INDEX, {type->dr0, frame_bits - type->dr0}).release());
  // The frame map is the identity: bit i of a frame is bit i of the row.
  std::vector<DWORD> frame_map(frame_bits);
  for (DWORD i = 0; i < frame_bits; ++i) frame_map[i] = i;
  // No map is added for zero-bit frames, since a width-0 argument would have no rows.
  if (frame_bits != 0) {
    info.put_argument(new HOLV_ARG(HOLV_ARG_FRAME_MAP, HOLV_DEFAULT_DATA_INDEX, frame_bits, std::move(frame_map)));
  }
  return true;
}

// The size is checked before any allocation. A tellg failure shows up as -1 and is refused by the
// same test.
bool read_small_file(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open";
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || size > MAX_SECTOR_FILE_SIZE) {
    error = "file size is not accepted";
    return false;
  }
  file.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(size));
  // &bytes[0] is taken only for a non-empty string.
  if (size > 0 && !file.read(&bytes[0], size)) {
    error = "cannot read";
    return false;
  }
  return true;
}

struct XML_DOC_DELETER {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XML_CTXT_DELETER {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Element names are compared with exact case.
bool is_element(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

constexpr const char* DOCTYPE_REFUSED = "a document type declaration is not allowed";

// No sector file needs a document type, and entities declared in one would
// expand without bound when attribute text is read: the parser stops at the
// declaration, before any entity is declared.
void refuse_document_type(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  // _private carries the address of the flag that parse_sector_file sets up before parsing.
  xmlParserCtxt* ctxt = static_cast<xmlParserCtxt*>(context);
  *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

// Parses the text of a sector file into `info`.
bool parse_sector_file(const std::string& bytes, const std::string& path, HOLV_DEVICE_INFO& info, std::string& error) {
  // A fresh context per call keeps the flag and the SAX override from reaching other parses.
  std::unique_ptr<xmlParserCtxt, XML_CTXT_DELETER> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    error = "out of memory";
    return false;
  }
  bool has_document_type = false;
  // The flag lives on this stack frame; it is read only while xmlCtxtReadMemory runs inside this
  // call.
  ctxt->_private = &has_document_type;
  // Overriding the internalSubset handler is what routes a DOCTYPE to refuse_document_type.
  ctxt->sax->internalSubset = refuse_document_type;
  // No network, no entity substitution, no DTD loading; errors are collected
  // on the context, not printed.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, XML_DOC_DELETER> doc(
      xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr, options));
  // The flag is checked first because a stopped parse may return a partial document or none. A
  // document that still carries a subset is refused as well.
  if (has_document_type || (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr))) {
    error = DOCTYPE_REFUSED;
    return false;
  }
  if (!doc) {
    const xmlError* last = xmlCtxtGetLastError(ctxt.get());
    error = last != nullptr && last->message != nullptr ? "line " + std::to_string(last->line) + ": " + last->message
                                                        : std::string("not well-formed XML");
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // A missing root and a root with another name give the same error.
  if (root == nullptr || !is_element(root, "holv_info")) {
    error = "the root element is not <holv_info>";
    return false;
  }
  std::vector<xmlNode*> explicit_entries;
  // The device set is fetched at most once per file, and only if a <from_device_set> element
  // appears.
  std::shared_ptr<const STANDIN_DEVICE_SET> set;
  // Text, comment and other non-element children are skipped. Any unknown element fails the whole
  // file.
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (is_element(node, "from_device_set")) {
      bool has_family = false, has_type = false;
      const std::string family = attribute(node, "family", has_family);
      const std::string type = attribute(node, "sector_type", has_type);
      if (!has_family || !has_type) {
        error = "line " + std::to_string(xmlGetLineNo(node)) + ": <from_device_set> needs family and sector_type";
        return false;
      }
      if (!set) set = STANDIN_DEVICE_SET::get();
      if (!derive_sector_entries(*set, family, type, info, error)) {
        error = "line " + std::to_string(xmlGetLineNo(node)) + ": " + error;
        return false;
      }
    } else if (is_element(node, "param") || is_element(node, "arg")) {
      // Explicit entries are only collected during this pass, so the loop below can apply them
      // after every derived entry.
      explicit_entries.push_back(node);
    } else {
      error = "line " + std::to_string(xmlGetLineNo(node)) + ": unknown element <" +
              reinterpret_cast<const char*>(node->name) + ">";
      return false;
    }
  }
  // Explicit entries replace derived ones, wherever they stand in the file.
  for (xmlNode* node : explicit_entries) {
    DWORD id = 0, data_index = 0;
    std::vector<DWORD> values;
    if (!number_attribute(node, "id", id, error) || !number_attribute(node, "data_index", data_index, error) ||
        !list_attribute(node, "values", true, values, error)) {
      return false;
    }
    const std::string line = "line " + std::to_string(xmlGetLineNo(node)) + ": ";
    if (is_element(node, "param")) {
      std::vector<DWORD> offsets;
      if (!list_attribute(node, "offsets", false, offsets, error)) return false;
      bool has_offsets = false;
      // The presence check is repeated because an absent and an empty offsets attribute both leave
      // the list empty. Only a given list must match the value count; an absent one lets the
      // constructor fill positions.
      attribute(node, "offsets", has_offsets);
      if (has_offsets && offsets.size() != values.size()) {
        error = line + "offsets and values differ in count";
        return false;
      }
      info.put_parameter(new HOLV_PARAMETER(id, data_index, std::move(values), std::move(offsets)));
    } else {
      DWORD width = 0;
      if (!number_attribute(node, "width", width, error)) return false;
      // For example, 6 values with width 3 pass, while width 4, or width 0, is refused.
      if (width == 0 || values.size() % width != 0) {
        error = line + "the value count is not a multiple of the width";
        return false;
      }
      info.put_argument(new HOLV_ARG(id, data_index, width, std::move(values)));
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- HOLV_DATA_SERVER

HOLV_INFO* HOLV_DATA_SERVER::taviron_get_holv_info(const std::string& name, bool, bool with_device_info,
                                                   bool with_family_info) {
  // The name is tried as a device first. A found device always brings its own family, and a name
  // is searched as a family only when it ends with the family suffix.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = set->find_device(name);
  const STANDIN_FAMILY* family = nullptr;
  if (device != nullptr) {
    family = device->family;
  } else if (ends_with_family(name)) {
    family = set->find_family(name);
  }
  if (device == nullptr && family == nullptr) {
    standin_set_last_error("unknown device or family: " + name);
    return nullptr;
  }
  std::unique_ptr<HOLV_DEVICE_INFO> device_info;
  std::unique_ptr<HOLV_FAMILY_INFO> family_info;
  // The flags only choose what is built. With both false the result is a HOLV_INFO holding two
  // nulls, which the caller still deletes.
  if (device != nullptr && with_device_info) device_info.reset(build_device_info(*device));
  if (family != nullptr && with_family_info) family_info.reset(build_family_info(*family));
  return new HOLV_INFO(device_info.release(), family_info.release());
}

HOLV_INFO* HOLV_DATA_SERVER::get_holv_info(const std::string& path, bool) {
  // The parser's global state must be set up before any thread parses.
  xmlInitParser();
  std::string bytes, error;
  if (!read_small_file(path, bytes, error)) {
    standin_set_last_error(path + ": " + error);
    return nullptr;
  }
  // If parsing fails, the unique_ptr frees the partly filled info.
  auto info = std::make_unique<HOLV_DEVICE_INFO>();
  if (!parse_sector_file(bytes, path, *info, error)) {
    standin_set_last_error(path + ": " + error);
    return nullptr;
  }
  // A sector file supplies device information only, so family information is always null here.
  return new HOLV_INFO(info.release(), nullptr);
}

bool HOLV_DATA_SERVER::read_zav_device_info(ZAV_DEV_INFO& info, const std::string& device_pcf) {
  // The record is reset first, so every early failure below leaves it empty.
  info = ZAV_DEV_INFO();
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = set->find_device(device_pcf);
  if (device == nullptr || device->family == nullptr) return fail("unknown device: " + device_pcf);
  const STANDIN_ARRAY* array = device->find_array("SECTOR");
  const STANDIN_CNT_KIND* kind = device->family->find_cnt("SECTOR");
  if (array == nullptr || kind == nullptr) return fail("device has no SECTOR array: " + device_pcf);
  // Sector ids give x and y four bits each, so larger grids cannot be keyed.
  if (array->max_x > MAX_WRITEBACK_GRID || array->max_y > MAX_WRITEBACK_GRID) {
    return fail("SECTOR grid is larger than 16 x 16: " + device_pcf);
  }
  // Building into a separate record and moving it in at the end means the too-large check inside
  // the loop also leaves info empty.
  ZAV_DEV_INFO result;
  result.sector_x_count = array->max_x;
  result.sector_y_count = array->max_y;
  for (const STANDIN_SECTOR& sector : array->sectors) {
    // For example, x 3 and y 5 give id 0x35. Every sector is recorded, but the layout is built
    // only for the first sector of each type index.
    result.sector_types[sector.x << 4 | sector.y] = sector.type_index;
    if (result.unique_sectors.count(sector.type_index) != 0) continue;
    ZAV_DEV_UNIQUE_SECTOR unique;
    // An unknown type name leaves every size zero, so that type gets empty place maps.
    if (const STANDIN_SECTOR_TYPE* type = kind->find_sector_type(sector.type)) {
      unique.regscan_dword_size = type->regscan_dwords;
      unique.cram_col = type->block_value("CRAM", "CRAM_BIT_COUNT");
      unique.cram_row = type->block_value("CRAM", "CRAM_FRAME_COUNT");
      if (type->find_block("ERAM") != nullptr) {
        unique.eram_col = type->block_value("ERAM", "ERAM_COL_COUNT");
        unique.eram_row = type->block_value("ERAM", "ERAM_ROW_COUNT");
      }
    }
    if (unique.regscan_dword_size > MAX_REGSCAN_DWORDS || unique.cram_col > MAX_SECTOR_COLUMNS ||
        unique.eram_col > MAX_SECTOR_COLUMNS) {
      return fail("sector type \"" + sector.type + "\" is too large for a write-back layout: " + device_pcf);
    }
    // Register r sits at dword r / 31, bit r % 31. For example, r = 40 gives dword 1, bit 9,
    // stored as 1 | 9 << 16.
    const QWORD registers = static_cast<QWORD>(unique.regscan_dword_size) * REGISTER_BITS_PER_DWORD;
    for (QWORD r = 0; r < registers; ++r) {
      const DWORD place =
          static_cast<DWORD>(r / REGISTER_BITS_PER_DWORD) | static_cast<DWORD>(r % REGISTER_BITS_PER_DWORD) << 16;
      unique.register_places[static_cast<DWORD>(r)] = place;
    }
    // One block per full 40 ERAM columns, at CRAM column 8i and ERAM column 40i, with both rows 0.
    // For example, eram_col 100 gives 2 blocks, and block 1 is 8 | 40 << 32.
    for (DWORD i = 0; i < unique.eram_col / ERAM_BLOCK_COLUMNS; ++i) {
      const QWORD cram_col = 8ull * i, eram_col = static_cast<QWORD>(ERAM_BLOCK_COLUMNS) * i;
      unique.eram_block_places[i] = cram_col | eram_col << 32;
    }
    // One LUTRAM per full 16 CRAM columns, at CRAM column 8i and row 0. For example, cram_col 50
    // gives LUTRAMs at columns 0, 8 and 16.
    for (DWORD i = 0; i < unique.cram_col / LUTRAM_CRAM_COLUMNS; ++i) unique.lutram_places[i] = 8 * i;
    result.unique_sectors[sector.type_index] = std::move(unique);
  }
  // Every LUTRAM group uses the same bit table: bit b sits at column
  // 4 + b % 8 of address b / 8.
  result.lutram_bits.resize(LUTRAM_GROUPS * LUTRAM_GROUP_BITS);
  std::vector<DWORD>& mask = result.masks["LUTRAM"];
  // For example, b = 10 sits at column 4 + 2 = 6 of address 1, stored as 6 | 1 << 16.
  for (DWORD b = 0; b < LUTRAM_GROUP_BITS; ++b) mask.push_back((4 + b % 8) | (b / 8) << 16);
  for (DWORD g = 0; g < LUTRAM_GROUPS; ++g) {
    // All 20 groups get the same 32 entries, so the table holds 640 entries.
    for (DWORD b = 0; b < LUTRAM_GROUP_BITS; ++b) result.lutram_bits[g * LUTRAM_GROUP_BITS + b] = mask[b];
  }
  info = std::move(result);
  return true;
}
