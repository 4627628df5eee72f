// The firmware name of a firmware action block: "NameHash:" comments looked
// up by digest, and the header checks of the walk.
#include "action_codes.h"
#include "dump_test_support.h"
#include "kestro_tables.h"

namespace {
using dump_test::BLOCK_BYTES;

using dump_test::firmware_digest;

class FirmwareNameSearch : public KestroTest {
 protected:
  // Puts an action with a text content at byte `at`; returns the next byte.
  uint32_t action(uint32_t at, uint32_t code, uint32_t size, const std::string& text = std::string()) {
    b.put(at, code);
    b.put(at + 4, size);
    std::copy(text.begin(), text.end(), b.bytes.begin() + at + 8);
    return at + size;
  }
  std::string search() { return KESTRO_COMMON::search_firmware_name(b.data(), _4K_SIZE_); }
  std::string search_error() {
    return error_text([&] { search(); });
  }
  BLOCK_BYTES b;
};

TEST_F(FirmwareNameSearch, NameRecords) {
  EXPECT_EQ(search(), "");
  const std::string first = "NameHash:" + firmware_digest(1), second = "NameHash:" + firmware_digest(41);
  // Size 84: the 73 characters and three zero bytes.
  uint32_t at = action(0, FIXED, 24);
  at = action(at, COMMENT, 84, first);
  EXPECT_EQ(search(), "tuskar synthetic cmf 1.1");
  // The last record names the firmware; other comments are passed over.
  at = action(at, COMMENT, 16, "note");
  action(at, COMMENT, 84, second);
  EXPECT_EQ(search(), "wiralunde synthetic cmf 1.41");

  struct CASE {
    std::string text;
    uint32_t size;
    std::string name;
  };
  const CASE cases[] = {
      {"NameHash:" + std::string(64, '0'), 84, "Unknown Firmware"},
      // The text ends at its first zero byte, not at the action's end.
      {first, 200, "tuskar synthetic cmf 1.1"},
      {first.substr(0, 72), 84, ""},
      {first + "0", 84, ""},
      {"namehash:" + firmware_digest(1), 84, ""},
      // The digest is looked up as written.
      {"NameHash:" + std::string(64, 'a'), 84, "Unknown Firmware"},
      // A comment without content holds no name.
      {"", 8, ""},
  };
  for (const CASE& c : cases) {
    b = BLOCK_BYTES();
    action(0, COMMENT, c.size, c.text);
    EXPECT_EQ(search(), c.name) << c.text << " " << c.size;
  }
}

TEST_F(FirmwareNameSearch, DataInformationBlockIsPassedOver) {
  const std::string marker = KESTRO_ENCRYPTION_DATA_INFO_NAME;
  action(0, COMMENT, _4K_SIZE_, marker + "NameHash:" + firmware_digest(1));
  EXPECT_EQ(search(), "");
  // A zero-length comment may close a block.
  b = BLOCK_BYTES();
  action(action(0, CNOC_DELAY, _4K_SIZE_ - 8), COMMENT, 8);
  EXPECT_EQ(search(), "");
}

TEST_F(FirmwareNameSearch, LayoutErrors) {
  expect_internal_error([&] { KESTRO_COMMON::search_firmware_name(nullptr, _4K_SIZE_); },
                        "data != NULL && data_size == _4K_SIZE_");
  expect_internal_error([&] { KESTRO_COMMON::search_firmware_name(b.data(), _4K_SIZE_ - 1); },
                        "data != NULL && data_size == _4K_SIZE_");

  b.bytes[4000] = 0x01;
  EXPECT_EQ(search_error(), "Expect data at index 4000 is 0, but found 0x01");

  const std::string bad_size = "size >= 8 && (size % 4) == 0 && (byte + size) <= _4K_SIZE_";
  for (uint32_t size : {0u, 4u, 10u, 4100u, 0xFFFFFFFCu}) {
    b = BLOCK_BYTES();
    action(0, COMMENT, size);
    EXPECT_EQ(search_error(), bad_size) << size;
  }
  // An action header in the last word.
  b = BLOCK_BYTES();
  action(0, CNOC_DELAY, _4K_SIZE_ - 4);
  b.put(_4K_SIZE_ - 4, CNOC_DELAY);
  EXPECT_EQ(search_error(), "(byte + 4) < _4K_SIZE_");
}

}  // namespace
