/*
 * Checks the element class layer without reading documents: how an attribute table is checked and
 * laid out after the three pseudo-attributes, how texts become typed fields or are refused, how
 * typed child lists follow the child list, how count rules report, and how tracked elements are
 * freed. ONE_ROW builds a class from one caller-given row so that broken rows reach init_check;
 * the other tests use the classes from xml_test_classes.h. Failures are read back as error text
 * through the support helpers.
 */
#include <cstdio>
#include <memory>

#include "kestro_test_support.h"
#include "xml_test_classes.h"

namespace {

// A class built from a one-row table, to feed broken rows to the
// descriptor checks.
class ONE_ROW : public KESTRO_XML_ELEMENT_CLASS {
 public:
  // The row is the whole table, with default text "0". It lands after the three pseudo-attributes,
  // at index 3, and init_check then runs the descriptor checks on it.
  template <class FIELD>
  ONE_ROW(const char* name, uint8_t type, uint8_t exist, FIELD field)
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_ADDRESS, ZAV_COMMON_XML_ENUM_ADDRESS, ZAV_XML_TYPE_NONE,
                                 ZAV_XML_EXIST_SYSTEM, "", "", nullptr) {
    register_attributes({{name, type, exist, "0", "", field}});
    init_check();
  }
  uint32_t number = 0;
};

class XmlElement : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_assertion(false);
  }
};

TEST_F(XmlElement, DescriptorSelfChecksEndInTheBareCondition) {
  uint32_t field = 0;
  // Each broken row must fail with its bare condition: an empty name, type 11, exist 3, a
  // pseudo-attribute name given a field, and an ordinary name given none.
  expect_internal_error([&] { ONE_ROW("", ZAV_XML_TYPE_DWORD, 1, &field); }, "name.size()");
  expect_internal_error([&] { ONE_ROW("n", 11, 1, &field); }, "type < ZAV_XML_TYPE_INVALID");
  expect_internal_error([&] { ONE_ROW("n", ZAV_XML_TYPE_DWORD, 3, &field); }, "exist < ZAV_XML_EXIST_INVALID");
  expect_internal_error([&] { ONE_ROW("__hidden__", ZAV_XML_TYPE_DWORD, 1, &field); }, "ptr == NULL");
  expect_internal_error([&] { ONE_ROW("n", ZAV_XML_TYPE_DWORD, 1, nullptr); }, "ptr != NULL");
  // A row whose field cannot hold its type never writes through it.
  std::string text;
  // A DWORD row pointed at a std::string is refused because of its field's type.
  EXPECT_NE(error_text([&] { ONE_ROW("n", ZAV_XML_TYPE_DWORD, 1, &text); }).find("which its field cannot hold"),
            std::string::npos);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(XmlElement, RowsAreTakenAsTheyStandEachTime) {
  // A class's rows are checked once and then only compared: a row text in a
  // buffer that now holds other text, or a row that became broken, is not
  // taken for the row seen before.
  uint32_t field = 0;
  char name[8] = "first";
  ONE_ROW first(name, ZAV_XML_TYPE_DWORD, 1, &field);
  // "second" and its terminator fill seven of the eight bytes. first must still read "first", so
  // row names are copied and not kept as pointers into the buffer.
  std::snprintf(name, sizeof(name), "second");
  ONE_ROW second(name, ZAV_XML_TYPE_DWORD, 1, &field);
  EXPECT_EQ(first.attribute_info[3].name, "first");
  EXPECT_EQ(second.attribute_info[3].name, "second");
  EXPECT_EQ(second.get_attribute_index("second"), 3u);
  // The same text with a broken exist value is checked again, not matched to the earlier good row.
  expect_internal_error([&] { ONE_ROW(name, ZAV_XML_TYPE_DWORD, 3, &field); }, "exist < ZAV_XML_EXIST_INVALID");
  ONE_ROW again(name, ZAV_XML_TYPE_DWORD, 1, &field);
  EXPECT_EQ(again.attribute_info.size(), 4u);
  EXPECT_EQ(again.attribute_info.at(3).name, "second");
}

TEST_F(XmlElement, PseudoAttributesComeFirstThenTableOrder) {
  TEST_XML_ADDRESS address;
  std::vector<std::string> names;
  for (const auto& info : address.attribute_info) names.push_back(info.name);
  // Pseudo-attributes take indices 0 to 2 and have no field, so linear_index, the table's fourth
  // row, sits at 3 + 3 = 6. It defaults to all ones.
  EXPECT_EQ(names, (std::vector<std::string>{"__if_continue__", "__if_skip__", "__hidden__", "x", "y", "type",
                                             "linear_index"}));
  EXPECT_EQ(address.attribute_info[0].ptr, nullptr);
  EXPECT_EQ(address.get_attribute_index("linear_index"), 6u);
  EXPECT_EQ(address.attribute.linear_index, 0xFFFFFFFFu);
}

TEST_F(XmlElement, DefaultsAndTextForms) {
  TEST_XML_ROOT root;
  EXPECT_EQ(root.attribute.version, 1u);
  EXPECT_EQ(root.attribute.mode, ZAV_COMMON_XML_ENUM_PMBUS_MASTER);
  EXPECT_TRUE(root.attribute.flag);
  EXPECT_EQ(root.attribute.cnoc4, ZAV_XML_BOOL_TRISTATE);
  // Defaults fill the fields but leave every text empty, so no attribute counts as given.
  for (const auto& info : root.attribute_info) EXPECT_TRUE(root.is_attribute_empty(info.name)) << info.name;

  // Written values get their text forms: 1 is "ON" for a bool, and 2 is "tristate" for a tristate.
  root.write_attribute_value("flag", 1);
  EXPECT_EQ(root.attribute_info[root.get_attribute_index("flag")].value, "ON");
  EXPECT_FALSE(root.is_attribute_empty("flag"));
  root.write_attribute_string("flag", "OFF");
  EXPECT_FALSE(root.attribute.flag);
  root.write_attribute_value("cnoc4", 2);
  EXPECT_EQ(root.attribute_info[root.get_attribute_index("cnoc4")].value, "tristate");
  // Only "-1" is taken as a negative, stored as 0xFFFFFFFF; "0x10" reads as 16.
  root.write_attribute_string("version", "-1");
  EXPECT_EQ(root.attribute.version, 0xFFFFFFFFu);
  root.write_attribute_string("version", "0x10");
  EXPECT_EQ(root.attribute.version, 16u);
  root.write_attribute_enum("mode", ZAV_COMMON_XML_ENUM_PWM_MASTER);
  EXPECT_EQ(root.attribute_info[root.get_attribute_index("mode")].value, "PWM_MASTER");
  root.write_attribute_string("key", "0A0B0C0D");
  ASSERT_EQ(root.attribute.key.length, 4u);
  EXPECT_EQ(std::vector<uint8_t>(root.attribute.key.buffer, root.attribute.key.buffer + 4),
            (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));

  // Refused texts change nothing.
  struct {
    const char* attribute;
    const char* text;
  } refused[] = {{"version", "12abc"}, {"version", "4294967296"}, {"version", "-2"}, {"flag", "true"}, {"flag", "on"},
                 {"cnoc4", "maybe"},   {"mode", "NOPE"},          {"mode", "SDM"},   {"key", "ABC"},   {"key", "0G"}};
  // Each refusal must report an error and keep the stored text. 4294967296 is 2^32, one past the
  // 32-bit range. Bools take only "ON" and "OFF". "SDM" is a known name outside the field's
  // choices. Hex needs an even count of valid digits.
  for (const auto& c : refused) {
    std::string before = root.attribute_info[root.get_attribute_index(c.attribute)].value;
    EXPECT_NE(error_text([&] { root.write_attribute_string(c.attribute, c.text); }), "<no error>")
        << c.attribute << "=" << c.text;
    EXPECT_EQ(root.attribute_info[root.get_attribute_index(c.attribute)].value, before);
  }
  EXPECT_EQ(root.attribute.version, 16u);

  // Value 2 falls back to the given default, while 0 and 1 override it either way.
  EXPECT_TRUE(ZAV_COMMON_XML::get_final_booloean(2, true));
  EXPECT_FALSE(ZAV_COMMON_XML::get_final_booloean(0, true));
  EXPECT_TRUE(ZAV_COMMON_XML::get_final_booloean(1, false));
}

TEST_F(XmlElement, OverwriteChangesOnlyTheNonEmptyEntries) {
  TEST_XML_ROOT root;
  std::vector<std::string> texts(root.attribute_info.size());
  uint32_t version = root.get_attribute_index("version");
  texts[version] = "7";
  // Empty entries are skipped, so only version is written and every other text stays empty.
  ZAV_COMMON_XML::overwrite_attribute_string(&root, texts);
  for (size_t i = 0; i < root.attribute_info.size(); ++i)
    EXPECT_EQ(root.attribute_info[i].value.empty(), i != version) << root.attribute_info[i].name;
  EXPECT_EQ(root.attribute.version, 7u);
}

TEST_F(XmlElement, TypedListsFollowTheChildList) {
  TEST_XML_ROOT root;
  auto* a = new TEST_XML_ADDRESS();
  auto* b = new TEST_XML_ADDRESS();
  auto* c = new TEST_XML_ADDRESS();
  auto* comment = new TEST_XML_COMMENT();
  // group_child itself: front insertion, and removal by position only.
  root.group_child(a, false, false);
  // Both calls insert at the front, so a then b gives {b, a}. The removing call then drops the
  // front entry, b.
  root.group_child(b, false, false);
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{b, a}));
  root.group_child(a, true, false);
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{a}));  // b went, though a was passed
  root.clear_child_groups();
  expect_internal_error([&] { root.group_child(a, true, true); }, "address.size()");

  // add_child files elements into the typed lists in child order; a second argument inserts before
  // that child.
  root.add_child(a);
  root.add_child(comment);
  root.add_child(c);
  root.add_child(b, c);  // between a and c
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{a, b, c}));
  root.remove_child(b);  // the middle one of its class
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{a, c}));
  root.add_child(b, a);  // before the first of its class
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{b, a, c}));
  root.remove_child(c);
  root.remove_child(b);
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{a}));
  EXPECT_EQ(root.get_child_count(), 2u);
  EXPECT_EQ(root.get_element(ZAV_COMMON_XML_ENUM_COMMENT_ACTION), comment);
  root.add_child(b);
  root.add_child(c);
  // set_childs rebuilds every typed list from the new child list, so b leaves address and c comes
  // first.
  root.set_childs({c, comment, a});
  EXPECT_EQ(root.address, (std::vector<TEST_XML_ADDRESS*>{c, a}));
  EXPECT_EQ(root.comment_action, (std::vector<TEST_XML_COMMENT*>{comment}));
  // b is no longer a child here; re-adding it lets the root, which frees its children, release it.
  root.add_child(b);
}

TEST_F(XmlElement, RefusedChildNamesBothTagsAndLeavesTheParentAlone) {
  TEST_XML_ADDRESS address;
  // The unique_ptr keeps the refused child, which add_child does not adopt.
  std::unique_ptr<TEST_XML_DATA> data(new TEST_XML_DATA(ZAV_COMMON_XML_ENUM_ERAM));
  expect_internal_error([&] { address.add_child(data.get()); },
                        "Element \"ADDRESS\" does not support child element \"ERAM\"");
  EXPECT_EQ(address.get_child_count(), 0u);
  TEST_XML_DATA cram;
  std::unique_ptr<TEST_XML_ROOT> root(new TEST_XML_ROOT());
  expect_internal_error([&] { cram.add_child(root.get()); },
                        "Element \"CRAM\" does not support child element \"VOREN\"");
}

TEST_F(XmlElement, CountRules) {
  TEST_XML_ROOT root;
  auto count_error = [&](const ZAV_COMMON_XML_COUNT_SPEC& spec) {
    return error_text([&] { root.check_count(ZAV_COMMON_XML_ENUM_ADDRESS, spec); });
  };
  EXPECT_NE(count_error({{1}}), "<no error>");
  EXPECT_EQ(count_error({{0}, {0xFFFFFFFF}}), "<no error>");
  root.add_child(new TEST_XML_ADDRESS());
  EXPECT_EQ(count_error({{1}}), "<no error>");
  root.add_child(new TEST_XML_ADDRESS());
  EXPECT_EQ(count_error({{1}}), "Element \"VOREN\" has 2 child element(s) \"ADDRESS\", expected exactly 1");
  // {{0, 2}} allows zero to two, so the third ADDRESS breaks it.
  EXPECT_EQ(count_error({{0, 2}}), "<no error>");
  root.add_child(new TEST_XML_ADDRESS());
  EXPECT_NE(count_error({{0, 2}}), "<no error>");
  // The class's own rules: data zero to two.
  root.add_child(new TEST_XML_DATA());
  root.add_child(new TEST_XML_DATA());
  EXPECT_EQ(error_text([&] { root.check_child_count(); }), "<no error>");
  // A CRAM and an ERAM both count as DATA, so this third one makes 3 against the class's limit of
  // 2.
  root.add_child(new TEST_XML_DATA(ZAV_COMMON_XML_ENUM_ERAM));
  EXPECT_EQ(error_text([&] { root.check_child_count(); }),
            "Element \"VOREN\" has 3 child element(s) \"DATA\", expected 0 to 2");
}

TEST_F(XmlElement, TrackedElementsWithdrawAndStackElementsAreNotTracked) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // Root, data and address make 3 records, and deleting root frees the whole tree.
  auto* root = new TEST_XML_ROOT();
  auto* data = new TEST_XML_DATA();
  data->add_child(new TEST_XML_ADDRESS());
  root->add_child(data);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 3u);
  delete root;
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  auto* kept = new TEST_XML_ADDRESS();
  {
    TEST_XML_ROOT on_stack;
    on_stack.add_child(kept);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
    // Once ungrouped, kept outlives on_stack, as the next check reads it, and is then released by
    // hand.
    on_stack.ungroup_all_child();
    EXPECT_TRUE(on_stack.address.empty());
  }
  EXPECT_EQ(kept->attribute.linear_index, 0xFFFFFFFFu);  // still alive
  KESTRO_RELEASE_OBJECT(kept);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(XmlElement, BulkReleaseFreesEveryElementOnce) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // The child is older than its parent, so the bulk release frees it first.
  auto* child = new TEST_XML_ADDRESS();
  auto* parent = new TEST_XML_DATA();
  parent->add_child(child);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  // The owner's later release is a no-op (the sanitizer would see a second
  // free).
  ZAV_COMMON_XML_ELEMENT::release(parent);
}

}  // namespace
