// Description documents: parse_xml over any bytes, with and without the
// schema of the test classes. Whatever reads must write and read back to the
// same text. Reaches the reader (zav_common_xml_reader) and the writer.
#include <unistd.h>

#include <string>

#include "../description/xml_test_classes.h"
#include "fuzz_support.h"

namespace {

const std::string& schema_path() {
  static const std::string path = [] {
    std::string p = "/tmp/kestro_parse_xml_fuzz_" + std::to_string(::getpid()) + ".xsd";
    if (!write_test_xml_schema(p)) __builtin_trap();
    return p;
  }();
  return path;
}

struct SCHEMA_REMOVER {
  ~SCHEMA_REMOVER() { ::unlink(schema_path().c_str()); }
};

}  // namespace

// First byte: bit 0 validates, bit 1 gives the conditions "TK5|FULL"; the
// rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static TEST_XML_CLASSES classes;
  static SCHEMA_REMOVER remover;
  if (size == 0) return 0;
  const bool validate = (data[0] & 1) != 0;
  const std::string conditions = (data[0] & 2) != 0 ? "TK5|FULL" : "";
  const char* text = reinterpret_cast<const char*>(data + 1);
  kestro_fuzz_guard([&] {
    ZAV_COMMON_XML_ELEMENT* root =
        ZAV_COMMON_XML::parse_xml(0, text, size - 1, "fuzz.xml", schema_path(), validate, conditions, "", "");
    if (root == nullptr) return;
    std::string written = ZAV_COMMON_XML::get_xml_text(root);
    ZAV_COMMON_XML_ELEMENT::release(root);
    ZAV_COMMON_XML_ELEMENT* again = ZAV_COMMON_XML::parse_xml(0, written.data(), written.size(), "written.xml",
                                                              schema_path(), validate, conditions, "", "");
    if (again == nullptr) __builtin_trap();
    bool same = ZAV_COMMON_XML::get_xml_text(again) == written;
    ZAV_COMMON_XML_ELEMENT::release(again);
    if (!same) __builtin_trap();
  });
  return 0;
}
