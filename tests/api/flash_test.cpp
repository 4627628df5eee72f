// Flash-layout patches of finished blocks: CMF main-image count and
// pointers, a signature block's digest and the IO descriptor's QSPI table.
#include <cstring>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_mgr.h"
#include "kestro_test_support.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {
using BYTES = std::vector<BYTE>;
using kestro_builders::descriptor_crc;

// Bytes that no patch writes on its own: every byte is its offset's mix.
BYTES pattern(size_t size) {
  BYTES bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + (i >> 8) + 3);
  return bytes;
}

// The CRC word of the 4 KB block at `block` matches its bytes.
void expect_crc(const BYTE* block) { EXPECT_EQ(get_dword(block + 0xFFC), descriptor_crc(block, 0xFFC)); }

class FlashBlocks : public KestroTest {};

TEST_F(FlashBlocks, MainImageCountGrowsByOneOrResets) {
  struct CASE {
    DWORD stored;
    DWORD count;
    bool accepted;
  };
  const CASE cases[] = {{2, 3, true},
                        {2, 0, true},
                        {2, 1, false},
                        {2, 2, false},
                        {2, 4, false},
                        {4, 5, false},
                        {0, 1, true},
                        {3, 4, true},
                        {0xFFFFFFFF, 0, true},
                        // a stored count of all ones does not wrap round to accept 0 + 1
                        {0xFFFFFFFF, 1, false}};
  for (const CASE& c : cases) {
    BYTES image = pattern(2 * _4K_SIZE_);
    put_dword(&image[0x1F00], c.stored);
    const BYTES before = image;
    const std::string error = error_text([&] { KESTRO_MGR::update_cmf_main_image_count(image.data(), c.count); });
    if (c.accepted) {
      EXPECT_EQ(error, "<no error>") << c.stored << " " << c.count;
      EXPECT_EQ(get_dword(&image[0x1F00]), c.count);
      expect_crc(&image[0x1000]);
      // Nothing else moved: the first block and the rest of the second.
      image[0x1F00] = before[0x1F00], image[0x1F01] = before[0x1F01], image[0x1F02] = before[0x1F02];
      image[0x1F03] = before[0x1F03];
      std::memcpy(&image[0x1FFC], &before[0x1FFC], 4);
      EXPECT_EQ(image, before);
    } else {
      EXPECT_EQ(error, c.count > 4 ? "image_count <= 4"
                                   : "(image_count == 0) || ((image_count > 0) && ((get_dword(&data[0x1F00]) + 1) "
                                     "== image_count))")
          << c.stored << " " << c.count;
      EXPECT_EQ(image, before);
    }
  }
  expect_internal_error([] { KESTRO_MGR::update_cmf_main_image_count(nullptr, 0); }, "data != NULL");
}

TEST_F(FlashBlocks, MainImagePointers) {
  BYTES image = pattern(2 * _4K_SIZE_);
  const BYTES before = image;
  std::vector<uint64_t> rsu;
  for (uint64_t i = 0; i < 14; ++i) rsu.push_back(0x1111111100000000ull + i);
  // Fourteen update pointers need no main pointer.
  KESTRO_MGR::update_cmf_main_image_pointers(image.data(), {}, rsu);
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(get_qword(&image[0x1F30 + 8 * i]), rsu[i]) << i;
  expect_crc(&image[0x1000]);
  // The count, the main slots and the reserved bytes are as they were.
  EXPECT_TRUE(std::equal(&image[0x1F00], &image[0x1F30], &before[0x1F00]));

  // Two main pointers: the slots after them and the update pointers stay.
  KESTRO_MGR::update_cmf_main_image_pointers(image.data(), {0x0102030405060708ull, 0x00200000}, {});
  EXPECT_EQ(get_qword(&image[0x1F08]), 0x0102030405060708ull);
  EXPECT_EQ(get_qword(&image[0x1F10]), 0x00200000u);
  EXPECT_TRUE(std::equal(&image[0x1F18], &image[0x1F30], &before[0x1F18]));
  EXPECT_EQ(get_qword(&image[0x1F30]), rsu[0]);
  expect_crc(&image[0x1000]);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x1F00, before.begin()));

  const BYTES patched = image;
  const std::vector<uint64_t> five(5, 0xAA), fifteen(15, 0xBB);
  struct CASE {
    std::vector<uint64_t> pointers;
    std::vector<uint64_t> rsu_pointers;
    const char* error;
  };
  const CASE cases[] = {
      {five, {}, "pointers.size() >= 0 && pointers.size() <= 4"},
      // the main list is checked first
      {five, fifteen, "pointers.size() >= 0 && pointers.size() <= 4"},
      {{1}, fifteen, "rsu_pointers.size() >= 0 && rsu_pointers.size() <= 14"},
      {{}, {}, "pointers.size() > 0 || rsu_pointers.size() > 0"},
  };
  for (const CASE& c : cases) {
    expect_internal_error([&] { KESTRO_MGR::update_cmf_main_image_pointers(image.data(), c.pointers, c.rsu_pointers); },
                          c.error);
    EXPECT_EQ(image, patched) << c.error;
  }
  expect_internal_error([] { KESTRO_MGR::update_cmf_main_image_pointers(nullptr, {1}, {}); }, "data != NULL");
}

TEST_F(FlashBlocks, DigestInSignatureBlock) {
  const BYTES source = pattern(_4K_SIZE_);
  BYTES signature = pattern(_4K_SIZE_);
  // A given digest goes in unchanged.
  KESTRO_MGR::update_cmf_hash_in_signature_block(signature.data(), source.data() + 100, false);
  EXPECT_TRUE(std::equal(signature.begin(), signature.begin() + 48, source.begin() + 100));
  expect_crc(signature.data());
  // A block is digested first (SHA-384 of its 4096 bytes).
  KESTRO_MGR::update_cmf_hash_in_signature_block(signature.data(), source.data(), true);
  EXPECT_EQ(BYTES(signature.begin(), signature.begin() + 48), kestro_builders::sha(source.data(), _4K_SIZE_, 384));
  expect_crc(signature.data());
  EXPECT_TRUE(std::equal(signature.begin() + 48, signature.begin() + 0xFFC, pattern(_4K_SIZE_).begin() + 48));

  for (bool is_block : {false, true}) {
    expect_internal_error([&] { KESTRO_MGR::update_cmf_hash_in_signature_block(nullptr, source.data(), is_block); },
                          "signature_block != NULL && source != NULL");
    expect_internal_error([&] { KESTRO_MGR::update_cmf_hash_in_signature_block(signature.data(), nullptr, is_block); },
                          "signature_block != NULL && source != NULL");
  }
}

class IoFlashInfo : public FlashBlocks {
 protected:
  void SetUp() override {
    FlashBlocks::SetUp();
    table.attribute.flash0_map = "0";
    table.attribute.chip_select = ZAV_COMMON_XML_ENUM_INACTIVE;
    settings.write_attribute_value("word0", 0x11223344);
    table.device_settings.push_back(&settings);
  }
  // An IO main descriptor whose QSPI table area starts at `offset`.
  static BYTES descriptor(DWORD offset, const char* name = "IO") {
    BYTES d = pattern(_4K_SIZE_);
    put_dword(d.data(), 0x97566593);
    std::memset(&d[12], 0, 4);
    std::memcpy(&d[12], name, std::strlen(name));
    put_word(&d[160], WORD(offset));
    return d;
  }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE table;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVICE_SETTINGS settings;
};

TEST_F(IoFlashInfo, TableCrcAndDigest) {
  // The last offset whose 208-byte area ends at the CRC.
  for (DWORD offset : {0x200u, 0xFFCu - 208}) {
    BYTES d = descriptor(offset);
    const BYTES before = d;
    BYTES signature = pattern(_4K_SIZE_);
    KESTRO_MGR::update_io_main_descriptor_flash_info(d.data(), signature.data(), &table);
    // One device: header word, map word and twelve device words.
    EXPECT_EQ(get_dword(&d[offset]), 1u);  // chip select inactive
    EXPECT_EQ(get_dword(&d[offset + 4]), 0u);
    EXPECT_EQ(get_dword(&d[offset + 8]), 0x11223344u);
    EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&d[offset + 12], 44));
    // Past the 56 bytes of the table the area keeps its bytes.
    EXPECT_TRUE(std::equal(&d[offset + 56], &d[0xFFC], &before[offset + 56]));
    EXPECT_TRUE(std::equal(&d[0], &d[offset], &before[0]));
    expect_crc(d.data());
    EXPECT_EQ(BYTES(signature.begin(), signature.begin() + 48), kestro_builders::sha(d.data(), _4K_SIZE_, 384));
    expect_crc(signature.data());
  }
}

TEST_F(IoFlashInfo, RefusalsWriteNothing) {
  BYTES bad_magic = descriptor(0x200);
  bad_magic[3] = 0x96;
  const std::string magic_text =
      "main_descriptor_data[0] == 0x93 && main_descriptor_data[1] == 0x65 && main_descriptor_data[2] == 0x56 && "
      "main_descriptor_data[3] == 0x97";
  const std::string name_text =
      "main_descriptor_data[12] == 0x49 && main_descriptor_data[13] == 0x4F && main_descriptor_data[14] == 0 && "
      "main_descriptor_data[15] == 0";
  BYTES io_tail = descriptor(0x200);
  io_tail[14] = 'X';
  struct CASE {
    BYTES descriptor;
    std::string error;
  };
  const CASE cases[] = {
      {bad_magic, magic_text},
      {descriptor(0x200, "CORE"), name_text},
      {io_tail, name_text},
      // an area that could reach the CRC, although this table's 56 bytes would fit
      {descriptor(0xFFC - 207), "QSPI table offset 0x0F2D leaves no room for 208 bytes before the CRC at 0xFFC"},
      {descriptor(0xFFFF), "QSPI table offset 0xFFFF leaves no room for 208 bytes before the CRC at 0xFFC"},
  };
  for (const CASE& c : cases) {
    BYTES d = c.descriptor;
    BYTES signature = pattern(_4K_SIZE_);
    expect_internal_error([&] { KESTRO_MGR::update_io_main_descriptor_flash_info(d.data(), signature.data(), &table); },
                          c.error);
    EXPECT_EQ(d, c.descriptor) << c.error;
    EXPECT_EQ(signature, pattern(_4K_SIZE_)) << c.error;
  }
  BYTES d = descriptor(0x200);
  BYTES signature = pattern(_4K_SIZE_);
  expect_internal_error([&] { KESTRO_MGR::update_io_main_descriptor_flash_info(d.data(), signature.data(), nullptr); },
                        "qspi_table != NULL");
  expect_internal_error([&] { KESTRO_MGR::update_io_main_descriptor_flash_info(nullptr, signature.data(), &table); },
                        "main_descriptor_data != NULL && signature_data != NULL");
  expect_internal_error([&] { KESTRO_MGR::update_io_main_descriptor_flash_info(d.data(), nullptr, &table); },
                        "main_descriptor_data != NULL && signature_data != NULL");
  // A table the writer refuses leaves both blocks as they were.
  table.device_settings.clear();
  expect_internal_error([&] { KESTRO_MGR::update_io_main_descriptor_flash_info(d.data(), signature.data(), &table); },
                        "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4");
  EXPECT_EQ(d, descriptor(0x200));
  EXPECT_EQ(signature, pattern(_4K_SIZE_));
}

// A QSPI table document read through the interface packs as the one built by
// hand; what is wrong with a document is its own refusal, and a table read
// is the caller's until it is deleted.
TEST_F(IoFlashInfo, TableDocumentsAreReadOrRefusedAsTheirOwnFault) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  const std::string good =
      "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">\n  <device_settings "
      "word0=\"0x11223344\"/>\n</qspi_table>\n";
  ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* read = KESTRO_MGR::read_qspi_table(good.data(), good.size(), "t.xml");
  ASSERT_NE(read, nullptr);
  BYTES by_hand = descriptor(0x200), from_document = descriptor(0x200);
  BYTES signature = pattern(_4K_SIZE_);
  KESTRO_MGR::update_io_main_descriptor_flash_info(by_hand.data(), signature.data(), &table);
  KESTRO_MGR::update_io_main_descriptor_flash_info(from_document.data(), signature.data(), read);
  EXPECT_EQ(from_document, by_hand);
  KESTRO_MGR::delete_qspi_table(read);
  KESTRO_MGR::delete_qspi_table(nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);

  struct CASE {
    std::string document;
    std::string refusal;
  };
  const std::vector<CASE> cases = {
      {"no document", "\"t.xml\" is no description document"},
      {"<device_settings word0=\"0x1\"/>", "\"t.xml\" must hold one <qspi_table> element"},
      {"<qspi_table/>", "Element \"QSPI_TABLE\" has 0 child element(s) \"DEVICE_SETTINGS\", expected 1 to 4"},
  };
  for (const CASE& c : cases) {
    try {
      KESTRO_MGR::delete_qspi_table(KESTRO_MGR::read_qspi_table(c.document.data(), c.document.size(), "t.xml"));
      ADD_FAILURE() << "no refusal: " << c.document;
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      EXPECT_EQ(std::string(refusal.what()), c.refusal) << c.document;
      EXPECT_EQ(refusal.source(), "t.xml");
    }
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

}  // namespace
