// The automatic PR CRAM workaround data: which sectors take part, the
// generated elements, and the frame-range rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "family_var1_setup.h"
#include "kestro_family_var1.h"
#include "kestro_test_support.h"

namespace {

// DATA is the class of the generated CRAM elements. WORKAROUND is the pr_cram_workaround element
// that setup() reads back as the last child of the section.
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_CRAM_WORKAROUND WORKAROUND;

// Each test parses a PR main section and splits the workaround element off its children. It then
// calls create_pr_cram_workaround, which appends to `elements`. appended() and appended_sectors()
// read back only what lies past original_count.
class FamilyVar1PrCram : public KestroTest {
 protected:
  // Appended elements belong to the test, not to the document, so they are released one by one
  // before the document goes. The loop tests release their own and clear `elements`, so appended()
  // is empty here for them.
  void TearDown() override {
    for (ZAV_COMMON_XML_ELEMENT* element : appended()) ZAV_COMMON_XML_ELEMENT::release(element);
    document.reset();
    KestroTest::TearDown();
  }

  // Reads a PR section of `children` followed by the workaround element
  // `workaround_xml`; `elements` becomes the children before it.
  const WORKAROUND* setup(const std::string& children, const std::string& workaround_xml) {
    // The workaround element is written after the children so that it ends up as elements.back().
    document = parse_family_var1_description("<voren><bitstream><pr_main_section>" + children + workaround_xml +
                                             "</pr_main_section></bitstream></voren>");
    // EXPECT is used because gtest's ASSERT macros can only stand in functions that return void.
    EXPECT_NE(document, nullptr);
    // bitstream.at(0) is the <bitstream> element and its first child is the pr_main_section. Its
    // children are assigned into a separate vector, which the workaround call may append to.
    elements = document->bitstream.at(0)->get_childs().at(0)->get_childs();
    const auto* workaround = dynamic_cast<const WORKAROUND*>(elements.back());
    EXPECT_NE(workaround, nullptr);
    // With the workaround element removed, only the section's data elements are left.
    // original_count marks where output begins: for two <cram> children it is 2, so appended
    // output starts at index 2.
    elements.pop_back();
    original_count = elements.size();
    return workaround;
  }

  // What the workaround appended (owned by the test from here on).
  std::vector<ZAV_COMMON_XML_ELEMENT*> appended() const {
    // The guard also covers the case where `elements` was cleared in a loop: its size 0 is below
    // original_count, and the result is empty.
    if (elements.size() <= original_count) return {};
    return std::vector<ZAV_COMMON_XML_ELEMENT*>(elements.begin() + original_count, elements.end());
  }

  // "x,y" of every INFO of each appended DATA element, and "FLUSH" for the
  // closing element.
  std::vector<std::vector<std::string>> appended_sectors() const {
    // There is one entry per appended element: a list of "x,y" strings for a DATA element, or a
    // single marker for anything else.
    std::vector<std::vector<std::string>> result;
    for (const ZAV_COMMON_XML_ELEMENT* element : appended()) {
      const auto* data = dynamic_cast<const DATA*>(element);
      if (data == nullptr) {
        // A non-DATA element is named by its sub_class_type, and "?" makes an unexpected kind
        // visible in a failed comparison.
        result.push_back({element->info.sub_class_type == ZAV_COMMON_XML_ENUM_FLUSH ? "FLUSH" : "?"});
        continue;
      }
      std::vector<std::string> sectors;
      for (const auto* info : data->info) {
        sectors.push_back(std::to_string(info->attribute.xy_address.x) + "," +
                          std::to_string(info->attribute.xy_address.y));
      }
      result.push_back(sectors);
    }
    return result;
  }

  // The description stays alive for the whole test because `elements` holds pointers into it.
  FAMILY_VAR1_DESCRIPTION document;
  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  // This is the index in `elements` at which the workaround's output starts; it is set by each
  // setup().
  size_t original_count = 0;
};

// Frames are "start,end" pairs separated by ';'. The exclude attribute is left out entirely when
// empty, so those cases test an absent attribute rather than an empty one.
std::string workaround(const std::string& include, const std::string& frames, const std::string& exclude = "") {
  std::string xml = "<pr_cram_workaround include=\"" + include + "\" frames=\"" + frames + "\"";
  if (!exclude.empty()) xml += " exclude=\"" + exclude + "\"";
  return xml + "/>";
}

TEST_F(FamilyVar1PrCram, GeneratedDataWritesZerosIntoEachFrameRange) {
  // 0x12C is 300, as the expected text shows, so a frame number may be written in hex.
  const WORKAROUND* element = setup(
      "<cram sof_label=\"A\" pr_mode=\"DENSE\"><info x=\"1\" y=\"0\"/><info x=\"2\" "
      "y=\"3\"/></cram>",
      workaround("A", "96,100; 200,0x12C"));
  // The source element is kept so the test can check that the original stays first and is
  // untouched.
  const ZAV_COMMON_XML_ELEMENT* source = elements.at(0);
  KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element);

  // The three elements are the original CRAM element, one generated DATA element holding every
  // sector, and the closing FLUSH.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements.at(0), source);
  EXPECT_EQ(elements.at(2)->info.sub_class_type, ZAV_COMMON_XML_ENUM_FLUSH);
  // One FIX zero INFO per sector, one ACTIVE per range (attributes appear in
  // the element class's order).
  EXPECT_EQ(ZAV_COMMON_XML::get_xml_text(elements.at(1)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<cram sof_label=\"__THIS_IS_AUTO_PR_WORKAROUND__\" two_d_compression=\"OFF\" enable_s4=\"OFF\" "
            "pr_mode=\"SPARSE\" bitline_opcode=\"LUT2_OR\">\n"
            "  <info incr=\"0\" value=\"0\" data_pattern=\"FIX\" y=\"0\" x=\"1\">\n"
            "    <active end_frame=\"100\" start_frame=\"96\"/>\n"
            "    <active end_frame=\"300\" start_frame=\"200\"/>\n"
            "  </info>\n"
            "  <info incr=\"0\" value=\"0\" data_pattern=\"FIX\" y=\"3\" x=\"2\">\n"
            "    <active end_frame=\"100\" start_frame=\"96\"/>\n"
            "    <active end_frame=\"300\" start_frame=\"200\"/>\n"
            "  </info>\n"
            "</cram>\n");
  // The text comparison depends on attribute order, so the parsed enum values are also checked
  // directly.
  const auto* data = dynamic_cast<const DATA*>(elements.at(1));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->attribute.pr_mode, ZAV_COMMON_XML_ENUM_SPARSE);
  EXPECT_EQ(data->attribute.bitline_opcode, ZAV_COMMON_XML_ENUM_LUT2_OR);
  EXPECT_EQ(data->attribute.two_d_compression, ZAV_COMMON_XML_ENUM_OFF);
  EXPECT_EQ(data->attribute.enable_s4, ZAV_COMMON_XML_ENUM_OFF);
  // Every INFO carries one ACTIVE child per frame range, so two ranges give 2.
  EXPECT_EQ(data->info.at(0)->active.size(), 2u);
}

// Which sectors take part, by include, exclude and the other CRAM data.
TEST_F(FamilyVar1PrCram, SectorsByLabel) {
  // A and B share sector (1,0), which makes it the sector that decides most cases below.
  const std::string a = "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/><info x=\"1\" y=\"0\"/></cram>";
  const std::string b = "<cram sof_label=\"B\"><info x=\"1\" y=\"0\"/><info x=\"2\" y=\"0\"/></cram>";
  // The expected field uses the form of appended_sectors(): one list per appended element, with
  // {"FLUSH"} last.
  struct CASE {
    const char* name;
    std::string children;
    std::string include;
    std::string exclude;
    std::vector<std::vector<std::string>> expected;
  } cases[] = {
      // (1,0) is B's too, so only (0,0) is left.
      {"include one label", a + b, "A", "", {{"0,0"}, {"FLUSH"}}},
      // A shared sector stays in the first group only.
      {"include both labels", a + b, "A|B", "", {{"0,0", "1,0"}, {"2,0"}, {"FLUSH"}}},
      {"include both, order of the data", b + a, "A|B", "", {{"1,0", "2,0"}, {"0,0"}, {"FLUSH"}}},
      // Only B removes; C shares (0,0) but is not excluded.
      {"exclude", a + b + "<cram sof_label=\"C\"><info x=\"0\" y=\"0\"/></cram>", "A", "B", {{"0,0"}, {"FLUSH"}}},
      {"exclude naming no shared label", a + b, "A", "X", {{"0,0", "1,0"}, {"FLUSH"}}},
      // Unlabelled CRAM data shares (0,0).
      {"unlabelled data removes", a + "<cram><info x=\"0\" y=\"0\"/></cram>", "A", "", {{"1,0"}, {"FLUSH"}}},
      // The INFO's own label wins over its element's.
      {"info label",
       "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/><info sof_label=\"B\" x=\"1\" y=\"0\"/></cram>",
       "B",
       "",
       {{"1,0"}, {"FLUSH"}}},
      {"info label excluded from its element",
       "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/><info sof_label=\"B\" x=\"1\" y=\"0\"/></cram>",
       "A",
       "",
       {{"0,0"}, {"FLUSH"}}},
      // Only CRAM data takes part or removes.
      {"other data kinds",
       a + "<eram sof_label=\"A\"><info x=\"5\" y=\"0\"/></eram><eram sof_label=\"B\"><info x=\"0\" y=\"0\"/></eram>",
       "A",
       "",
       {{"0,0", "1,0"}, {"FLUSH"}}},
      {"a sector named twice is written once",
       "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/><info x=\"0\" y=\"0\"/></cram>",
       "A",
       "",
       {{"0,0"}, {"FLUSH"}}},
      // Nothing at all, not even the FLUSH.
      {"no included label", a + b, "C", "", {}},
      {"every sector shared", "<cram sof_label=\"A\"><info x=\"1\" y=\"0\"/></cram>" + b, "A", "", {}},
  };
  // setup() parses again for each case. The loop releases what was appended and clears `elements`,
  // so TearDown never sees these pointers a second time.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // The frames are fixed at one valid range so that only the sector choice varies.
    const WORKAROUND* element = setup(c.children, workaround(c.include, "96,100", c.exclude));
    KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element);
    EXPECT_EQ(appended_sectors(), c.expected);
    for (ZAV_COMMON_XML_ELEMENT* added : appended()) ZAV_COMMON_XML_ELEMENT::release(added);
    elements.clear();
  }
}

// Frames are read only when there is something to write.
TEST_F(FamilyVar1PrCram, FramesUnreadWithoutSectors) {
  // Include B names no CRAM label, so nothing is written. The frames "90,100" would be refused by
  // FrameRangeRules, yet no error comes, and only the original element remains.
  const WORKAROUND* element = setup("<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/></cram>", workaround("B", "90,100"));
  KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element);
  EXPECT_EQ(elements.size(), 1u);
}

// The error texts give the range rules. Each start must be greater than 95 and greater than the
// previous end, each start must not exceed its end, every pair must hold exactly two numbers, and
// at least one pair is needed. "96,96" shows that a start equal to its end is accepted.
TEST_F(FamilyVar1PrCram, FrameRangeRules) {
  const std::string a = "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/></cram>";
  struct CASE {
    const char* frames;
    // This is the text the internal error must carry.
    const char* error;  // null: accepted
  } cases[] = {
      {"96,96", nullptr},
      {"96,100;101,0xFFFFFFFF", nullptr},
      {"90,100", "90 must be greater than 95"},
      {"95,100", "95 must be greater than 95"},
      {"100,200;150,300", "150 must be greater than 200"},
      {"100,200;200,300", "200 must be greater than 200"},
      {"200,100", "frame.at(0) <= frame.at(1)"},
      {"96,100,120", "frame.size() == 2"},
      {"96", "frame.size() == 2"},
      {"96,x", "frame.size() == 2"},
      {" ; ", "frames.size()"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.frames);
    const WORKAROUND* element = setup(a, workaround("A", c.frames));
    if (c.error == nullptr) {
      KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element);
      // An accepted case gives the original element, one DATA element and the FLUSH.
      EXPECT_EQ(elements.size(), 3u);
      for (ZAV_COMMON_XML_ELEMENT* added : appended()) ZAV_COMMON_XML_ELEMENT::release(added);
    } else {
      expect_internal_error([&] { KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element); }, c.error);
      // A refused workaround appends nothing.
      EXPECT_EQ(elements.size(), 1u);
    }
    // Clearing keeps TearDown from releasing this case's output again.
    elements.clear();
  }
}

// Refusals come from missing attributes, from CRAM data with no INFO, from an INFO lacking x or y,
// and from a null workaround.
TEST_F(FamilyVar1PrCram, RefusedElements) {
  struct CASE {
    const char* name;
    std::string children;
    std::string workaround_xml;
    const char* error;
  } cases[] = {
      {"no include", "", "<pr_cram_workaround frames=\"96,100\"/>", "workaround->attribute.include.size()"},
      {"no frames", "", "<pr_cram_workaround include=\"A\"/>", "workaround->attribute.frames.size()"},
      {"CRAM data without INFO", "<cram sof_label=\"B\"/>", workaround("A", "96,100"), "data->info.size()"},
      {"included INFO without y", "<cram sof_label=\"A\"><info x=\"0\"/></cram>", workaround("A", "96,100"),
       "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")"},
      {"removing INFO without x",
       "<cram sof_label=\"A\"><info x=\"0\" y=\"0\"/></cram><cram sof_label=\"B\"><info y=\"0\"/></cram>",
       workaround("A", "96,100"), "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const WORKAROUND* element = setup(c.children, c.workaround_xml);
    expect_internal_error([&] { KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, element); }, c.error);
    // original_count is used rather than 1 because the first two cases have no children.
    EXPECT_EQ(elements.size(), original_count);
    elements.clear();
  }
  // A null workaround is refused before any element is looked at.
  expect_internal_error([&] { KESTRO_FAMILY_VAR1::create_pr_cram_workaround(elements, nullptr); },
                        "workaround != NULL");
}

}  // namespace
