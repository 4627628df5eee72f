/*
 * Drives the document reader and writer against a test schema written to a scratch folder before
 * each test. Tests write their text to doc.xml there and read it with parse_xml. They then check
 * the tree of test classes and the printed reasons, each prefixed with the file path and a line (0
 * for file-level errors). They also check that the memory tracker is back to zero. A written tree
 * must read back to the same text. Conditions drop elements and replacements rewrite texts while
 * reading. DOCTYPEs are refused in documents and schemas alike.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kestro_label.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "xml_test_classes.h"
#include "zav_common_xml_document.h"

namespace {

class XmlReader : public KestroTest {
 protected:
  // Tracking lets each test demand that failed reads free every element they built.
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_assertion(false);
    KESTRO_SETTING_MGR::set_memory_track(true);
    schema = folder + "/test.xsd";
    ASSERT_TRUE(write_test_xml_schema(schema));
  }

  std::string file(const std::string& name, const std::string& text) {
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Parses `text`; the tree, or null. Every reason printed lands in `printed`.
  std::unique_ptr<TEST_XML_ROOT> parse(const std::string& text, bool validate = false,
                                       const std::string& conditions = "", const std::string& replacements = "") {
    // Every call rewrites doc.xml, so reasons name that file. The root is cast to TEST_XML_ROOT
    // because each document here has a voren root.
    std::string path = file("doc.xml", text);
    ZAV_COMMON_XML_ELEMENT* root = ZAV_COMMON_XML::parse_xml(0, path, schema, validate, conditions, "", replacements);
    return std::unique_ptr<TEST_XML_ROOT>(static_cast<TEST_XML_ROOT*>(root));
  }

  std::string first_reason() const { return printed.empty() ? "<nothing printed>" : printed.front().text; }

  // folder is initialized from scratch, so it must stay declared after it.
  TEST_XML_CLASSES classes;
  ScratchDir scratch{"xml_reader_"};
  const std::string folder = scratch.path();
  std::string schema;
};

// Covers each text form: an escaped ampersand, a hex number, an enum, an ON/OFF bool and a
// tristate, hex bytes, -1, data text around a nested child, and comment text with a double blank
// and a newline reference.
const char* const GOOD = R"(<?xml version="1.0"?>
<voren name="a &amp; b" version="0x10" mode="PWM_MASTER" flag="OFF" cnoc4="ON" key="0A0B0C0D">
  <address x="1" y="2" type="AIB" linear_index="-1"/>
  <cram sof_label="main" enable="ON">
    42
    <address x="3"/>
  </cram>
  <comment_action __hidden__="feature"> two  blanks&#10;and a line </comment_action>
  <address x="4"/>
</voren>
)";

TEST_F(XmlReader, ReadsWritesAndReadsBackTheSameTree) {
  // Validation adds checks but must change no value, so both modes build the same tree.
  for (bool validate : {false, true}) {
    std::unique_ptr<TEST_XML_ROOT> root = parse(GOOD, validate);
    ASSERT_TRUE(root) << first_reason();
    EXPECT_EQ(root->attribute.name, "a & b");
    EXPECT_EQ(root->attribute.version, 16u);
    EXPECT_EQ(root->attribute.mode, ZAV_COMMON_XML_ENUM_PWM_MASTER);
    EXPECT_FALSE(root->attribute.flag);
    EXPECT_EQ(root->attribute.cnoc4, ZAV_XML_BOOL_TRUE);
    EXPECT_EQ(root->attribute.key.length, 4u);
    ASSERT_EQ(root->address.size(), 2u);
    EXPECT_EQ(root->address[1]->attribute.x, 4u);
    ASSERT_EQ(root->data.size(), 1u);
    // The blanks and line breaks around 42 are ignored when the cram text becomes a number. The
    // comment text below keeps its blanks and turns &#10; into a newline.
    EXPECT_EQ(root->data[0]->value, 42u);
    EXPECT_EQ(root->data[0]->address.at(0)->attribute.x, 3u);
    EXPECT_EQ(root->comment_action.at(0)->value, " two  blanks\nand a line ");
    EXPECT_EQ(root->comment_action.at(0)->attribute_info[2].value, "feature");
  }

  std::unique_ptr<TEST_XML_ROOT> first = parse(GOOD);
  ASSERT_TRUE(first);
  std::string written = folder + "/out.xml";
  // The written file must pass validation and give the same text as the tree it came from.
  ASSERT_TRUE(ZAV_COMMON_XML::write_xml(first.get(), written));
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT> second(ZAV_COMMON_XML::parse_xml(0, written, schema, true, "", "", ""));
  ASSERT_TRUE(second) << first_reason();
  EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(second.get()), ZAV_COMMON_XML::get_xml_text(first.get()));
  first.reset();
  second.reset();
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// An attribute written as "" is given: it is written out and reads back given
// with the same empty text, as one a document gives as "" does.
TEST_F(XmlReader, EmptyGivenAttributeIsWrittenAndReadsBackGiven) {
  TEST_XML_ROOT root;
  // name is given with empty text and key is not given. The writer must write name="" and leave
  // key out.
  root.write_attribute_string("name", "");
  EXPECT_FALSE(root.is_attribute_empty("name"));
  EXPECT_TRUE(root.is_attribute_empty("key"));
  const std::string text = ZAV_COMMON_XML::get_xml_text(&root);
  EXPECT_NE(text.find("<voren name=\"\"/>"), std::string::npos) << text;

  const std::string written = folder + "/empty.xml";
  ASSERT_TRUE(ZAV_COMMON_XML::write_xml(&root, written));
  for (bool validate : {false, true}) {
    // In both modes, name reads back as given with empty text, and the tree writes the same text
    // again.
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT> back(ZAV_COMMON_XML::parse_xml(0, written, schema, validate, "", "", ""));
    ASSERT_TRUE(back) << first_reason();
    EXPECT_FALSE(back->is_attribute_empty("name"));
    EXPECT_TRUE(back->is_attribute_empty("key"));
    EXPECT_EQ(back->attribute_info[back->get_attribute_index("name")].value, "");
    EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(back.get()), text);
  }
}

TEST_F(XmlReader, FailedWriteIsAnError) {
  std::unique_ptr<TEST_XML_ROOT> root = parse(GOOD);
  ASSERT_TRUE(root);
  printed.clear();
  EXPECT_FALSE(ZAV_COMMON_XML::write_xml(root.get(), folder + "/missing/out.xml"));
  EXPECT_EQ(first_reason().rfind(folder + "/missing/out.xml:0: cannot write the file", 0), 0u) << first_reason();
  // A folder in the target's place stays as it is.
  std::string busy = folder + "/busy.xml";
  ASSERT_EQ(std::system(("mkdir '" + busy + "' && touch '" + busy + "/kept'").c_str()), 0);
  EXPECT_FALSE(ZAV_COMMON_XML::write_xml(root.get(), busy));
  EXPECT_TRUE(std::ifstream(busy + "/kept").good());
  // A value XML cannot carry fails the write after it has begun: the earlier
  // file stays and no temporary is left beside it.
  std::string alone = folder + "/alone";
  // A folder of its own lets the directory count below prove that no temporary file was left.
  ASSERT_EQ(std::system(("mkdir '" + alone + "'").c_str()), 0);
  std::string target = alone + "/out.xml";
  ASSERT_TRUE(ZAV_COMMON_XML::write_xml(root.get(), target));
  std::string before = ZAV_COMMON_XML::get_xml_text(root.get());
  // XML cannot carry 0x01, so this write fails after it starts. The file must keep the text of the
  // first write and stay the folder's only entry.
  root->write_attribute_string("name", std::string("bad\x01"));
  expect_internal_error([&] { ZAV_COMMON_XML::write_xml(root.get(), target); },
                        "Element \"VOREN\" holds character 0x01, which XML cannot carry");
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(alone), std::filesystem::directory_iterator()), 1);
}

TEST_F(XmlReader, DocumentErrorsNameFileAndLineAndFreeEverything) {
  struct {
    const char* what;
    const char* text;
    bool validate;
    const char* reason;  // part of the first printed reason
  } cases[] = {
      {"malformed", "<voren>\n<address x='1'>\n</voren>", false, "doc.xml:3: "},
      {"upper-case tag", "<voren>\n<ADDRESS x='1'/></voren>", false, ":2: tag \"ADDRESS\" is not lower case"},
      {"unknown tag", "<voren><nothing/></voren>", false, "unknown tag \"nothing\""},
      {"tag without class", "<voren><flush/></voren>", false, "no element class serves tag \"flush\""},
      {"unknown attribute", "<voren>\n\n<address x='1' z='2'/></voren>", false,
       ":3: element \"ADDRESS\" has no attribute \"z\""},
      {"trailing text", "<voren version='12abc'/>", false, "attribute \"version\": \"12abc\" is not a 32-bit number"},
      {"beyond 32 bits", "<voren version='4294967296'/>", false, "beyond 32 bits"},
      {"unknown enum", "<voren mode='NOPE'/>", false, "\"NOPE\" is not a known name"},
      {"enum outside choices", "<voren mode='SDM'/>", false, "\"SDM\" is not one of"},
      {"odd hex", "<voren key='ABC'/>", false, "odd number of hexadecimal digits"},
      {"bool text", "<voren flag='true'/>", false, "is not ON or OFF"},
      {"text where none", "<voren><address x='1'>5</address></voren>", false, "carries no text"},
      {"undeclared attribute", "<voren>\n<address x='1' z='2'/></voren>", true, ":2: "},
      {"missing required", "<voren>\n\n<address y='1'/></voren>", true, ":3: "},
      {"doctype", "<!DOCTYPE voren [<!ENTITY e 'x'>]>\n<voren/>", false, "document type declaration is not allowed"},
  };
  // Each case must fail with its reason in the first reason printed, and that reason must start
  // with the full doc.xml path. No tracked element may outlive the failure. The validating cases
  // are caught by the schema, not by the reader's own checks.
  for (const auto& c : cases) {
    printed.clear();
    EXPECT_FALSE(parse(c.text, c.validate)) << c.what;
    EXPECT_NE(first_reason().find(c.reason), std::string::npos) << c.what << ": " << first_reason();
    EXPECT_EQ(first_reason().rfind(folder + "/doc.xml:", 0), 0u) << c.what;
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << c.what;
  }
  // Without validation a missing required attribute keeps its default.
  EXPECT_TRUE(parse("<voren><address y='1'/></voren>"));

  printed.clear();
  EXPECT_FALSE(ZAV_COMMON_XML::parse_xml(0, folder + "/none.xml", schema, false, "", "", ""));
  EXPECT_EQ(first_reason(), folder + "/none.xml:0: cannot read the file");
  // A file above the bound is refused from its size, before it is read.
  printed.clear();
  const std::string big = file("big.xml", "<voren/>");
  // 64u << 20 is 67,108,864 bytes. At one byte past that, the file is padded with zero bytes that
  // would not parse, so the exact message shows the size was checked first.
  std::filesystem::resize_file(big, (64u << 20) + 1);
  EXPECT_FALSE(ZAV_COMMON_XML::parse_xml(0, big, schema, false, "", "", ""));
  EXPECT_EQ(first_reason(), big + ":0: the file is larger than 64 MiB");
}

// The schema parser would read a DOCTYPE and expand its entities, so a schema
// is held to the rules of every other document first.
TEST_F(XmlReader, SchemaWithADoctypeIsRefused) {
  std::string text = test_xml_schema_text();
  const size_t root = text.find("<xs:schema");
  // Entity b expands to ten copies of a, 100 characters.
  text.insert(root, "<!DOCTYPE xs:schema [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]>\n");
  const std::string doctype = file("doctype.xsd", text);
  const std::string document = file("doc.xml", "<voren/>");
  printed.clear();
  EXPECT_FALSE(ZAV_COMMON_XML::parse_xml(0, document, doctype, true, "", "", ""));
  EXPECT_NE(first_reason().find("schema " + doctype + ": a document type declaration is not allowed"),
            std::string::npos)
      << first_reason();

  std::vector<ZAV_COMMON_XML_ISSUE> issues;
  // Read from memory, the same schema gives null and exactly one issue with the bare message.
  EXPECT_EQ(ZAV_COMMON_XML_DOCUMENT::read_schema_memory(text.data(), text.size(), issues), nullptr);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message, "a document type declaration is not allowed");

  // The same schema without its DOCTYPE still reads.
  issues.clear();
  // The plain schema reads from file and from memory with no issue, and xmlSchemaFree releases
  // each result.
  const std::string plain = test_xml_schema_text();
  xmlSchemaPtr read = ZAV_COMMON_XML_DOCUMENT::read_schema_file(schema, issues);
  EXPECT_NE(read, nullptr);
  xmlSchemaFree(read);
  read = ZAV_COMMON_XML_DOCUMENT::read_schema_memory(plain.data(), plain.size(), issues);
  EXPECT_NE(read, nullptr);
  xmlSchemaFree(read);
  EXPECT_TRUE(issues.empty());
}

TEST_F(XmlReader, EntitiesAreNeitherExpandedNorFetched) {
  std::string secret = file("secret.txt", "SECRET");
  // Without a DOCTYPE an entity cannot be declared; with one the document is
  // refused before anything is resolved.
  std::string text = "<!DOCTYPE voren [<!ENTITY s SYSTEM 'file://" + secret +
                     "'><!ENTITY n SYSTEM 'http://127.0.0.1:9/x'>]>\n<voren name='&s;&n;'/>";
  printed.clear();
  // Every printed reason is then checked for the file's content, which must never appear.
  EXPECT_FALSE(parse(text));
  for (const auto& m : printed) EXPECT_EQ(m.text.find("SECRET"), std::string::npos);
  printed.clear();
  EXPECT_FALSE(parse("<voren name='&s;'/>"));
  EXPECT_NE(first_reason().find("doc.xml:1:"), std::string::npos) << first_reason();
}

TEST_F(XmlReader, CountsAndRefusedChildrenAreFatalAfterTheTreeIsFreed) {
  // Two CRAM and one ERAM make 3 DATA against the limit of 2. The error is internal, not a printed
  // reason, and the tracker reads zero after it, so the tree was freed first.
  EXPECT_EQ(error_text([&] { parse("<voren><cram/><cram/><eram/></voren>"); }),
            "Element \"VOREN\" has 3 child element(s) \"DATA\", expected 0 to 2");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_EQ(error_text([&] { parse("<voren><address x='1'><cram/></address></voren>"); }),
            "Element \"ADDRESS\" does not support child element \"CRAM\"");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(XmlReader, ConditionsAndReplacements) {
  // Conditions are a |-separated list of active names. __if_continue__ keeps an element when its
  // expression holds, and __if_skip__ drops it. Names match regardless of their case and the
  // blanks around them.
  struct {
    const char* attributes;
    const char* conditions;
    bool kept;
  } cases[] = {
      {"__if_continue__='FULL'", "TK5|FULL", true},
      {"__if_continue__='FULL'", "TK5|PR", false},
      {"__if_continue__='full'", " tk5 | Full ", true},
      {"__if_skip__='TK5 &amp; ~PR'", "TK5|FULL", false},
      {"__if_skip__='TK5 &amp; ~PR'", "TK5|PR", true},
      {"__if_continue__='A | B ~&amp; C'", "A|C", false},  // NOT((A|B)&C)
      {"__if_continue__='~(A | B) &amp; C'", "C", true},
      {"__if_continue__='(A ^ B) | ((C))'", "A|B", false},
  };
  // For example, 'TK5 & ~PR' holds for TK5|FULL, so the skip drops the address, and fails for
  // TK5|PR. With A and C, (A|B) & C is true and its negation false, so continue drops the address.
  // With A and B, A ^ B and C are both false.
  for (const auto& c : cases) {
    // A kept address holds a cram, which ADDRESS refuses, so the internal error proves the address
    // was read. A dropped one is built without that child and must leave only the root's cram.
    std::string text = std::string("<voren><address x='1' ") + c.attributes + "><cram/></address><cram/></voren>";
    // The dropped address takes its refused child with it.
    if (!c.kept) text = std::string("<voren><address x='1' ") + c.attributes + "/><cram/></voren>";
    std::unique_ptr<TEST_XML_ROOT> root;
    std::string error = error_text([&] { root = parse(text, false, c.conditions); });
    if (c.kept) {
      EXPECT_EQ(error, "Element \"ADDRESS\" does not support child element \"CRAM\"") << c.attributes;
    } else {
      ASSERT_TRUE(root) << c.attributes << ": " << first_reason();
      EXPECT_EQ(root->address.size(), 0u) << c.attributes;
      EXPECT_EQ(root->data.size(), 1u);
    }
  }
  printed.clear();
  EXPECT_FALSE(parse("<voren>\n<address x='1' __if_continue__='A B'/></voren>"));
  EXPECT_NE(first_reason().find(":2: element \"ADDRESS\": __if_continue__=\"A B\" is malformed"), std::string::npos)
      << first_reason();

  std::unique_ptr<TEST_XML_ROOT> root =
      parse("<voren name='KESTRO_DEVICE_PCF' version='V'><comment_action>KESTRO_DEVICE_PCF</comment_action></voren>",
            true, "", "KESTRO_DEVICE_PCF=tk5|V=0x20");
  ASSERT_TRUE(root) << first_reason();
  EXPECT_EQ(root->attribute.name, "tk5");
  EXPECT_EQ(root->attribute.version, 0x20u);
  EXPECT_EQ(root->comment_action.at(0)->value, "tk5");
}

// The reader re-states the library's label-expression checks; both must
// accept and refuse the same texts.
TEST_F(XmlReader, ConditionLanguageMatchesTheLabelExpressionChecks) {
  // The reader and the label checks must agree on each expression. The label side accepts only
  // when check_label_expression and resolve_label_expression_brackets both return empty.
  const char* const expressions[] = {
      "A",      "A|B",     "A & B",       "A ~| ~B", "~(A | B) & C", "((A | B)) & C", "(A)|(B)", "A&1B",
      "A & _B", "A B",     "A &",         "& A",     "A && B",       "A ~ B",         "A~B",     "~ A",
      "~ 1",    "(A",      "A)",          "()",      "(())",         "   ",           "",        "A=B",
      "A#B",    "A_",      "A _B",        "A 1",     "~~A",          "~(~A)",         "A\t|\tB", "A|~|B",
      "(A)(B)", "A ^ (B)", "A ~^ B ~& C", "_A",      "1A",           "A | ~ (B)",     "A-B",     "~",
  };
  for (const char* text : expressions) {
    std::string foundation = text;
    std::vector<std::string> groups, placeholders;
    bool foundation_ok = check_label_expression(foundation).empty() &&
                         resolve_label_expression_brackets(foundation, groups, placeholders).empty();
    printed.clear();
    std::string escaped;
    // & is escaped as &amp; so the attribute stays well-formed; no expression holds a quote or <.
    for (const char* c = text; *c != '\0'; ++c) escaped += *c == '&' ? std::string("&amp;") : std::string(1, *c);
    std::string document = "<voren __if_continue__=\"" + escaped + "\"/>";
    std::unique_ptr<TEST_XML_ROOT> root = parse(document, false, "A");
    // Only the reason matters: the reader accepted unless its first printed reason calls the
    // expression malformed.
    bool reader_ok = !printed.empty() ? printed.front().text.find("is malformed") == std::string::npos : true;
    EXPECT_EQ(reader_ok, foundation_ok) << "\"" << text << "\": " << first_reason();
  }
}

}  // namespace
