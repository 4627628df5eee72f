// Description documents: parse_xml over any bytes, read by the description
// classes or by the base's test classes, each with and without its schema
// (the description classes' schema is the generated one the run looks up).
// Whatever reads must write and read back to the same text. Reaches the
// reader (zav_common_xml_reader), the writer and every description class.
#include <unistd.h>

#include <optional>
#include <string>

#include "../description/xml_test_classes.h"
#include "fuzz_support.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

const std::string& schema_path() {
  static const std::string path = [] {
    std::string p = "/tmp/kestro_parse_xml_fuzz_" + std::to_string(::getpid()) + ".xsd";
    if (!write_test_xml_schema(p)) __builtin_trap();
    return p;
  }();
  return path;
}

// The shipped schema of the description classes, through the programmer
// folder as the run finds it.
const std::string& description_schema_path() {
  static const std::string path = ZAV_COMMON::zav_get_common_programmer() + "xsd/tuskar_bitstream_asm_rbf.xsd";
  return path;
}

struct SCHEMA_REMOVER {
  ~SCHEMA_REMOVER() { ::unlink(schema_path().c_str()); }
};

}  // namespace

// First byte: bit 0 validates, bit 1 gives the conditions "TK5|FULL", bit 2
// reads with the description classes instead of the test classes; the rest
// is the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static SCHEMA_REMOVER remover;
  if (size == 0) return 0;
  const bool description = (data[0] & 4) != 0;
  // One set of classes at a time: a tree mixing the two would hand a test
  // class's typed list an element of another class of the same kind.
  if (description) {
    zav_common_xml_voren_assembler_register();
  } else {
    for (const auto& kind : zav_common_xml_voren_assembler_kinds())
      for (ZAV_COMMON_XML_ENUM tag : kind.tags) ZAV_COMMON_XML::set_constructor(tag, nullptr);
  }
  std::optional<TEST_XML_CLASSES> test_classes;
  if (!description) test_classes.emplace();
  const bool validate = (data[0] & 1) != 0;
  const std::string& schema = description ? description_schema_path() : schema_path();
  const std::string conditions = (data[0] & 2) != 0 ? "TK5|FULL" : "";
  const char* text = reinterpret_cast<const char*>(data + 1);
  kestro_fuzz_guard([&] {
    ZAV_COMMON_XML_ELEMENT* root =
        ZAV_COMMON_XML::parse_xml(0, text, size - 1, "fuzz.xml", schema, validate, conditions, "", "");
    if (root == nullptr) return;
    std::string written = ZAV_COMMON_XML::get_xml_text(root);
    ZAV_COMMON_XML_ELEMENT::release(root);
    ZAV_COMMON_XML_ELEMENT* again = ZAV_COMMON_XML::parse_xml(0, written.data(), written.size(), "written.xml", schema,
                                                              validate, conditions, "", "");
    if (again == nullptr) __builtin_trap();
    bool same = ZAV_COMMON_XML::get_xml_text(again) == written;
    ZAV_COMMON_XML_ELEMENT::release(again);
    if (!same) __builtin_trap();
  });
  return 0;
}
