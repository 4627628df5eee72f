// The generic message tree: text format to tree and back for every message
// of our .proto files, the override syntax and its refusals, and the patch
// log.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <memory>

#include "kestro_test_support.h"
#include "zav_options.h"

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Sets every field (two entries of a repeated one) with values that need
// escaping or sign handling in text form, down to a few levels.
void fill(Message& message, int depth) {
  const google::protobuf::Reflection* r = message.GetReflection();
  const google::protobuf::Descriptor* d = message.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Repeated fields get two entries, so the order of their elements must survive the round trip.
    const int count = f->is_repeated() ? 2 : 1;
    for (int n = 0; n < count; ++n) {
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // Nesting stops at depth 0, so message types that contain themselves still come to an
          // end; message fields below that depth stay unset.
          if (depth > 0)
            fill(f->is_repeated() ? *r->AddMessage(&message, f) : *r->MutableMessage(&message, f), depth - 1);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          f->is_repeated() ? r->AddBool(&message, f, n == 0) : r->SetBool(&message, f, true);
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          // The highest unsigned values, 0xFFFFFFFF and then 0xFFFFFFFE, check that the full
          // unsigned range comes back without a sign.
          f->is_repeated() ? r->AddUInt32(&message, f, 0xFFFFFFFFu - n) : r->SetUInt32(&message, f, 0xFFFFFFFFu);
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          f->is_repeated() ? r->AddInt32(&message, f, -7 - n) : r->SetInt32(&message, f, -7);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          f->is_repeated() ? r->AddUInt64(&message, f, ~0ull - n) : r->SetUInt64(&message, f, ~0ull);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          f->is_repeated() ? r->AddInt64(&message, f, -9 - n) : r->SetInt64(&message, f, -9);
          break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
          // 0.1 has no exact binary form, so the text must carry enough digits for the value to
          // come back equal.
          f->is_repeated() ? r->AddDouble(&message, f, 0.1 + n) : r->SetDouble(&message, f, 0.1);
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          f->is_repeated() ? r->AddFloat(&message, f, 0.25f + n) : r->SetFloat(&message, f, 0.25f);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          // The last declared value, which differs from the first whenever the enum has more than
          // one value.
          const auto* value = f->enum_type()->value(f->enum_type()->value_count() - 1);
          f->is_repeated() ? r->AddEnum(&message, f, value) : r->SetEnum(&message, f, value);
          break;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
          // A quote, a backslash, a newline, a 0x01 byte and a 0xFF byte all need escaping in text
          // format; the index keeps the two repeated entries distinct.
          const std::string text = std::string("q\"u\\o\n\x01\xFF") + std::to_string(n);
          f->is_repeated() ? r->AddString(&message, f, text) : r->SetString(&message, f, text);
          break;
        }
      }
    }
  }
}

// Prints the message with protobuf's text format and parses that text into a tree using the
// message's descriptor; a null tree fails the test with the parser's error.
std::unique_ptr<ZAV_PROTOBUF> tree_of(const Message& message) {
  std::string text, error;
  EXPECT_TRUE(google::protobuf::TextFormat::PrintToString(message, &text));
  std::unique_ptr<ZAV_PROTOBUF> tree(ZAV_COMMON::convert_string_to_zav_protobuf(text, message.GetDescriptor(), error));
  EXPECT_NE(tree, nullptr) << error;
  return tree;
}

// Turns a tree back into a message of the given type; the conversion returns error text, so an
// empty string means success.
template <class MESSAGE>
MESSAGE message_of(const ZAV_PROTOBUF* tree) {
  std::string text;
  EXPECT_EQ(ZAV_COMMON::convert_zav_protobuf_to_string(tree, text, ""), "");
  MESSAGE message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

TEST(ZavProtobuf, EveryMessageComesBackUnchanged) {
  PB::OPTIONS options;
  fill(options, 4);
  PB::HANDOFF_HPS handoff;
  fill(handoff, 4);
  PB::WRITEBACK writeback;
  fill(writeback, 4);
  // The empty default instance is included, so a message with nothing set must also survive the
  // round trip.
  const Message* messages[] = {&options, &handoff, &writeback, &PB::OPTIONS::default_instance()};
  for (const Message* message : messages) {
    std::unique_ptr<ZAV_PROTOBUF> tree = tree_of(*message);
    ASSERT_NE(tree, nullptr);
    // The tree's root carries the message's full type name.
    EXPECT_EQ(tree->name, message->GetDescriptor()->full_name());
    std::string text;
    ASSERT_EQ(ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), text, ""), "");
    std::unique_ptr<Message> back(message->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, back.get())) << text;
    // MessageDifferencer compares every field, the order of repeated entries included.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*message, *back))
        << message->GetDescriptor()->full_name();
  }
  std::string error;
  // An unknown field name gives no tree and an error that names the field.
  EXPECT_EQ(ZAV_COMMON::convert_string_to_zav_protobuf("device { no_such: 1 }", PB::OPTIONS::descriptor(), error),
            nullptr);
  EXPECT_NE(error.find("no_such"), std::string::npos) << error;
}

// Three sectors, so index 2 is the last valid index and index 3 is out of range.
TEST(ZavProtobuf, Overrides) {
  PB::OPTIONS options;
  options.mutable_device()->mutable_sdm()->set_seu_enable(false);
  options.add_sectors()->set_state(0);
  options.add_sectors()->set_state(0);
  options.add_sectors()->set_state(0);
  std::unique_ptr<ZAV_PROTOBUF> tree = tree_of(options);
  ASSERT_NE(tree, nullptr);
  std::string reason, name, value;
  // Set, index, enum by name, a string, and a field the message lacks.
  for (const char* text : {"device.sdm.seu_enable=true", "sectors[2].state = 1",
                           "device.sdm.power_management.vid_mode=DISABLE_ON_VID_PART", "sectors[0].palmo_type=Q4370A",
                           "device.hps.hps_present=true"}) {
    // An override is a dotted field path with optional [index] parts, then '=', then a value;
    // blanks around '=' are allowed, and a field that is not set yet is created.
    EXPECT_TRUE(ZAV_COMMON::overwrite_zav_protobuf(tree.get(), text, reason, name, value)) << text << ": " << reason;
  }
  // name and value hold the path and value of the last override that was applied.
  EXPECT_EQ(name, "device.hps.hps_present");
  EXPECT_EQ(value, "true");
  const PB::OPTIONS changed = message_of<PB::OPTIONS>(tree.get());
  EXPECT_TRUE(changed.device().sdm().seu_enable());
  EXPECT_EQ(changed.sectors(2).state(), 1u);
  // Sector 1 was not named, so it keeps its 0.
  EXPECT_EQ(changed.sectors(1).state(), 0u);
  EXPECT_EQ(changed.sectors(0).palmo_type(), "Q4370A");
  EXPECT_EQ(changed.device().sdm().power_management().vid_mode(), PB::OPTIONS::POWER_MANAGEMENT::DISABLE_ON_VID_PART);
  EXPECT_TRUE(changed.device().hps().hps_present());

  // Refusals name their reason and leave the tree as it was.
  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {"device.sdm.no_such=1", "unknown field no_such of PB.OPTIONS.SDM"},
      {"sectors[3].state=1", "index 3 of sectors is out of range (3 entries)"},
      {"sectors.state=1", "field sectors is repeated and needs an index"},
      {"device[0].cvp_capable=true", "field device is not repeated"},
      {"device.sdm.seu_enable=yes", "value \"yes\" does not fit field seu_enable of type bool"},
      {"sectors[0].state=-1", "value \"-1\" does not fit field state of type uint32"},
      {"sectors[0].state=4294967296", "value \"4294967296\" does not fit field state of type uint32"},
      {"device.sdm.power_management.vid_mode=NOPE", "value \"NOPE\" does not fit field vid_mode of type enum"},
      {"device.sdm=1", "field sdm is a message"},
      {"device.cvp_capable.x=1", "field cvp_capable is not a message"},
      {"device.cvp_capable", "no \"=\" between field and value"},
      {"device..x=1", "empty field name in \"device..x\""},
      {"sectors[x].state=1", "bad index in \"sectors[x]\""},
  };
  // The text of the tree before the refusals, kept to compare against afterwards.
  const std::string before = [&] {
    std::string text;
    ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), text, "");
    return text;
  }();
  for (const auto& c : bad) {
    EXPECT_FALSE(ZAV_COMMON::overwrite_zav_protobuf(tree.get(), c.text, reason, name, value)) << c.text;
    EXPECT_EQ(reason, c.reason) << c.text;
  }
  std::string after;
  EXPECT_EQ(ZAV_COMMON::convert_zav_protobuf_to_string(tree.get(), after, ""), "");
  // None of the refused overrides changed the tree.
  EXPECT_EQ(after, before);
  // A null tree is refused.
  EXPECT_FALSE(ZAV_COMMON::overwrite_zav_protobuf(nullptr, "a=1", reason, name, value));
}

TEST(ZavProtobuf, PatchLog) {
  std::string name;
  ZAV_COMMON::zav_set_patch_log("");
  // With no log set, no entry can be found.
  EXPECT_FALSE(ZAV_COMMON::check_patch_log("kestro_patch_xml:", 0, true, name, 0));
  const std::string path = ::testing::TempDir() + "zav_patch_log.txt";
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // Two lines carry the key; the later one has to win, with the blanks around it trimmed and its
  // inner space kept.
  std::fputs("other: a.xml\nkestro_patch_xml: old.xml\nkestro_patch_xml:  fix 2.xml \n", out);
  std::fclose(out);
  ZAV_COMMON::zav_set_patch_log(path);
  EXPECT_TRUE(ZAV_COMMON::check_patch_log("kestro_patch_xml:", 0, true, name, 0));
  EXPECT_EQ(name, "fix 2.xml");
  // A key that appears on no line is not found.
  EXPECT_FALSE(ZAV_COMMON::check_patch_log("none:", 0, true, name, 0));
  // The log is unset before the file is removed, so no later test reads a file that is gone.
  ZAV_COMMON::zav_set_patch_log("");
  std::remove(path.c_str());
}

}  // namespace
