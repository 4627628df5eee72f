// The stand-in's I/O factory (reading and writing design images) and its
// report parser.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>

#include "pof_wire.pb.h"
#include "standin_device_set.h"
#include "zav_pof.h"
#include "zav_pof_container.h"

using namespace POF_CODEC;

namespace {

thread_local std::string t_last_error;

}  // namespace

// The stand-in's I/O factory.
class POF_IO_FACTORY : public POF_IIO_FACTORY {
 public:
  POF_SECTORS* new_sectors() override { return new (std::nothrow) POF_SECTORS(); }
  POF_METADATA* new_metadata() override { return new (std::nothrow) POF_METADATA(); }
  std::string get_last_error() const override { return t_last_error; }

  bool read_sof(POF_TRANSPORT* in, POF_SECTORS* sectors) override {
    t_last_error.clear();
    if (in == nullptr || sectors == nullptr || !sectors->is_empty()) return fail("Invalid arguments", "read_sof");
    try {
      return read_sof_checked(in, sectors);
    } catch (const std::bad_alloc&) {
      sectors->clear();
      return fail("Out of memory", "read_sof");
    } catch (...) {  // boundary converter
      sectors->clear();
      return fail("Cannot read stream", "read_sof");
    }
  }

  bool read_metadata(POF_TRANSPORT* in, POF_METADATA* metadata) override {
    t_last_error.clear();
    if (in == nullptr || metadata == nullptr) return fail("Invalid arguments", "read_metadata");
    try {
      POF_METADATA result;
      if (!read_metadata_checked(in, result)) {
        *metadata = POF_METADATA();
        return false;
      }
      *metadata = result;
      return true;
    } catch (const std::bad_alloc&) {
      *metadata = POF_METADATA();
      return fail("Out of memory", "read_metadata");
    } catch (...) {  // boundary converter
      *metadata = POF_METADATA();
      return fail("Cannot read stream", "read_metadata");
    }
  }

  POF_META* parse_meta(const std::vector<BYTE>& bytes, bool strict) override {
    t_last_error.clear();
    try {
      return parse_meta_checked(bytes, strict);
    } catch (const std::bad_alloc&) {
      fail("Out of memory", "parse_meta");
      return nullptr;
    }
  }

  POF_SECTORS* build_sectors(POF_META* meta) override {
    t_last_error.clear();
    if (meta == nullptr) {
      fail("Invalid meta description (no meta)", "build_sectors");
      return nullptr;
    }
    try {
      return build_sectors_checked(*meta);
    } catch (const std::bad_alloc&) {
      fail("Out of memory", "build_sectors");
      return nullptr;
    }
  }

  bool write_sof(POF_TRANSPORT_WRITER* out, POF_SECTORS* sectors, DWORD version, DWORD flags, int kind) override {
    t_last_error.clear();
    if (out == nullptr || sectors == nullptr) return fail("Invalid arguments", "write_sof");
    if (flags != 0) return fail(format("Unsupported flags 0x%X", flags), "write_sof");
    if (kind < -1 || kind > 3) return fail(format("Unsupported kind %d", kind), "write_sof");
    // A memory output takes the image in place; a stream gets it whole from
    // one buffer, so nothing partial reaches it. A failure cuts the memory
    // output back to what it held.
    std::vector<BYTE> buffer;
    std::vector<BYTE>& bytes = out->m_memory != nullptr ? *out->m_memory : buffer;
    const size_t start = bytes.size();
    try {
      if (kind == -1) kind = kind_of_path(out->get_path());
      std::string error;
      bytes.reserve(start + image_size_hint(*sectors));
      CONTAINER_WRITER writer(bytes, static_cast<DWORD>(kind), static_cast<WORD>(version));
      if (!encode_image(*sectors, writer, error)) {
        bytes.resize(start);
        return fail("Invalid sectors (" + error + ")", "write_sof");
      }
      writer.finish();
      if (writer.size() > MAX_IMAGE) {
        const size_t size = writer.size();
        bytes.resize(start);
        return fail(format("Invalid sectors (image of %zu bytes is over 1 GiB)", size), "write_sof");
      }
      const bool written = &bytes == &buffer ? out->write(buffer.data(), buffer.size()) : true;
      if (!written) return fail("Cannot write stream", "write_sof");
      return true;
    } catch (const std::bad_alloc&) {
      bytes.resize(start);
      return fail("Out of memory", "write_sof");
    } catch (...) {  // boundary converter
      bytes.resize(start);
      return fail("Cannot write stream", "write_sof");
    }
  }

 private:
  friend class POF_PARSER_FACTORY;  // runs the same checks step by step

  static bool fail(const std::string& text, const char* op) {
    t_last_error = text + " POF_IO_FACTORY::" + op;
    standin_set_last_error(t_last_error);
    return false;
  }

  static int kind_of_path(const std::string& path) {
    auto ends_with = [&](const char* ext) {
      const size_t n = std::strlen(ext);
      return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
    };
    if (ends_with(".pmsf")) return 2;
    if (ends_with(".dmsf")) return 3;
    return 0;
  }

  // Reads the transport whole and checks the container; false with the
  // error set. Records that `keep` refuses are stepped over: read from a
  // file for the CRC-16 alone, and in the view without their bytes.
  // With `crc_left` a file read in pieces leaves its CRC-16 to the caller
  // (*crc_left is then true): it can run beside the records' parse.
  static bool load(POF_TRANSPORT* in, const char* op, IMAGE_STORAGE& storage, CONTAINER_VIEW& view,
                   bool* crc_left = nullptr, KEEP keep = nullptr) {
    if (crc_left != nullptr) *crc_left = false;
    uint64_t file_size = 0;
    if (in->get_file_size(file_size)) return load_file(in, file_size, op, storage, view, crc_left, keep);
    const BYTE* data = nullptr;
    size_t size = 0;
    // A stream's header is checked as soon as it has arrived, against the
    // largest image: one that is no design image is refused before the rest
    // is read. A memory transport gives its bytes whole.
    if (!in->read_all(storage.grown, HEADER_SIZE, data, size)) return fail("Cannot read stream", op);
    if (data == storage.grown.data() && size == HEADER_SIZE) {
      CONTAINER_WALK probe;
      CONTAINER_VIEW probe_view;
      const std::string detail = probe.start(data, MAX_IMAGE, probe_view);
      if (!detail.empty()) return fail("Invalid container (" + detail + ")", op);
      if (!in->read_all(storage.grown, MAX_IMAGE + 1, data, size)) return fail("Cannot read stream", op);
    }
    if (size > MAX_IMAGE) return fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(size)), op);
    const std::string detail = check_container(data, size, view, keep);
    if (!detail.empty()) return fail("Invalid container (" + detail + ")", op);
    return true;
  }

  // A file whose size is known before reading: refused over the limit at
  // once; its header, then its first piece, checked before a buffer of the
  // file's size is taken; then record by record, each header checked
  // against the file's end before its bytes are read: the bytes of a record
  // the reader keeps straight into their place in that buffer, the bytes of
  // one it steps over through a small piece for the CRC-16 alone, so that
  // their pages are never touched. A bad file costs no more than its good
  // start, and a record stepped over no more than one piece.
  static bool load_file(POF_TRANSPORT* in, uint64_t size, const char* op, IMAGE_STORAGE& storage, CONTAINER_VIEW& view,
                        bool* crc_left, KEEP keep) {
    if (size > MAX_IMAGE) return fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(size)), op);
    auto refuse = [&](const std::string& detail) { return fail("Invalid container (" + detail + ")", op); };
    const uint64_t first_size = std::min<uint64_t>(size, READ_PIECE);
    std::unique_ptr<BYTE[]> first(new BYTE[std::max<uint64_t>(first_size, HEADER_SIZE)]);
    CONTAINER_WALK probe;
    CONTAINER_VIEW probe_view;
    if (size >= MIN_IMAGE && !in->read_exact(first.get(), HEADER_SIZE)) return fail("Cannot read stream", op);
    std::string detail = probe.start(first.get(), size, probe_view);
    if (!detail.empty()) return refuse(detail);
    if (!in->read_exact(first.get() + HEADER_SIZE, first_size - HEADER_SIZE)) return fail("Cannot read stream", op);
    detail = probe.walk(first.get(), first_size, probe_view);
    if (!detail.empty()) return refuse(detail);

    storage.exact.allocate(size);
    BYTE* data = storage.exact.get();
    std::memcpy(data, first.get(), first_size);
    first.reset();
    // The same walk over the same start, now pointing into the buffer.
    CONTAINER_WALK walk(keep);
    walk.start(data, size, view);
    walk.walk(data, first_size, view);
    std::unique_ptr<BYTE[]> step;  // the piece a stepped-over record passes through
    for (uint64_t done = first_size; done < size;) {
      const uint64_t end = walk.next_header();
      if (done < end && !walk.last_kept()) {
        if (!step) step.reset(new BYTE[READ_PIECE]);
        CRC_GAP gap{done, end - done, 0};
        while (done < end) {
          const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - done, READ_PIECE));
          if (!in->read_exact(step.get(), piece)) return fail("Cannot read stream", op);
          gap.crc = pof_crc16(step.get(), piece, gap.crc, false);
          done += piece;
        }
        view.gaps.push_back(gap);
        continue;
      }
      // The rest of a record kept, or the rest of the next header (as much
      // of it as the file holds).
      const uint64_t until = done < end ? end : std::min<uint64_t>(size, end + RECORD_HEADER_SIZE);
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(until - done, READ_PIECE));
      if (!in->read_exact(data + done, piece)) return fail("Cannot read stream", op);
      done += piece;
      detail = walk.walk(data, done, view);
      if (!detail.empty()) return refuse(detail);
    }
    // The file must not have grown while it was read.
    if (!in->at_end()) return fail("Cannot read stream", op);
    detail = walk.finish(data, view, crc_left == nullptr);
    if (!detail.empty()) return refuse(detail);
    if (crc_left != nullptr) *crc_left = true;
    return true;
  }

  static bool record_error(DWORD index, WORD ptag, const std::string& detail, const char* op) {
    return fail(format("Invalid record %u (ptag %u): ", index, ptag) + detail, op);
  }

  static bool read_sof_checked(POF_TRANSPORT* in, POF_SECTORS* sectors) {
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    bool crc_left = false;
    const KEEP keep = sectors->get_keep_extra_records() ? nullptr : is_interpreted_ptag;
    if (!load(in, "read_sof", storage, view, &crc_left, keep)) return false;
    if (!crc_left) return read_records(view, sectors);
    // The file's CRC-16 runs on a thread of its own beside the parse; a
    // file whose CRC-16 fails is refused for it as before, whatever its
    // records hold (they are dropped).
    const BYTE* data = storage.exact.get();
    CRC16_RUN crc(data, view.size - 2, view.gaps);
    // A large record's bytes are not read again once they are parsed and
    // the CRC-16 has passed them: their pages go back, so that the file and
    // the sections it became are not resident together.
    const RECORD_DONE give_back = [&](const RECORD_VIEW& r) {
      const uint64_t from = static_cast<uint64_t>(r.data - data);
      crc.wait_past(from + r.size);
      storage.exact.give_back(from, from + r.size);
    };
    const bool read = read_records(view, sectors, &give_back);
    const std::string detail = CONTAINER_WALK::check_crc16(data, view, crc.value());
    if (detail.empty()) return read;
    sectors->clear();
    return fail("Invalid container (" + detail + ")", "read_sof");
  }

  // The records of a checked container into an empty sectors object;
  // `done`, when given, hears of each sector and vsection record parsed.
  static bool read_records(const CONTAINER_VIEW& view, POF_SECTORS* sectors, const RECORD_DONE* done = nullptr) {
    sectors->set_container(view.kind, view.version);
    std::map<WORD, DWORD> seen;
    std::set<std::tuple<std::string, DWORD, DWORD>> positions;
    const RECORD_VIEW* header = nullptr;
    const RECORD_VIEW* device_name = nullptr;
    DWORD sector_records = 0;
    DWORD vsection_records = 0;
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      const DWORD index = i + 1;
      std::string detail;
      switch (r.ptag) {
        case PTAG_CREATOR:
        case PTAG_DEVICE_NAME:
        case PTAG_COMMENT:
        case PTAG_JTAG_USER:
        case PTAG_POFID:
        case PTAG_PROG_MODE:
        case PTAG_DESIGN_HASH:
          detail = check_simple_record(r, seen);
          if (!detail.empty()) break;
          if (r.ptag == PTAG_CREATOR) sectors->set_creator(text_of(r));
          if (r.ptag == PTAG_COMMENT) sectors->set_comment(text_of(r));
          if (r.ptag == PTAG_DEVICE_NAME) device_name = &r;
          if (r.ptag == PTAG_JTAG_USER) sectors->set_jtag_user_code(le32(r.data));
          if (r.ptag == PTAG_POFID) sectors->set_pofid(le32(r.data));
          if (r.ptag == PTAG_PROG_MODE) sectors->set_legacy_prog_mode(le32(r.data));
          if (r.ptag == PTAG_DESIGN_HASH)
            sectors->set_design_hash(std::string(reinterpret_cast<const char*>(r.data), r.size));
          break;
        case PTAG_HEADER_EXTENSION:
          if (header != nullptr) detail = "repeated";
          header = &r;
          break;
        case PTAG_VSECTION:
          detail = read_vsection(r, ++vsection_records, sectors);
          if (detail.empty() && done != nullptr) (*done)(r);
          break;
        case PTAG_SECTOR:
          detail = read_sector(r, ++sector_records, positions, sectors);
          if (detail.empty() && done != nullptr) (*done)(r);
          break;
        default:
          // A record stepped over has no bytes here.
          if (r.data != nullptr) sectors->add_extra_record({r.ptag, std::vector<BYTE>(r.data, r.data + r.size)});
          break;
      }
      if (!detail.empty()) {
        sectors->clear();
        return record_error(index, r.ptag, detail, "read_sof");
      }
    }
    sectors->set_crc(section_crc(*sectors));
    return read_header_extension(header, device_name, sector_records, vsection_records, sectors);
  }

  static std::string read_vsection(const RECORD_VIEW& r, DWORD number, POF_SECTORS* sectors) {
    if (number > MAX_VSECTION_RECORDS) return "too many records";
    if (r.size > MAX_BLOB_RECORD) return format("record of %u bytes", r.size);
    POF_WIRE::VSECTION_RECORD message;
    if (!message.ParseFromArray(r.data, static_cast<int>(r.size))) return "does not parse";
    std::string detail = check_vsection_record(message);
    if (!detail.empty()) return detail;
    std::string* data = message.mutable_data();
    sectors->add_vsection(POF_IVSECTION(message.name(), message.type(), message.subtype(),
                                        std::vector<BYTE>(data->begin(), data->end())));
    return "";
  }

  static std::string read_sector(const RECORD_VIEW& r, DWORD number,
                                 std::set<std::tuple<std::string, DWORD, DWORD>>& positions, POF_SECTORS* sectors) {
    if (number > MAX_SECTOR_RECORDS) return "too many records";
    if (r.size > MAX_BLOB_RECORD) return format("record of %u bytes", r.size);
    POF_WIRE::SECTOR_RECORD message;
    if (!message.ParseFromArray(r.data, static_cast<int>(r.size))) return "does not parse";
    std::string detail = check_sector_record(message, positions);
    if (!detail.empty()) return detail;
    std::vector<POF_SECTION_TYPE> types;
    types.reserve(message.types_size());
    for (const POF_WIRE::SECTION_TYPE& t : message.types())
      types.emplace_back(t.id(), t.data_name(), t.row(), t.col(), t.size());
    const DWORD i = sectors->add_sector(message.cnt_name(), message.tile_type(), message.x(), message.y(), types,
                                        message.has_data());
    POF_SECTOR* sector = sectors->get_sector(i);
    // The parsed bytes move into the sections: no second copy of them.
    for (POF_WIRE::SECTION& s : *message.mutable_sections()) sector->add_section(s.id(), std::move(*s.mutable_data()));
    return "";
  }

  static bool read_header_extension(const RECORD_VIEW* header, const RECORD_VIEW* device_name, DWORD sector_records,
                                    DWORD vsection_records, POF_SECTORS* sectors) {
    POF_WIRE::HEADER_EXTENSION message;
    const bool parses = header != nullptr && header->size <= MAX_HEADER_EXTENSION &&
                        message.ParseFromArray(header->data, static_cast<int>(header->size)) && message.format() == 1 &&
                        message.device_name().size() <= MAX_TEXT && message.text3().size() <= MAX_TEXT &&
                        message.text4().size() <= MAX_TEXT;
    bool valid = false;
    if (parses) {
      sectors->set_device_name(message.device_name());
      sectors->set_text3(message.text3());
      sectors->set_text4(message.text4());
      // A device name with a zero byte could never match a ptag-2 text.
      valid = !message.device_name().empty() && message.device_name().find('\0') == std::string::npos &&
              message.swizzler() <= 1 && message.sector_records() == sector_records &&
              message.vsection_records() == vsection_records &&
              (device_name == nullptr || text_of(*device_name) == message.device_name());
      if (valid) sectors->set_swizzler_kind(message.swizzler());
    }
    if (!valid) return fail("Invalid header extension", "read_sof");
    return true;
  }

  static POF_META* parse_meta_checked(const std::vector<BYTE>& bytes, bool strict) {
    if (bytes.size() > MAX_META) {
      fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(bytes.size())), "parse_meta");
      return nullptr;
    }
    POF_WIRE::META message;
    std::string detail;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      detail = "does not parse";
    else if (message.format() != 1)
      detail = format("format %u", message.format());
    else if (strict)
      detail = check_meta(message);
    if (!detail.empty()) {
      fail("Invalid meta description (" + detail + ")", "parse_meta");
      return nullptr;
    }
    std::unique_ptr<POF_META> meta(new POF_META());
    meta->m_comment = message.comment();
    meta->m_devices.assign(message.devices().begin(), message.devices().end());
    meta->m_swizzler = message.swizzler();
    meta->m_sectors.reserve(message.sectors_size());
    for (POF_WIRE::SECTOR_RECORD& r : *message.mutable_sectors()) {
      POF_META::SECTOR sector;
      sector.cnt_name = r.cnt_name();
      sector.tile_type = r.tile_type();
      sector.x = r.x();
      sector.y = r.y();
      sector.types.reserve(r.types_size());
      for (const POF_WIRE::SECTION_TYPE& t : r.types())
        sector.types.emplace_back(t.id(), t.data_name(), t.row(), t.col(), t.size());
      // The first payload of an id counts (a lenient meta may repeat one).
      for (POF_WIRE::SECTION& s : *r.mutable_sections()) sector.payloads.emplace(s.id(), std::move(*s.mutable_data()));
      meta->m_sectors.push_back(std::move(sector));
    }
    return meta.release();
  }

  static POF_SECTORS* build_sectors_checked(const POF_META& meta) {
    // A lenient meta may declare any sizes: the sections it builds must fit
    // one image, or nothing could write them.
    uint64_t total = 0;
    for (const POF_META::SECTOR& sector : meta.m_sectors) {
      for (const POF_SECTION_TYPE& type : sector.types) total += type.get_size();
      if (total > MAX_META_SECTIONS) {
        fail("Invalid meta description (sections pass 1 GiB)", "build_sectors");
        return nullptr;
      }
    }
    std::unique_ptr<POF_SECTORS> sectors(new POF_SECTORS());
    sectors->set_comment(meta.m_comment);
    sectors->set_swizzler_kind(meta.m_swizzler);
    for (const POF_META::SECTOR& record : meta.m_sectors) {
      const DWORD index =
          sectors->add_sector(record.cnt_name, record.tile_type, record.x, record.y, record.types, true);
      const POF_TYPE_SECTOR& type = *sectors->get_type_sector(index);
      POF_SECTOR& sector = *sectors->get_sector(index);
      for (DWORD id : type.get_section_set()) {
        auto payload = meta.m_keep_payload ? record.payloads.find(id) : record.payloads.end();
        if (payload == record.payloads.end()) {
          sector.add_section(id);
          continue;
        }
        if (payload->second.size() != type.get_section_type(id)->get_size()) {
          fail(format("Invalid meta description (section %u of %s x%u y%u has %zu bytes, its type says %u)", id,
                      record.cnt_name.c_str(), record.x, record.y, payload->second.size(),
                      type.get_section_type(id)->get_size()),
               "build_sectors");
          return nullptr;
        }
        sector.add_section(id, std::string(payload->second));
      }
    }
    return sectors.release();
  }

  static bool read_metadata_checked(POF_TRANSPORT* in, POF_METADATA& metadata) {
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    if (!load(in, "read_metadata", storage, view, nullptr, is_metadata_ptag)) return false;
    std::map<WORD, DWORD> seen;
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      if (r.ptag != PTAG_CREATOR && r.ptag != PTAG_DEVICE_NAME && r.ptag != PTAG_COMMENT && r.ptag != PTAG_POFID &&
          r.ptag != PTAG_PROG_MODE)
        continue;
      const std::string detail = check_simple_record(r, seen);
      if (!detail.empty()) return record_error(i + 1, r.ptag, detail, "read_metadata");
      if (r.ptag == PTAG_CREATOR) metadata.m_creator = text_of(r);
      if (r.ptag == PTAG_DEVICE_NAME) metadata.m_device_name = text_of(r);
      if (r.ptag == PTAG_COMMENT) metadata.m_comment = text_of(r);
      if (r.ptag == PTAG_POFID) metadata.m_pofid = le32(r.data);
      if (r.ptag == PTAG_PROG_MODE) metadata.m_legacy_prog_mode = le32(r.data);
    }
    if (metadata.m_device_name.empty()) return fail("Missing device name", "read_metadata");
    return true;
  }
};

POF_IIO_FACTORY* pof_standin_io_factory() {
  static POF_IO_FACTORY factory;
  return &factory;
}

namespace {

const char* role_of(WORD ptag) {
  switch (ptag) {
    case PTAG_CREATOR:
      return "creator";
    case PTAG_DEVICE_NAME:
      return "device name";
    case PTAG_COMMENT:
      return "comment";
    case PTAG_JTAG_USER:
      return "JTAG user code";
    case PTAG_POFID:
      return "POF id";
    case PTAG_PROG_MODE:
      return "programming mode";
    case PTAG_HEADER_EXTENSION:
      return "header extension";
    case PTAG_VSECTION:
      return "vsection";
    case PTAG_SECTOR:
      return "sector";
    case PTAG_DESIGN_HASH:
      return "design hash";
    case 60:
      return "embedded version";
    case 61:
      return "embedded bitstream";
    case 62:
      return "boot loaders";
    case TERMINATOR:
      return "terminator";
    default:
      return "other";
  }
}

// A text from the file shown on one report line: bytes outside printable
// ASCII as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c <= 0x7E && c != '\\')
      out += static_cast<char>(c);
    else
      out += format("\\x%02X", c);
  }
  return out;
}

const char* const CONTAINER_NAMES[4] = {"SOF", "SOF_1", "PMSF", "DMSF"};

}  // namespace

// The stand-in's report parser: the checks of read_sof, one line per step.
class POF_PARSER_FACTORY : public POF_IPARSER_FACTORY {
 public:
  POF_REPORT_PARSER* create_report_parser(std::ostream& report) override {
    return new (std::nothrow) POF_REPORT_PARSER(report);
  }

  bool parse(POF_TRANSPORT* in, POF_REPORT_PARSER* parser) override {
    if (parser == nullptr) return false;
    // The report keeps the I/O factory's last error as it was.
    const std::string saved = t_last_error;
    bool passed = false;
    try {
      passed = parse_checked(in, *parser);
    } catch (const std::bad_alloc&) {
      parser->add_line("Result: FAIL - Out of memory POF_IO_FACTORY::read_sof");
    } catch (...) {  // boundary converter
      parser->add_line("Result: FAIL - Cannot read stream POF_IO_FACTORY::read_sof");
    }
    t_last_error = saved;
    return passed;
  }

 private:
  static bool failed(POF_REPORT_PARSER& parser) {
    parser.add_line("Result: FAIL - " + t_last_error);
    return false;
  }

  static bool parse_checked(POF_TRANSPORT* in, POF_REPORT_PARSER& parser) {
    parser.add_line("Design image report");
    if (in == nullptr) {
      POF_IO_FACTORY::fail("Invalid arguments", "read_sof");
      return failed(parser);
    }
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    // The report names the other records but reads none of their bytes.
    if (!POF_IO_FACTORY::load(in, "read_sof", storage, view, nullptr, is_interpreted_ptag)) return failed(parser);
    const DWORD count = static_cast<DWORD>(view.records.size() + 1);
    parser.add_line(format("Container: type %s, version %u, %u records, %llu bytes", CONTAINER_NAMES[view.kind],
                           view.version, count, static_cast<unsigned long long>(view.size)));
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      parser.add_line(format("Record %u: ptag %u (%s), %u bytes", i + 1, r.ptag, role_of(r.ptag), r.size));
    }
    parser.add_line(format("Record %u: ptag %u (%s), 2 bytes", count, TERMINATOR, role_of(TERMINATOR)));
    parser.add_line(format("CRC-16: 0x%04X, matches", view.crc));

    POF_SECTORS sectors;
    if (!POF_IO_FACTORY::read_records(view, &sectors)) return failed(parser);
    DWORD vsection_records = static_cast<DWORD>(sectors.get_vsections().size());
    parser.add_line(format("Header extension: device %s, %u sector records, %u vsection records, swizzler %u",
                           printable(sectors.get_device_name()).c_str(), sectors.get_sector_count(), vsection_records,
                           sectors.get_swizzler_kind()));
    uint64_t sections = 0;
    uint64_t section_bytes = 0;
    for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
      const POF_SECTOR& sector = *sectors.get_sector(i);
      for (DWORD id : sector.get_section_set()) {
        ++sections;
        section_bytes += sector.get_section(id)->get_size();
      }
    }
    parser.add_line(format("Sectors: %u, sections: %llu, section bytes: %llu, CRC-32: 0x%08X",
                           sectors.get_sector_count(), static_cast<unsigned long long>(sections),
                           static_cast<unsigned long long>(section_bytes), sectors.get_crc().get_value()));
    for (DWORD i = 0; i < vsection_records; ++i) {
      const POF_IVSECTION& v = sectors.get_vsections()[i];
      parser.add_line(format("Vsection %u: %s, type %u, subtype %u, %u bytes", i + 1, v.get_name().c_str(),
                             v.get_type(), v.get_subtype(), v.get_size()));
    }
    parser.add_line("Result: PASS");
    return true;
  }
};

POF_IPARSER_FACTORY* pof_standin_parser_factory() {
  static POF_PARSER_FACTORY factory;
  return &factory;
}
