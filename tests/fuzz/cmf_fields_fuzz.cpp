// The CMF loader of the family assembler over a crafted image file: the size
// check, the five fields read through the bounded reader, the compatibility
// check and the block or the release that follows.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_family_var1.h"
#include "zav_common_xml_export.h"

namespace {

// Reaches the section and tracker that a run would give the loader.
class CMF_FUZZ_ASSEMBLER : public KESTRO_FAMILY_VAR1 {
 public:
  explicit CMF_FUZZ_ASSEMBLER(KESTRO_TUSKAR_ARG* argument) : KESTRO_FAMILY_VAR1(argument, false, false) {
    m_tracker = &m_own_tracker;
    m_section_bitstream = &m_section;
  }
  ~CMF_FUZZ_ASSEMBLER() override {
    for (KESTRO_BITSTREAM_BLOCK& block : m_section) KESTRO_RELEASE_ARRAY(block.data);
  }

 private:
  KESTRO_TRACKER m_own_tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> m_section;
};

struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};

}  // namespace

// Byte 0: bit 0 places the image into the section, bit 1 bypasses the
// compatibility check, bit 2 runs in unit-test mode. The rest: the ".cmf"
// file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size == 0) return 0;
  const std::string path = kestro_fuzz_write_file("image.cmf", data + 1, size - 1);
  if (path.empty()) return 0;
  const std::string include = (data[0] & 1) ? "ON" : "OFF";
  const std::string text = "<voren><bitstream><cmf_section filepath=\"" + path + "\" include_in_bitstream=\"" +
                           include + "\"/><io_main_section/></bitstream></voren>";
  zav_common_xml_voren_assembler_register();
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, ELEMENT_RELEASE> root(
      ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "description.xml", "", false, "", "", ""));
  auto* voren = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN*>(root.get());
  if (voren == nullptr) __builtin_trap();
  KESTRO_SETTING_MGR::set_unit_test((data[0] & 4) != 0);
  kestro_fuzz_guard([&] {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = "tk5";
    argument.allow_mismatch = (data[0] & 2) ? 1 : 0;
    std::vector<KESTRO_MSG> messages;
    CMF_FUZZ_ASSEMBLER assembler(&argument);
    assembler.set_messages(&messages);
    assembler.load_cmf(voren);
  });
  KESTRO_SETTING_MGR::set_unit_test(false);
  return 0;
}
