/*
 * Tests the generated description classes: each registered kind must build from its tags with the
 * attributes, value and child lists its table row gives. They also check fresh elements' defaults
 * and the fixed attribute order, and children sorting into typed lists or being refused. Fixture
 * documents must parse and write back unchanged. Every count rule and refusal must raise its exact
 * fatal message. The fixture swaps in the generated constructors before each test and puts back
 * whatever was registered before, and most tests check that the memory tracker ends with no
 * records.
 */
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// Expands a short kind name to the generated class name, so VOREN(DATA) names
// ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA.
#define VOREN(KIND) ZAV_COMMON_XML_VOREN_ASSEMBLER_##KIND

// Registers the description classes for the test and gives the reader back
// the constructors it had (the base's tests register their own classes).
class VorenClasses : public KestroTest {
 protected:
  // Tracking is switched on before any element is built, so the record-count checks cover every
  // allocation the test makes. Each tag's constructor is cleared and its old value saved before
  // the generated ones are registered.
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    for (const auto& kind : zav_common_xml_voren_assembler_kinds())
      for (ZAV_COMMON_XML_ENUM tag : kind.tags)
        previous.emplace_back(tag, ZAV_COMMON_XML::set_constructor(tag, nullptr));
    zav_common_xml_voren_assembler_register();
  }
  // Restores every saved constructor, including null ones, before the base teardown, so later
  // tests see the registrations they had.
  void TearDown() override {
    for (const auto& entry : previous) ZAV_COMMON_XML::set_constructor(entry.first, entry.second);
    KestroTest::TearDown();
  }

  // Parses from memory under the name doc.xml and takes ownership of the root. A failed parse that
  // is not fatal yields null, and its reason is left in printed.
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT> parse(const std::string& text) {
    return std::unique_ptr<ZAV_COMMON_XML_ELEMENT>(
        ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "doc.xml", "", false, "", "", ""));
  }
  // Reads the first printed message rather than the last, because that message names the first
  // failure of a parse.
  std::string first_reason() const { return printed.empty() ? "<nothing printed>" : printed.front().text; }

  std::vector<std::pair<ZAV_COMMON_XML_ENUM, ZAV_COMMON_XML_CONSTRUCTOR>> previous;
};

// Casts to unsigned char before tolower, so bytes above 127 do not reach tolower as negative
// values.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads the fixture in binary so its bytes, line ends included, reach the parser unchanged; a
// missing file gives an empty string, which the read-back test rejects.
std::string read_fixture(const std::string& name) {
  std::ifstream in(kestro_fixture_path("description/" + name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the element itself plus all descendants, by recursion over get_childs.
uint32_t count_elements(const ZAV_COMMON_XML_ELEMENT* element) {
  uint32_t count = 1;
  for (const ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) count += count_elements(child);
  return count;
}

// Every kind, built from each of its tags, is what its table row says: class
// and tag, the pseudo attributes, then the table's attributes with their
// descriptors, all empty; its text; list names after the child kinds.
TEST_F(VorenClasses, EveryKindIsBuiltByItsTagAsItsTableSays) {
  // Tags seen across all kinds, so a tag served by two kinds fails the test.
  std::vector<ZAV_COMMON_XML_ENUM> tags_seen;
  for (const auto& kind : zav_common_xml_voren_assembler_kinds()) {
    const std::string kind_name = ZAV_COMMON_XML::get_enum_name(kind.class_type);
    ASSERT_FALSE(kind.tags.empty()) << kind_name;
    // A child list's name must be the lower-case enum name of its child class, e.g. a list of
    // DELAY_CYCLES children is delay_cycles.
    for (const auto& list : kind.child_lists)
      EXPECT_EQ(list.name, lower(ZAV_COMMON_XML::get_enum_name(list.child_class))) << kind_name;
    for (ZAV_COMMON_XML_ENUM tag : kind.tags) {
      EXPECT_EQ(std::count(tags_seen.begin(), tags_seen.end(), tag), 0) << "tag served twice: " << tag;
      tags_seen.push_back(tag);
      // Every constructor is called with each of its tags, so one class serving several tags is
      // checked under each of them.
      std::unique_ptr<ZAV_COMMON_XML_ELEMENT> element(kind.constructor(tag));
      EXPECT_EQ(element->info.class_type, kind.class_type);
      EXPECT_EQ(element->info.sub_class_type, tag);
      // Three pseudo attributes come first, so table attribute i sits at index 3 + i.
      ASSERT_EQ(element->attribute_info.size(), 3 + kind.attributes.size()) << kind_name;
      EXPECT_EQ(element->attribute_info[0].name, "__if_continue__");
      EXPECT_EQ(element->attribute_info[1].name, "__if_skip__");
      EXPECT_EQ(element->attribute_info[2].name, "__hidden__");
      for (size_t i = 0; i < kind.attributes.size(); ++i) {
        const auto& row = kind.attributes[i];
        const auto& info = element->attribute_info[3 + i];
        EXPECT_EQ(info.name, row.name) << kind_name;
        EXPECT_EQ(info.default_value, row.default_text) << kind_name << "." << row.name;
        EXPECT_EQ(info.choices, row.choices) << kind_name << "." << row.name;
        EXPECT_EQ(info.type, row.type) << kind_name << "." << row.name;
        EXPECT_EQ(info.exist, row.exist) << kind_name << "." << row.name;
        EXPECT_NE(info.ptr, nullptr);
        // A freshly built element has none of its table attributes written, even those with
        // defaults.
        EXPECT_TRUE(element->is_attribute_empty(row.name)) << kind_name << "." << row.name;
      }
      EXPECT_EQ(element->get_value_info().type, kind.value.type) << kind_name;
      EXPECT_EQ(element->get_value_info().exist, kind.value.exist) << kind_name;
      EXPECT_EQ(element->get_value_info().default_value, kind.value.default_text) << kind_name;
      // The value pointer is null exactly when the kind's value type is ZAV_XML_TYPE_NONE.
      EXPECT_EQ(element->get_value_info().ptr == nullptr, kind.value.type == ZAV_XML_TYPE_NONE) << kind_name;
    }
  }
  // Every element above was freed by its unique_ptr, so any record left means an allocation the
  // destructor missed.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Elements built directly, without parsing, must already hold the table defaults in their typed
// attribute records.
TEST_F(VorenClasses, FreshElementsHoldTheirDefaults) {
  VOREN(POWER_TABLE) power;
  EXPECT_EQ(power.attribute.version, 1u);
  EXPECT_EQ(power.attribute.volt_stable_delay, 10u);
  EXPECT_EQ(power.attribute.mode, ZAV_COMMON_XML_ENUM_PMBUS_MASTER);
  EXPECT_EQ(power.attribute.slave_device_type, ZAV_COMMON_XML_ENUM_OTHER);

  VOREN(SETTINGS) settings;
  EXPECT_EQ(settings.attribute.hash, ZAV_COMMON_XML_ENUM_SHA_256);
  EXPECT_EQ(settings.attribute.encryption_update_ratio, 128u);
  EXPECT_EQ(settings.attribute.swizzle_sof, ZAV_COMMON_XML_ENUM_ON);
  EXPECT_EQ(settings.attribute.sdm_feature, ZAV_COMMON_XML_ENUM_AUTO);
  EXPECT_EQ(settings.attribute.bitstream_format, ZAV_COMMON_XML_ENUM_SDM);
  EXPECT_EQ(settings.attribute.gzip_morvex_mode, ZAV_XML_BOOL_TRISTATE);
  // The same names keep their own defaults in settings and in a section.
  EXPECT_EQ(settings.attribute.dump_golden, "OFF");
  // The section's dump_golden defaults to an empty string, while the settings element gives the
  // same name "OFF".
  VOREN(MAIN_SECTION) section(ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION);
  EXPECT_EQ(section.attribute.dump_golden, "");
  EXPECT_TRUE(section.attribute.interleave);

  VOREN(DEVELOPER) developer;
  EXPECT_EQ(developer.attribute.preroutes, 15u);
  EXPECT_EQ(developer.attribute.route_buffer_count, 240u);
  EXPECT_TRUE(developer.attribute.optimize_bitstream_action);

  VOREN(INFO) info;
  // 0xFFFFFFFF is the default of these frame, sequence and index fields.
  EXPECT_EQ(info.attribute.gen_start_frame, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.gen_end_frame, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.cnoc_dir, ZAV_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(info.attribute.group_sector_sequence, 0xFFFFFFFFu);
  EXPECT_EQ(info.attribute.xy_address.linear_index, 0xFFFFFFFFu);

  VOREN(DATA) data(ZAV_COMMON_XML_ENUM_REGSCAN);
  EXPECT_TRUE(data.attribute.compression);
  EXPECT_EQ(data.attribute.startup, ZAV_COMMON_XML_ENUM_AGGRESSIVE_ON);
  EXPECT_EQ(data.attribute.two_d_compression, ZAV_COMMON_XML_ENUM_ON);
  EXPECT_EQ(data.attribute.enable_s4, ZAV_COMMON_XML_ENUM_ON);
  EXPECT_EQ(data.attribute.interleave, ZAV_XML_BOOL_TRISTATE);
  EXPECT_EQ(data.attribute.cnoc4, ZAV_XML_BOOL_TRISTATE);
  EXPECT_EQ(data.attribute.data_source.data_pattern, ZAV_COMMON_XML_ENUM__INVALID__);

  VOREN(PARAM_TABLE) table(ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  EXPECT_EQ(table.attribute.package_size, 2048u);
  EXPECT_EQ(table.attribute.interrupt_wait_time, 1000u);

  EXPECT_EQ(VOREN(FIRMWARE)().attribute.source, "USER");
  EXPECT_EQ(VOREN(PR_FIRMWARE)().attribute.mode, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY);
  EXPECT_TRUE(VOREN(CMF_SECTION)().attribute.include_in_bitstream);
  EXPECT_EQ(VOREN(COMMAND_HEADER)().attribute.addr_reg, 1u);
  EXPECT_EQ(VOREN(IPC_DATA)().info.sub_class_type, ZAV_COMMON_XML_ENUM_IPC_DATA);

  VOREN(CNOC_SEND_ACTION) send;
  EXPECT_EQ(send.attribute.sync_after, 0u);
  EXPECT_EQ(send.attribute.direction, "");
  EXPECT_EQ(send.attribute.type, 0u);
  EXPECT_FALSE(send.attribute.iossm_branch);
}

// Attribute indexes follow registration order, so a change to a table's order moves the indexes
// checked here.
TEST_F(VorenClasses, RegistrationOrderFixesTheAttributeIndexes) {
  VOREN(ADDRESS) address;
  EXPECT_GE(address.get_attribute_index("cnoc"), 3u);
  EXPECT_LT(address.get_attribute_index("cnoc"), address.get_attribute_index("linear_index"));

  VOREN(SETTINGS) settings;
  // Settings has 21 entries: the 3 pseudo attributes plus 18 from its table.
  EXPECT_EQ(settings.attribute_info.size(), 21u);
  EXPECT_EQ(settings.get_attribute_index("swizzle_sof"), 12u);
  EXPECT_EQ(settings.get_attribute_index("sdm_feature"), 18u);

  // Even a kind whose own attributes are few keeps __hidden__ at index 2.
  EXPECT_EQ(VOREN(OB_VAL)().attribute_info[2].name, "__hidden__");

  // The nested records are the attributes' own storage.
  VOREN(COMMAND_HEADER) header;
  // Writing by name goes into the nested xy_address and data_source records, so those records are
  // the attributes' storage and no separate copy exists.
  header.write_attribute_value("x", 7);
  header.write_attribute_string("type", "AIB");
  EXPECT_EQ(header.attribute.xy_address.x, 7u);
  EXPECT_EQ(header.attribute.xy_address.type, ZAV_COMMON_XML_ENUM_AIB);
  VOREN(INFO) info;
  info.write_attribute_string("data_pattern", "FIX");
  info.write_attribute_value("value", 5);
  EXPECT_EQ(info.attribute.data_source.data_pattern, ZAV_COMMON_XML_ENUM_FIX);
  EXPECT_EQ(info.attribute.data_source.value, 5u);
  EXPECT_FALSE(info.is_attribute_empty("value"));
}

// A child whose kind is not among the parent's child lists raises an internal error naming both
// tags.
TEST_F(VorenClasses, ChildrenLandInTheirTypedListsOrAreRefused) {
  VOREN(CASTING_ACTION) multicast(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION);
  expect_internal_error([&] { multicast.add_child(new VOREN(DATA)(ZAV_COMMON_XML_ENUM_CRAM)); },
                        "Element \"MULTICAST_ACTION\" does not support child element \"CRAM\"");
  VOREN(ADDRESS) address;
  expect_internal_error([&] { address.add_child(new VOREN(ADDRESS)); },
                        "Element \"ADDRESS\" does not support child element \"ADDRESS\"");
  expect_internal_error([&] { address.add_child(new VOREN(FLUSH)); },
                        "Element \"ADDRESS\" does not support child element \"FLUSH\"");
  // Runs the tracker's bulk release before the tree below is built.
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);

  // The section is handed to bitstream with add_child below and is not freed separately here.
  VOREN(MAIN_SECTION)* section = new VOREN(MAIN_SECTION)(ZAV_COMMON_XML_ENUM_IO_MAIN_SECTION);
  section->add_child(new VOREN(CASTING_ACTION)(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION));
  // Both casting action tags land in the single casting_action list, in the order they were added.
  section->add_child(new VOREN(CASTING_ACTION)(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION));
  section->add_child(new VOREN(NOP));
  ASSERT_EQ(section->casting_action.size(), 2u);
  EXPECT_EQ(section->casting_action[1]->info.sub_class_type, ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  EXPECT_EQ(section->nop.size(), 1u);
  VOREN(BITSTREAM) bitstream;
  bitstream.add_child(section);
  bitstream.add_child(new VOREN(MAIN_SECTION)(ZAV_COMMON_XML_ENUM_HPS_MAIN_SECTION));
  ASSERT_EQ(bitstream.main_section.size(), 2u);
  EXPECT_EQ(bitstream.main_section[1]->info.sub_class_type, ZAV_COMMON_XML_ENUM_HPS_MAIN_SECTION);

  // A removal from an empty typed list names the list.
  VOREN(CNOC_DELAY_ACTION) delay;
  VOREN(DELAY_CYCLES) cycles;
  // Removing from the empty delay_cycles list raises an internal error whose text names the list.
  expect_internal_error([&] { delay.group_child(&cycles, true, true); }, "delay_cycles.size()");

  VOREN(INTERRUPT_WAIT_ACTION) wait;
  wait.write_attribute_value("max_wait_time", 100);
  // max_wait_time is an attribute stored in the attribute record; writing it leaves the child list
  // of the similar name empty.
  EXPECT_TRUE(wait.max_wait_time_ms.empty());
  EXPECT_EQ(wait.attribute.max_wait_time, 100u);
}

// Documents of both families and both modes read, pass their counts, keep
// every element and write back to the text they read from.
TEST_F(VorenClasses, DocumentsOfBothFamiliesReadAndWriteBack) {
  // Four fixtures cover both families in bitstream and firmware form.
  for (const char* name :
       {"tuskar_bitstream.xml", "wiralunde_bitstream.xml", "tuskar_firmware.xml", "wiralunde_firmware.xml"}) {
    std::string text = read_fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT> root = parse(text);
    ASSERT_TRUE(root) << name << ": " << first_reason();
    // Counts tag openings as '<' followed by a lower-case letter, so closing tags and declarations
    // are skipped; each opening or self-closing tag is one element. The total must match
    // count_elements, so the parse kept every element.
    uint32_t tags = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
      tags += text[i] == '<' && std::islower(static_cast<unsigned char>(text[i + 1]));
    EXPECT_EQ(count_elements(root.get()), tags) << name;
    // The first written text is parsed again and must write back identical to itself, so writing
    // is checked as a fixed point.
    std::string written = ZAV_COMMON_XML::get_xml_text(root.get());
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT> again = parse(written);
    ASSERT_TRUE(again) << name << ": " << first_reason();
    EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(again.get()), written) << name;
  }

  std::unique_ptr<ZAV_COMMON_XML_ELEMENT> root = parse(read_fixture("tuskar_bitstream.xml"));
  ASSERT_TRUE(root);
  // The root of a parsed document is the VOREN kind, so the static cast is taken as given here.
  auto* voren = static_cast<VOREN(VOREN)*>(root.get());
  ASSERT_EQ(voren->bitstream.size(), 1u);
  const auto& sections = voren->bitstream[0]->main_section;
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[2]->info.sub_class_type, ZAV_COMMON_XML_ENUM_HPS_MAIN_SECTION);
  const VOREN(MAIN_SECTION)* io = sections[0];
  EXPECT_EQ(io->attribute.hash, ZAV_COMMON_XML_ENUM_SHA_384);
  const VOREN(CNOC_SEND_ACTION)* send = io->cnoc_send_action.at(0);
  EXPECT_EQ(send->command_header.at(0)->attribute.xy_address.y, 2u);
  EXPECT_EQ(send->command_header.at(0)->attribute.format, ZAV_COMMON_XML_ENUM_WRINC);
  EXPECT_EQ(send->ipc_data.at(0)->value, 0x1004u);
  EXPECT_EQ(io->casting_action.size(), 2u);
  EXPECT_EQ(io->casting_action.at(1)->except_address.at(0)->attribute.xy_address.x, 2u);
  EXPECT_EQ(io->config_pin_action.at(0)->pin_role.at(0)->value, ZAV_COMMON_XML_ENUM_nCONF_DONE);
  EXPECT_EQ(io->data.at(0)->info.at(0)->active.at(0)->attribute.end_frame, 3u);
  EXPECT_EQ(io->hps_download_action.at(0)->hps_data.at(0)->value, "SOF:HPS_HANDOFF");
  EXPECT_EQ(io->hps_download_action.at(0)->hps_data.at(0)->attribute.address, 0xFFE00000u);
  const VOREN(QSPI_TABLE)* qspi = io->main_descriptor.at(0)->qspi_table.at(0);
  EXPECT_EQ(qspi->device_settings.size(), 2u);
  EXPECT_EQ(qspi->device_settings[0]->attribute.word2_width0, ZAV_COMMON_XML_ENUM_QUAD);
  EXPECT_TRUE(qspi->device_settings[0]->attribute.word6_flag);
  EXPECT_EQ(qspi->attribute.polarity, ZAV_COMMON_XML_ENUM_HIGH);
  const VOREN(OB_VAL)* value = voren->sblock_info.at(0)->dyn_val.at(0)->ob_val.at(0);
  EXPECT_EQ(value->attribute.value.length, 1u);
  // Index 2 is __hidden__, so this reads the hidden pseudo attribute's stored text.
  EXPECT_EQ(value->attribute_info[2].value, "IO|FPGA");
  EXPECT_EQ(sections[1]->option_bits.at(0)->attribute.cast, ZAV_COMMON_XML_ENUM_UNICAST);
  EXPECT_EQ(voren->input_file.at(0)->sof_operation.at(0)->value, "MAIN | PR1");
}

// Count rules of parsed documents: each failing one is the fatal count error,
// raised after the partial tree is freed.
TEST_F(VorenClasses, CountsOfParsedDocuments) {
  // Builds a bitstream with count FPGA main sections, to check the 1 to 4 rule at both ends.
  auto sections = [](int count) {
    std::string text = "<voren><bitstream>";
    for (int i = 0; i < count; ++i) text += "<fpga_main_section/>";
    return text + "</bitstream></voren>";
  };
  // Wraps children in one IO main section inside a bitstream, the path most count cases need.
  auto in_section = [](const std::string& children) {
    return "<voren><bitstream><io_main_section>" + children + "</io_main_section></bitstream></voren>";
  };
  // Builds an input_file with count pmsf_file children, each with a file attribute.
  auto pmsf = [](int count) {
    std::string text = "<voren><input_file>";
    for (int i = 0; i < count; ++i) text += "<pmsf_file file='a.pmsf'/>";
    return text + "</input_file></voren>";
  };
  // Wraps children in a fixed_action inside fw_file, for the at-most-one rules of its children.
  auto fixed = [](const std::string& children) {
    return "<voren><fw_file><fixed_action>" + children + "</fixed_action></fw_file></voren>";
  };
  // Five device_settings children, one past the 1 to 4 range of a qspi_table.
  std::string five_settings;
  for (int i = 0; i < 5; ++i) five_settings += "<device_settings/>";
  struct {
    std::string document;
    const char* error;  // empty: the document passes
  } cases[] = {
      {sections(4), ""},
      {sections(5), "Element \"BITSTREAM\" has 5 child element(s) \"MAIN_SECTION\", expected 1 to 4"},
      {sections(0), "Element \"BITSTREAM\" has 0 child element(s) \"MAIN_SECTION\", expected 1 to 4"},
      {in_section("<cnoc_delay_action/>"),
       "Element \"CNOC_DELAY_ACTION\" has 0 child element(s) \"DELAY_CYCLES\", expected exactly 1"},
      {in_section("<cnoc_delay_action><delay_cycles>1</delay_cycles><delay_cycles>2</delay_cycles>"
                  "</cnoc_delay_action>"),
       "Element \"CNOC_DELAY_ACTION\" has 2 child element(s) \"DELAY_CYCLES\", expected exactly 1"},
      {pmsf(2), ""},
      {pmsf(3), "Element \"INPUT_FILE\" has 3 child element(s) \"PMSF_FILE\", expected 0 to 2"},
      {in_section("<palmo_firmware/><palmo_firmware/>"), ""},
      {in_section("<palmo_firmware/><palmo_firmware/><palmo_firmware/>"),
       "Element \"IO_MAIN_SECTION\" has 3 child element(s) \"PALMO_FIRMWARE\", expected 0 to 2"},
      {"<voren><fw_file/></voren>", ""},
      {"<voren><fw_file/><fw_file/></voren>", "Element \"VOREN\" has 2 child element(s) \"FW_FILE\", expected 0 to 1"},
      {fixed("<firmware_id>1</firmware_id><firmware_version>2</firmware_version><flags/>"), ""},
      {fixed("<firmware_id>1</firmware_id><firmware_id>2</firmware_id>"),
       "Element \"FIXED_ACTION\" has 2 child element(s) \"FIRMWARE_ID\", expected 0 to 1"},
      {fixed("<flags/><flags/>"), "Element \"FIXED_ACTION\" has 2 child element(s) \"FLAGS\", expected 0 to 1"},
      {in_section("<config_pin_action><pin_role>NA</pin_role></config_pin_action>"),
       "Element \"CONFIG_PIN_ACTION\" has 0 child element(s) \"PIN_STATE\", expected exactly 1"},
      {in_section("<operation_action><operation>1</operation><operation>2</operation></operation_action>"),
       "Element \"OPERATION_ACTION\" has 2 child element(s) \"OPERATION\", expected exactly 1"},
      {in_section("<send_redundancy_action/>"),
       "Element \"SEND_REDUNDANCY_ACTION\" has 0 child element(s) \"INFO_TYPE\", expected exactly 1"},
      {in_section("<hps_download_action/>"),
       "Element \"HPS_DOWNLOAD_ACTION\" has 0 child element(s) \"HPS_DATA\", expected at least 1"},
      {in_section("<main_descriptor><qspi_table/></main_descriptor>"),
       "Element \"QSPI_TABLE\" has 0 child element(s) \"DEVICE_SETTINGS\", expected 1 to 4"},
      {in_section("<main_descriptor><qspi_table>" + five_settings + "</qspi_table></main_descriptor>"),
       "Element \"QSPI_TABLE\" has 5 child element(s) \"DEVICE_SETTINGS\", expected 1 to 4"},
      {in_section("<iossm_firmware/><iossm_firmware/>"),
       "Element \"IO_MAIN_SECTION\" has 2 child element(s) \"IOSSM_FIRMWARE\", expected 0 to 1"},
  };
  for (const auto& c : cases) {
    // An empty error marks a document that must parse; on failure the first printed reason is
    // shown.
    if (c.error[0] == '\0') {
      EXPECT_TRUE(parse(c.document)) << c.document << ": " << first_reason();
    } else {
      // error_text returns the fatal error's message, which must match exactly, counts and
      // expected range included.
      EXPECT_EQ(error_text([&] { parse(c.document); }), c.error) << c.document;
    }
    // After each document, pass or fail, the tracker must be empty, so a failed parse has freed
    // its partial tree.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << c.document;
  }
}

// Refusals raised while reading use the same message as a direct add_child, and the partial tree
// is freed each time.
TEST_F(VorenClasses, ChildrenOutsideTheTreeAreRefusedWhileReading) {
  struct {
    const char* document;
    const char* error;
  } cases[] = {
      {"<voren><bitstream><io_main_section><multicast_action><cram/></multicast_action></io_main_section>"
       "</bitstream></voren>",
       "Element \"MULTICAST_ACTION\" does not support child element \"CRAM\""},
      {"<voren><fw_file><if_action><if_action/></if_action></fw_file></voren>",
       "Element \"IF_ACTION\" does not support child element \"IF_ACTION\""},
      {"<voren><bitstream><io_main_section><if_action/></io_main_section></bitstream></voren>",
       "Element \"IO_MAIN_SECTION\" does not support child element \"IF_ACTION\""},
      {"<voren><cram/></voren>", "Element \"VOREN\" does not support child element \"CRAM\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { parse(c.document); }), c.error);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
  // A value name that is no element kind has no class.
  printed.clear();
  // A tag with no class makes parse return null instead of raising, and the reason is printed.
  EXPECT_FALSE(parse("<voren><sdm/></voren>"));
  EXPECT_NE(first_reason().find("no element class serves tag \"sdm\""), std::string::npos) << first_reason();
}

}  // namespace
