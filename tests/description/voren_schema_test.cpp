// The generated description schemas: the shipped copies are current, the
// programmer folder reaches them, the sample documents of both families
// validate and read back, and validation refuses what the classes declare
// impossible.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "kestro_scratch_dir.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_common_xml_voren_assembler_schema.h"

namespace {

namespace fs = std::filesystem;

const std::string kShippedSchemas = std::string(KESTRO_SOURCE_DATA_DIR) + "/xsd/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The schema the run looks up: the programmer folder's "xsd/".
std::string schema_path(const std::string& family, bool firmware) {
  return ZAV_COMMON::zav_get_common_programmer() + "xsd/" + family +
         (firmware ? "_bitstream_asm_fw.xsd" : "_bitstream_asm_rbf.xsd");
}

// Registers the description classes for the test and gives the reader back
// the constructors it had.
class VorenSchema : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    for (const auto& kind : zav_common_xml_voren_assembler_kinds())
      for (ZAV_COMMON_XML_ENUM tag : kind.tags)
        previous.emplace_back(tag, ZAV_COMMON_XML::set_constructor(tag, nullptr));
    zav_common_xml_voren_assembler_register();
  }
  void TearDown() override {
    for (const auto& entry : previous) ZAV_COMMON_XML::set_constructor(entry.first, entry.second);
    KestroTest::TearDown();
  }

  std::unique_ptr<ZAV_COMMON_XML_ELEMENT> parse(const std::string& text, const std::string& schema) {
    return std::unique_ptr<ZAV_COMMON_XML_ELEMENT>(
        ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "doc.xml", schema, true, "", "", ""));
  }
  std::string reasons() const {
    std::string all;
    for (const auto& m : printed) all += m.text + "\n";
    return all.empty() ? "<nothing printed>" : all;
  }

  std::vector<std::pair<ZAV_COMMON_XML_ENUM, ZAV_COMMON_XML_CONSTRUCTOR>> previous;
};

void collect_kinds(const ZAV_COMMON_XML_ELEMENT* element, std::set<ZAV_COMMON_XML_ENUM>& kinds) {
  kinds.insert(element->info.class_type);
  for (const ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) collect_kinds(child, kinds);
}

// The committed schemas are what the classes generate today. With
// KESTRO_UPDATE_SCHEMAS set the test writes them first (after a change of
// the kind tables).
TEST_F(VorenSchema, ShippedSchemasEqualTheirRegeneration) {
  if (std::getenv("KESTRO_UPDATE_SCHEMAS") != nullptr) zav_common_xml_voren_assembler_write_schemas(kShippedSchemas);
  const auto schemas = zav_common_xml_voren_assembler_schemas();
  ASSERT_EQ(schemas.size(), 4u);
  std::set<std::string> names;
  for (const auto& schema : schemas) {
    names.insert(schema.file_name);
    EXPECT_EQ(read_file(kShippedSchemas + schema.file_name), zav_common_xml_voren_assembler_schema_text(schema))
        << schema.file_name << " is stale: run the description tests with KESTRO_UPDATE_SCHEMAS=1";
  }
  EXPECT_EQ(names, (std::set<std::string>{"tuskar_bitstream_asm_rbf.xsd", "tuskar_bitstream_asm_fw.xsd",
                                          "wiralunde_bitstream_asm_rbf.xsd", "wiralunde_bitstream_asm_fw.xsd"}));

  // One copy: the programmer folder's xsd/ is data/xsd/ itself.
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(ZAV_COMMON::zav_get_common_programmer() + "xsd", kShippedSchemas, error))
      << error.message();
  EXPECT_TRUE(fs::is_symlink(fs::path(KESTRO_SOURCE_DATA_DIR) / "programmer" / "xsd"));
  for (const auto& schema : schemas)
    EXPECT_EQ(read_file(schema_path(schema.family, schema.firmware)), read_file(kShippedSchemas + schema.file_name));
}

// The writer puts every schema into the folder it is given; an unwritable
// folder is an internal error naming the file.
TEST_F(VorenSchema, WriterWritesEverySchemaOrFails) {
  ScratchDir scratch("kestro_voren_schema_");
  const fs::path folder{scratch.path()};
  zav_common_xml_voren_assembler_write_schemas(folder.string());
  for (const auto& schema : zav_common_xml_voren_assembler_schemas())
    EXPECT_EQ(read_file((folder / schema.file_name).string()), zav_common_xml_voren_assembler_schema_text(schema));
  fs::remove_all(folder);
  std::string text = error_text([&] { zav_common_xml_voren_assembler_write_schemas(folder.string()); });
  EXPECT_NE(text.find("Cannot write schema " + (folder / "tuskar_bitstream_asm_rbf.xsd").string()), std::string::npos)
      << text;
}

// The sample documents of each family validate against the family's schema
// of their mode, write back to the same text (through write_xml), and
// together use every element kind.
TEST_F(VorenSchema, SampleDocumentsValidateReadBackAndUseEveryKind) {
  std::set<ZAV_COMMON_XML_ENUM> all_kinds;
  for (const auto& kind : zav_common_xml_voren_assembler_kinds()) all_kinds.insert(kind.class_type);
  const std::string written_path =
      (fs::temp_directory_path() / ("kestro_voren_" + std::to_string(::getpid()) + ".xml")).string();
  for (const char* family : {"tuskar", "wiralunde"}) {
    std::set<ZAV_COMMON_XML_ENUM> used;
    for (bool firmware : {false, true}) {
      std::string name = std::string(family) + (firmware ? "_firmware.xml" : "_bitstream.xml");
      std::string schema = schema_path(family, firmware);
      std::unique_ptr<ZAV_COMMON_XML_ELEMENT> root(
          ZAV_COMMON_XML::parse_xml(0, kestro_fixture_path("description/" + name), schema, true, "", "", ""));
      ASSERT_TRUE(root) << name << ": " << reasons();
      collect_kinds(root.get(), used);
      ASSERT_TRUE(ZAV_COMMON_XML::write_xml(root.get(), written_path)) << name;
      std::string written = read_file(written_path);
      std::unique_ptr<ZAV_COMMON_XML_ELEMENT> again(
          ZAV_COMMON_XML::parse_xml(0, written_path, schema, true, "", "", ""));
      ASSERT_TRUE(again) << name << ": " << reasons();
      EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(again.get()), written) << name;
    }
    std::string missing;
    for (ZAV_COMMON_XML_ENUM kind : all_kinds)
      if (used.count(kind) == 0) missing += " " + ZAV_COMMON_XML::get_enum_name(kind);
    EXPECT_EQ(missing, "") << family << " samples lack these kinds";
  }
  std::remove(written_path.c_str());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Each document breaks the schema in one place: parse_xml gives null, names
// file and line of the fault, and leaves nothing on the tracker.
TEST_F(VorenSchema, ValidationRefusesWhatTheClassesDoNotDeclare) {
  auto section = [](const std::string& children) {
    return "<voren>\n<bitstream>\n<io_main_section>\n" + children + "\n</io_main_section>\n</bitstream>\n</voren>";
  };
  auto send = [&](const std::string& header) { return section("<cnoc_send_action>" + header + "</cnoc_send_action>"); };
  auto bitstream = [](const std::string& children) {
    return "<voren>\n<bitstream>\n" + children + "\n<fpga_main_section/>\n</bitstream>\n</voren>";
  };
  const std::string data_info = "<cram><info x='1'>";
  struct {
    std::string document;
    long line;
    const char* reason;  // a piece of the validator's reason
  } cases[] = {
      // required attributes
      {send("<command_header message='UNICAST'/>"), 4, "'format' is required"},
      {send("<command_header format='WR'/>"), 4, "'message' is required"},
      {section(data_info + "<active end_frame='3'/></info></cram>"), 4, "'start_frame' is required"},
      {bitstream("<cmf_section source='PROD'/>"), 3, "'filepath' is required"},
      // undeclared attribute and element
      {section("<flush colour='1'/>"), 4, "'colour' is not allowed"},
      {section("<cram/>\n<cnoc_delay_action><delay_cycles>1</delay_cycles><cram/></cnoc_delay_action>"), 5,
       "'cram': This element is not expected"},
      {"<voren>\n<cram/>\n</voren>", 2, "'cram': This element is not expected"},
      {"<cram/>", 1, "No matching global declaration"},
      // text forms
      {section("<nop __hidden__='x'/>\n<flush __if_skip__='A' x='1'/>"), 5, "'x' is not allowed"},
      {section("<interrupt_wait_action max_wait_time='12ab'/>"), 4, "'12ab' is not accepted by the pattern"},
      {section("<interrupt_wait_action max_wait_time='-2'/>"), 4, "'-2' is not accepted by the pattern"},
      {section("<cram compression='yes'/>"), 4, "'yes' is not accepted by the pattern 'ON|OFF|true|false'"},
      {section("<cram cnoc4='true'/>"), 4, "'true' is not accepted by the pattern 'ON|OFF|tristate'"},
      // the schema takes a class default's "true", the reader does not in a document
      {section("<cram compression='true'/>"), 4, "\"true\" is not ON or OFF"},
      {"<voren>\n<sblock_info block='B'><dyn_val block='B'>\n<ob_val name='N' value='0G'/>\n"
       "</dyn_val></sblock_info>\n</voren>",
       3, "'0G' is not accepted by the pattern"},
      {section("<ipc_data/>"), 4, "ipc_data"},
      {"<voren>\n<input_file><writeback_file></writeback_file></input_file>\n</voren>", 2, "writeback_file"},
      // enum choices
      {send("<command_header format='FOO' message='UNICAST'/>"), 4, "enumeration"},
      {"<voren>\n<settings hash='SHA_512'/>\n</voren>", 2, "enumeration"},
      {section("<config_pin_action><pin_role>CONF_DONE_X</pin_role><pin_state>ASSERT</pin_state>"
               "</config_pin_action>"),
       4, "enumeration"},
  };
  const std::string schema = schema_path("tuskar", false);
  for (const auto& c : cases) {
    printed.clear();
    EXPECT_FALSE(parse(c.document, schema)) << c.document;
    ASSERT_FALSE(printed.empty()) << c.document;
    const std::string& first = printed.front().text;
    EXPECT_EQ(first.rfind("doc.xml:" + std::to_string(c.line) + ": ", 0), 0u) << c.document << "\n" << reasons();
    EXPECT_NE(reasons().find(c.reason), std::string::npos) << c.document << "\n" << reasons();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << c.document;
  }
}

// The schema is always the caller's: a document naming a schema of its own
// is still held to the caller's, and the reader refuses the hint itself.
TEST_F(VorenSchema, ADocumentCannotChooseItsSchema) {
  fs::path loose = fs::temp_directory_path() / ("kestro_loose_" + std::to_string(::getpid()) + ".xsd");
  {
    std::ofstream out(loose);
    out << "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='voren'/></xs:schema>";
  }
  std::string document =
      "<voren xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'\n xsi:noNamespaceSchemaLocation='" +
      loose.string() + "'>\n<settings colour='red'/>\n</voren>";
  EXPECT_FALSE(parse(document, schema_path("wiralunde", true)));
  EXPECT_NE(reasons().find("doc.xml:3: "), std::string::npos) << reasons();
  EXPECT_NE(reasons().find("'colour' is not allowed"), std::string::npos) << reasons();
  fs::remove(loose);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
