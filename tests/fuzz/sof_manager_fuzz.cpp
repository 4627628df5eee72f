// Labels, label equations and derived-form values added to a design-image
// manager over three small builder images of TK5-SYN-A1 ("A", "B", "C") and
// a PMSF image ("I AM PMSF"), and requested; the write-back entry comes
// from a small write-back message.
//
// The input is text, one command a line (at most 64 lines):
//   LABEL=VALUE   add an operation entry (an equation or a derived form)
//   ?LABEL        request the image of LABEL (unknown: the first entry)
//   !LABEL        request LABEL strictly (it must exist and have an image)
//   +WRITEBACK    add the write-back entry "I AM WRITEBACK"
// A refused line is skipped and the next one runs on the same manager.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "sofgen.h"
#include "zav_options.h"

namespace {

constexpr size_t MAX_LINES = 64;

// A builder image holding data only in core x0 y0 and core x1 y0, every
// section byte moved by `salt`.
std::string small_image(const std::string& name, const std::string& kind, uint8_t salt) {
  SOFGEN_IMAGE image;
  if (!sofgen_from_device("TK5-SYN-A1", kind, SOFGEN_FILL_PATTERN, image).empty()) std::abort();
  for (SOFGEN_SECTOR& sector : image.sectors) {
    if (sector.cnt_name != "core" || sector.y != 0 || sector.x > 1) sector.has_data = false;
    for (SOFGEN_SECTION& section : sector.sections) {
      for (BYTE& b : section.data) b = static_cast<BYTE>(b * 3 + salt);
    }
  }
  if (kind == ".pmsf") {
    PB::OPTIONS pr;
    if (!sofgen_default_pr_options(pr).empty()) std::abort();
    image.pr_options = pr;
  }
  std::vector<BYTE> bytes;
  if (!image.to_bytes(bytes).empty()) std::abort();
  const std::string path = kestro_fuzz_write_file(name, bytes.data(), bytes.size());
  if (path.empty()) std::abort();
  return path;
}

// A write-back message of TK5-SYN-A1 with a LUTRAM bit and an M20K block of
// sector (0, 0) and a register of sector (1, 0), in the wire form.
std::string writeback_file() {
  PB::WRITEBACK wb;
  wb.set_device("TK5-SYN-A1");
  PB::WRITEBACK_WRITEBACK_LUTRAM* lutram = wb.add_lutram();
  lutram->set_id(0x0000);
  lutram->set_value(std::string("\x01\x00\x00\x00", 4));
  PB::WRITEBACK_WRITEBACK_M20K* m20k = wb.add_m20k();
  m20k->set_id(0x0100);
  m20k->set_value(std::string(2560, '\x5A'));
  PB::WRITEBACK_WRITEBACK_REG* reg = wb.add_register_();
  reg->set_id(0x2810);
  reg->set_value(true);
  const std::string bytes = wb.SerializeAsString();
  const std::string path =
      kestro_fuzz_write_file("m.wbf", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (path.empty()) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static const std::vector<std::pair<std::string, std::string>> images = {
      {"A", small_image("a.sof", ".sof", 0)},
      {"B", small_image("b.sof", ".sof", 0x5A)},
      {"C", small_image("c.sof", ".sof", 0xC3)},
      {"I AM PMSF", small_image("p.pmsf", ".pmsf", 0x11)},
  };
  static const std::string writeback = writeback_file();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size() && lines.size() < MAX_LINES;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  kestro_fuzz_guard([&] {
    KESTRO_SOF_MANAGER manager("run.xml", "tk5", false);
    for (const auto& image : images) manager.add_sof(image.first, image.second, false, nullptr, "");
    for (const std::string& line : lines) {
      kestro_fuzz_guard([&] {
        if (line.empty()) return;
        if (line[0] == '?') {
          KESTRO_SOF_READER* reader = manager.get_sof(line.substr(1), true);
          if (reader != nullptr) (void)reader->get_data_list()->size();
        } else if (line == "+WRITEBACK") {
          manager.add_writeback_sof("tk5", writeback, nullptr);
        } else if (line[0] == '!') {
          (void)manager.get_sof_reader(line.substr(1))->get_data_list()->size();
        } else {
          const size_t equals = line.find('=');
          if (equals == std::string::npos) return;
          manager.add_sof(line.substr(0, equals), line.substr(equals + 1), true, nullptr, "");
        }
      });
    }
    manager.release_infos();
  });
  return 0;
}
