// A sector file that declares entities is refused before any text of it is
// read, so nested entities cannot expand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kestro_scratch_dir.h"
#include "standin_device_set.h"
#include "zav_holv.h"

namespace {

// Ten entities, each ten of the one before: read as text, the last would
// expand to 10^9 copies of the first.
std::string nested_entities() {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE holv_info [\n  <!ENTITY e0 \"4294967295 \">\n";
  for (int i = 1; i < 10; ++i) {
    text += "  <!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) text += "&e" + std::to_string(i - 1) + ";";
    text += "\">\n";
  }
  return text + "]>\n<holv_info>\n  <param id=\"5\" data_index=\"0\" values=\"&e9;\"/>\n</holv_info>\n";
}

TEST(HolvSectorDoctype, AnyDocumentTypeIsRefused) {
  ScratchDir scratch("holv_doctype_");
  const std::filesystem::path dir{scratch.path()};
  const std::string cases[] = {
      nested_entities(),
      // Even an empty declaration: no sector file needs one.
      "<!DOCTYPE holv_info>\n<holv_info><param id=\"5\" data_index=\"0\" values=\"1\"/></holv_info>",
  };
  int n = 0;
  for (const std::string& text : cases) {
    const std::string path = (dir / ("doctype_" + std::to_string(n++) + ".mek")).string();
    std::ofstream(path, std::ios::binary) << text;
    standin_set_last_error("");
    std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(path, false));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(standin_last_error(), path + ": a document type declaration is not allowed");
  }
}

}  // namespace
