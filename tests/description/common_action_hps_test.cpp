// HPS download pieces and packets, boot-loader hex files, and the IF and HPS
// pieces read back by the debug dump's action decoders.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "kestro_scratch_dir.h"
#include "kestro_test_access.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"

namespace {

using BYTES = std::vector<BYTE>;

// The OCRAM window, with an exclusive end, spans 0x40000 bytes; it bounds every range and sizes
// the inflate buffer.
constexpr DWORD OCRAM_START = 0xFFE00000, OCRAM_END_PLUS_ONE = 0xFFE40000;
// This configuration key sets the range unit; with the key removed the tests expect a 16-byte
// unit, so 100 bytes become 112.
const char* const UNIT_KEY = "HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE";

// Bytes 0, 1, 2, ... of `count`.
BYTES counting(size_t count, BYTE first = 0) {
  BYTES bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(first + i);
  return bytes;
}

// A hex record line of `data` at the 16-bit `offset`.
std::string hex_record(BYTE type, DWORD offset, const BYTES& data) {
  // A record is a colon, then the byte count, the four-digit offset and the record type, then the
  // data bytes, all as upper-case hex.
  std::string line = stl_sprintf(":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
  // The checksum covers the count, both offset bytes, the type and the data. The record ends with
  // the two's complement of the low byte, so the end record ":00000001FF" sums to 1 and carries
  // 0xFF.
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  for (BYTE b : data) {
    line += stl_sprintf("%02X", b);
    sum += b;
  }
  return line + stl_sprintf("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

// The records {linear base `high` << 16, data records at their offsets, end}.
std::string hex_file(DWORD high, const std::vector<std::pair<DWORD, BYTES>>& records) {
  // Type 4 sets the upper 16 address bits from two big-endian bytes, so high 0xFFE0 with offset
  // 0x3000 lands at 0xFFE03000.
  std::string text = hex_record(4, 0, {static_cast<BYTE>(high >> 8), static_cast<BYTE>(high)});
  for (const auto& r : records) text += hex_record(0, r.first, r.second);
  return text + ":00000001FF\n";
}

// Context of the test's own hand-off and boot-loader sources.
struct SOF_SOURCES {
  BYTES handoff;
  std::vector<ZAV_KESTRO_BOOTLOADER> bootloaders;
};
BYTE* handoff_of(DWORD& size, void* context) {
  SOF_SOURCES* sources = static_cast<SOF_SOURCES*>(context);
  // An empty hand-off vector reports size 0 and a null pointer, which the download refuses as
  // missing data.
  size = static_cast<DWORD>(sources->handoff.size());
  return sources->handoff.empty() ? nullptr : sources->handoff.data();
}
std::vector<ZAV_KESTRO_BOOTLOADER>* bootloaders_of(void* context) {
  // The returned list lives inside the context, so the context must outlive the download call.
  return &static_cast<SOF_SOURCES*>(context)->bootloaders;
}

class HpsAction : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Exception mode: a refusal leaves the test's own blocks alive.
    KESTRO_SETTING_MGR::set_assertion(false);
    // Removing the key makes each test start from the default unit.
    cfg_remove_value(UNIT_KEY);
  }
  void TearDown() override {
    release();
    clear_sources();
    // The key is also removed here, so a unit set by one test cannot reach the next.
    cfg_remove_value(UNIT_KEY);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KestroTest::TearDown();
  }
  // Elements are the tracker's until released.
  void clear_sources() {
    // source() created each element, so it is released here. action.hps_data holds the same
    // pointers and is cleared so that it keeps none of the released ones.
    for (ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DATA* element : data) ZAV_COMMON_XML_ELEMENT::release(element);
    data.clear();
    action.hps_data.clear();
  }
  void release() {
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    for (BYTE*& packet : packets) KESTRO_RELEASE_ARRAY(packet);
    packets.clear();
  }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (folder / name).string();
    // Binary mode keeps the bytes as given, and the temporary stream is closed, so the file is
    // complete before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string write(const std::string& name, const BYTES& content) {
    return write(name, std::string(content.begin(), content.end()));
  }
  // One HPS_DATA child more.
  void source(const std::string& value, DWORD address = 0, DWORD size = 0) {
    data.push_back(new ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DATA);
    data.back()->value = value;
    data.back()->attribute.address = address;
    data.back()->attribute.size = size;
    // The pointer goes into both lists: data is used for releasing, and hps_data holds the
    // element's children.
    action.hps_data.push_back(data.back());
  }
  DWORD run(DWORD packet_size = 4096, KESTRO_HPS_HANDOFF_CALLBACK handoff = handoff_of,
            KESTRO_HPS_BOOTLOADER_CALLBACK bootloader = bootloaders_of, void* context = nullptr) {
    // A null context falls back to the test's own sources. The return value is the compressed size
    // that inflated() needs.
    return KESTRO_COMMON_ACTION::create_hps_download_action(&action, blocks, packets, handoff, bootloader,
                                                            context != nullptr ? context : &sof, packet_size,
                                                            OCRAM_START, OCRAM_END_PLUS_ONE);
  }
  // The downloaded bytes: the packets joined and inflated.
  BYTES inflated(DWORD compressed_size, DWORD packet_size = 4096) const {
    BYTES joined;
    // Every packet is joined at its full size, zero fill included. Only the first compressed_size
    // bytes are inflated, so the fill is never read as part of the stream.
    for (BYTE* packet : packets) joined.insert(joined.end(), packet, packet + packet_size);
    EXPECT_GE(joined.size(), compressed_size);
    // The output cannot exceed the OCRAM, so the OCRAM's size is a large enough inflate buffer;
    // length comes back as the real inflated size.
    BYTES out(OCRAM_END_PLUS_ONE - OCRAM_START);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, joined.data(), compressed_size), Z_OK);
    out.resize(length);
    return out;
  }
  // The ranges {address, size} of the piece, which must be the only block.
  std::vector<std::pair<DWORD, DWORD>> ranges() const {
    EXPECT_EQ(blocks.size(), 1u);
    std::vector<std::pair<DWORD, DWORD>> out;
    if (blocks.empty()) return out;
    const BYTE* piece = blocks[0].data;
    // In dwords, the piece is code 43, piece size, packet count, 0, range count, 0, then an
    // address and size pair for each range from byte 24. One range gives a size of 24 + 8 = 32.
    EXPECT_EQ(get_dword(piece), 43u);
    EXPECT_EQ(get_dword(piece + 4), 24 + 8 * get_dword(piece + 16));
    EXPECT_EQ(blocks[0].size, get_dword(piece + 4));
    EXPECT_EQ(get_dword(piece + 8), packets.size());
    EXPECT_EQ(get_dword(piece + 12), 0u);
    EXPECT_EQ(get_dword(piece + 20), 0u);
    for (DWORD i = 0; i < get_dword(piece + 16); ++i)
      out.emplace_back(get_dword(piece + 24 + 8 * i), get_dword(piece + 28 + 8 * i));
    return out;
  }

  ScratchDir scratch{"kestro_hps_"};
  const std::filesystem::path folder{scratch.path()};
  ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DOWNLOAD_ACTION action;
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DATA*> data;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  std::vector<BYTE*> packets;
  SOF_SOURCES sof;
};

TEST_F(HpsAction, RangesAreRoundedToTheUnitAndFilledWithZeros) {
  const BYTES bytes = counting(100);
  source(write("boot.bin", bytes), OCRAM_START);
  const DWORD compressed = run();
  // 100 bytes at the start round up to 112, and the inflated stream carries 12 zero bytes after
  // the data.
  EXPECT_EQ(ranges(), (std::vector<std::pair<DWORD, DWORD>>{{OCRAM_START, 112}}));
  BYTES expected = bytes;
  expected.resize(112, 0);
  EXPECT_EQ(inflated(compressed), expected);
  release();

  // A size attribute cuts the range: bytes 64 to 99 stay behind.
  clear_sources();
  // The size attribute of 64 is already a whole number of units, and it replaces the file's length
  // of 100.
  source(write("boot.bin", bytes), OCRAM_START, 64);
  const DWORD cut = run();
  EXPECT_EQ(ranges(), (std::vector<std::pair<DWORD, DWORD>>{{OCRAM_START, 64}}));
  EXPECT_EQ(inflated(cut), counting(64));
}

TEST_F(HpsAction, EverySourceKindInOnePiece) {
  // A ".dat" block of 1024 words, a hex file of two records, the hand-off
  // data and two boot-loader records, with the unit set to 8.
  cfg_set_value(UNIT_KEY, "8");
  std::string dat;
  // Each .dat line is an eight-digit hex word followed by a comment, so 1024 words give a
  // 4096-byte range.
  for (DWORD i = 0; i < 1024; ++i) dat += stl_sprintf("%08X // word %u\n", 0xA0000000u + i, i);
  source(write("table.dat", dat), OCRAM_START + 0x1000);
  // The hex source has no address attribute. Each data record becomes its own range at the address
  // the file gives: 16 bytes at 0x3000, and 3 bytes at 0x3010 rounded up to 8.
  source(write("loader.hex", hex_file(0xFFE0, {{0x3000, counting(16, 0x30)}, {0x3010, counting(3, 0x40)}})));
  sof.handoff = counting(20, 0x50);
  // The 20 hand-off bytes round up to 24.
  source("SOF:HPS_HANDOFF", OCRAM_START + 0x4000);
  BYTES boot0 = counting(9, 0x60), boot1 = counting(8, 0x70);
  // The boot-loader records of 9 and 8 bytes round to 16 and 8. They keep the callback's order
  // even though the second one lies at a lower address.
  sof.bootloaders = {{OCRAM_START + 0x5000, 9, boot0.data()}, {OCRAM_START, 8, boot1.data()}};
  source("SOF:HPS_BOOTLOADER");
  const DWORD compressed = run();

  // The ranges appear in source order, not sorted by address.
  const std::vector<std::pair<DWORD, DWORD>> expected_ranges = {
      {OCRAM_START + 0x1000, 4096}, {OCRAM_START + 0x3000, 16}, {OCRAM_START + 0x3010, 8},
      {OCRAM_START + 0x4000, 24},   {OCRAM_START + 0x5000, 16}, {OCRAM_START, 8}};
  EXPECT_EQ(ranges(), expected_ranges);
  BYTES expected;
  for (DWORD i = 0; i < 1024; ++i) {
    BYTE word[4];
    // The words are expected in put_dword's byte order, which is the order get_dword reads back.
    put_dword(word, 0xA0000000u + i);
    expected.insert(expected.end(), word, word + 4);
  }
  auto append = [&](const BYTES& bytes, size_t size) {
    BYTES range = bytes;
    range.resize(size, 0);
    expected.insert(expected.end(), range.begin(), range.end());
  };
  append(counting(16, 0x30), 16);
  append(counting(3, 0x40), 8);
  append(sof.handoff, 24);
  append(boot0, 16);
  append(boot1, 8);
  // The inflated stream is each range's bytes plus its zero fill, in the same order as the ranges.
  EXPECT_EQ(inflated(compressed), expected);
}

TEST_F(HpsAction, PacketsHoldTheCompressedBytesInOrder) {
  // The 3000 counting bytes compress to fit in one 4096-byte packet.
  source(write("boot.bin", counting(3000)), OCRAM_START);
  const DWORD compressed = run();
  ASSERT_EQ(packets.size(), 1u);
  const BYTES stream(packets[0], packets[0] + compressed);
  release();

  // Exactly one packet's worth is one packet.
  EXPECT_EQ(run(compressed), compressed);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(BYTES(packets[0], packets[0] + compressed), stream);
  release();

  // One byte less: the second packet holds the last byte and zero fill.
  run(compressed - 1);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(BYTES(packets[0], packets[0] + compressed - 1), BYTES(stream.begin(), stream.end() - 1));
  EXPECT_EQ(packets[1][0], stream.back());
  // The second packet is compressed - 1 bytes long, and bytes 1 through compressed - 2 are fill.
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(packets[1] + 1, compressed - 2));
  // The piece's packet count, dword 2, follows the split.
  EXPECT_EQ(get_dword(blocks[0].data + 8), 2u);
  BYTES expected = counting(3000);
  // The 3000 bytes round up to 3008 under the default 16-byte unit.
  expected.resize(3008, 0);
  EXPECT_EQ(inflated(compressed, compressed - 1), expected);
}

TEST_F(HpsAction, RangeChecks) {
  // For the case at 0xFFE3FFF0, 100 bytes round to 0x70, so the reported end is 0xFFE3FFF0 + 0x70
  // - 1 = 0xFFE4005F. An overlap is reported against the first earlier range it hits, so 0x20 is
  // named before 0x100.
  const struct {
    DWORD address, data_size, range_size;
    std::vector<std::pair<DWORD, DWORD>> earlier;
    const char* error;
  } cases[] = {
      {OCRAM_END_PLUS_ONE, 16, 0, {}, "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFE40000"},
      {OCRAM_START - 16, 16, 0, {}, "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFDFFFF0"},
      {OCRAM_START + 8, 16, 0, {}, "(addr % UNIT_SIZE) == 0"},
      {OCRAM_START, 0, 0, {}, "data_size > 0"},
      {OCRAM_START, 16, 0x40010, {}, "(OCRAM_START_ADDR + size) <= OCRAM_END_ADDR_PLUS_ONE"},
      // Starts inside, ends past the OCRAM.
      {OCRAM_END_PLUS_ONE - 0x10,
       100,
       0,
       {},
       "Address (0xFFE3FFF0 - 0xFFE4005F) ends beyond the valid address range 0xFFE00000 - 0xFFE40000"},
      // Wholly inside, wholly around and across the end of an earlier range.
      {OCRAM_START + 0x110,
       16,
       0,
       {{OCRAM_START + 0x100, 0x100}},
       "Address (0xFFE00110 - 0xFFE0011F) overlap with (0xFFE00100 - 0xFFE001FF)"},
      {OCRAM_START,
       0x1000,
       0,
       {{OCRAM_START + 0x20, 0x10}, {OCRAM_START + 0x100, 0x100}},
       "Address (0xFFE00000 - 0xFFE00FFF) overlap with (0xFFE00020 - 0xFFE0002F)"},
      {OCRAM_START + 0x1F0,
       0x20,
       0,
       {{OCRAM_START + 0x100, 0x100}},
       "Address (0xFFE001F0 - 0xFFE0020F) overlap with (0xFFE00100 - 0xFFE001FF)"},
  };
  for (const auto& c : cases) {
    std::vector<DWORD> addrs, sizes;
    for (const auto& r : c.earlier) {
      addrs.push_back(r.first);
      sizes.push_back(r.second);
    }
    expect_internal_error(
        [&] {
          // The arguments are the earlier addresses and sizes, the new address, its data size, an
          // explicit range size (0 for none), the OCRAM bounds and the unit.
          KESTRO_COMMON_ACTION_TEST_ACCESS::range(addrs, sizes, c.address, c.data_size, c.range_size, OCRAM_START,
                                                  OCRAM_END_PLUS_ONE, 16);
        },
        c.error);
    // A refused range adds nothing, so the earlier lists keep their length.
    EXPECT_EQ(addrs.size(), c.earlier.size());
  }
  // Touching ranges and the last unit of the OCRAM are fine.
  std::vector<DWORD> addrs = {OCRAM_START + 0x100}, sizes = {0x100};
  // A 1-byte range at 0x200 rounds to 16 and starts right after the earlier range ends at 0x1FF,
  // so ranges that touch are accepted.
  KESTRO_COMMON_ACTION_TEST_ACCESS::range(addrs, sizes, OCRAM_START + 0x200, 1, 0, OCRAM_START, OCRAM_END_PLUS_ONE, 16);
  // The last 16 bytes before the exclusive end are still inside the window.
  KESTRO_COMMON_ACTION_TEST_ACCESS::range(addrs, sizes, OCRAM_END_PLUS_ONE - 16, 16, 0, OCRAM_START, OCRAM_END_PLUS_ONE,
                                          16);
  // Accepted ranges are appended with their rounded sizes, so 1 becomes 16.
  EXPECT_EQ(sizes, (std::vector<DWORD>{0x100, 16, 16}));
  expect_internal_error(
      [&] {
        // A unit of 0 is refused even for an otherwise valid range.
        KESTRO_COMMON_ACTION_TEST_ACCESS::range(addrs, sizes, OCRAM_START, 1, 0, OCRAM_START, OCRAM_END_PLUS_ONE, 0);
      },
      "UNIT_SIZE > 0");
}

TEST_F(HpsAction, RefusedDownloadsLeaveNoPiece) {
  const std::string bin = write("boot.bin", counting(100));
  const std::string empty = write("empty.bin", "");
  const std::string bad_hex = write("bad.hex", ":0400000001020304F3\n");
  const std::string hex = write("ok.hex", hex_file(0xFFE0, {{0, counting(16)}}));
  // A .dat file holding a single word is refused with the same check as the empty file.
  const std::string short_dat = write("short.dat", "00000000\n");
  const std::string missing = (folder / "missing.bin").string();
  const struct {
    const char* what;
    std::string value;
    DWORD address, size;
    const char* unit;
    std::string error;
  } cases[] = {
      {"unit 12", bin, OCRAM_START, 0, "12", "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0"},
      {"unit 0", bin, OCRAM_START, 0, "0", "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0"},
      {"unit -8", bin, OCRAM_START, 0, "-8", "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0"},
      {"misaligned", bin, OCRAM_START + 8, 0, nullptr, "(addr % UNIT_SIZE) == 0"},
      {"at the end", bin, OCRAM_END_PLUS_ONE, 0, nullptr,
       "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFE40000"},
      {"missing file", missing, OCRAM_START, 0, nullptr, "File " + missing + " does not exist"},
      {"empty file", empty, OCRAM_START, 0, nullptr, "current_data != NULL && current_size > 0"},
      {"short dat", short_dat, OCRAM_START, 0, nullptr, "current_data != NULL && current_size > 0"},
      {"bad hex", bad_hex, 0, 0, nullptr, "Fail to read hex file " + bad_hex},
      {"hex with a size", hex, 0, 16, nullptr, "hps->attribute.size == 0"},
      {"no value", "", 0, 0, nullptr, "hps != NULL && hps->value.size()"},
      {"other SOF data", "SOF:HPS_FIRMWARE", OCRAM_START, 0, nullptr,
       "sof_info.front() == \"SOF\" && (sof_info.back() == \"HPS_HANDOFF\" || sof_info.back() == "
       "\"HPS_BOOTLOADER\")"},
      {"SOF alone", "SOF", OCRAM_START, 0, nullptr, "sof_info.size() == 2"},
      {"no hand-off data", "SOF:HPS_HANDOFF", OCRAM_START, 0, nullptr, "current_data != NULL && current_size > 0"},
  };
  // Each case starts from fresh sources and an optional unit, and every refusal must leave no
  // block and no packet behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_sources();
    if (c.unit != nullptr) cfg_set_value(UNIT_KEY, c.unit);
    source(c.value, c.address, c.size);
    expect_internal_error([&] { run(); }, c.error);
    // The unit is removed so the next case starts from the default.
    cfg_remove_value(UNIT_KEY);
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(packets.empty());
  }

  // Callbacks and context belong to the caller.
  clear_sources();
  source("SOF:HPS_HANDOFF", OCRAM_START);
  // Here run() passes a null hand-off callback.
  expect_internal_error([&] { run(4096, nullptr); }, "get_handoff_binary_from_sof != NULL");
  expect_internal_error(
      [&] {
        // The null context is passed directly, which skips run()'s fallback to the test's sources.
        KESTRO_COMMON_ACTION::create_hps_download_action(&action, blocks, packets, handoff_of, bootloaders_of, nullptr,
                                                         4096, OCRAM_START, OCRAM_END_PLUS_ONE);
      },
      "ptr != NULL");
  clear_sources();
  source("SOF:HPS_BOOTLOADER");
  // Without a boot-loader callback, the SOF:HPS_BOOTLOADER source is refused.
  expect_internal_error([&] { run(4096, handoff_of, nullptr); }, "No callback function to get bootloader from SOF");
  BYTE empty_record[1] = {0};
  // A record of size 0 is refused even though its data pointer is not null.
  sof.bootloaders = {{OCRAM_START, 0, empty_record}};
  expect_internal_error([&] { run(); }, "bootloader->data != NULL && bootloader->size > 0");
  // Two sources of one range overlap.
  sof.bootloaders = {{OCRAM_START, 1, empty_record}, {OCRAM_START, 1, empty_record}};
  // Both 1-byte records at OCRAM_START round up to 16 bytes, so the second overlaps the first.
  expect_internal_error([&] { run(); }, "Address (0xFFE00000 - 0xFFE0000F) overlap with (0xFFE00000 - 0xFFE0000F)");
  EXPECT_TRUE(blocks.empty());

  // The element, its children and an empty packet list are required.
  expect_internal_error(
      [&] {
        // This call passes a null element.
        KESTRO_COMMON_ACTION::create_hps_download_action(nullptr, blocks, packets, handoff_of, bootloaders_of, &sof,
                                                         4096, OCRAM_START, OCRAM_END_PLUS_ONE);
      },
      "action != NULL && action->hps_data.size() && hps_data.size() == 0");
  expect_internal_error(
      [&] {
        // The bounds are swapped here, with the start above the end.
        KESTRO_COMMON_ACTION::create_hps_download_action(&action, blocks, packets, handoff_of, bootloaders_of, &sof,
                                                         4096, OCRAM_END_PLUS_ONE, OCRAM_START);
      },
      "OCRAM_START_ADDR < OCRAM_END_ADDR_PLUS_ONE");
}

// Boot-loader records keep their sizes; each is checked with unit 8.
TEST_F(HpsAction, BootloaderHexFiles) {
  std::vector<ZAV_KESTRO_BOOTLOADER> list;
  // A .txt name is refused with an error, while the .ihex name below is accepted.
  expect_internal_error(
      [&] { KESTRO_COMMON_ACTION::get_bootloader(write("boot.txt", "x"), list, OCRAM_START, OCRAM_END_PLUS_ONE); },
      "Bootloader hex must have hex extension");
  const std::string missing = (folder / "missing.hex").string();
  // An unreadable file does not raise an error; the message comes back as the returned text.
  EXPECT_EQ(KESTRO_COMMON_ACTION::get_bootloader(missing, list, OCRAM_START, OCRAM_END_PLUS_ONE),
            "Fail to read hex file " + missing);
  // The first 30 characters keep the whole base record and cut the data record short.
  const std::string corrupt = write("corrupt.hex", hex_file(0xFFE0, {{0, counting(16)}}).substr(0, 30));
  EXPECT_EQ(KESTRO_COMMON_ACTION::get_bootloader(corrupt, list, OCRAM_START, OCRAM_END_PLUS_ONE),
            "Fail to read hex file " + corrupt);
  EXPECT_TRUE(list.empty());

  const std::string good = write("boot.ihex", hex_file(0xFFE0, {{0x0000, counting(16)}, {0x0018, counting(5, 0x80)}}));
  // An empty returned text means success. Records keep their exact sizes, so 5 stays 5.
  EXPECT_EQ(KESTRO_COMMON_ACTION::get_bootloader(good, list, OCRAM_START, OCRAM_END_PLUS_ONE), "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].address, OCRAM_START);
  EXPECT_EQ(list[0].size, 16u);
  EXPECT_EQ(BYTES(list[0].data, list[0].data + 16), counting(16));
  EXPECT_EQ(list[1].address, OCRAM_START + 0x18);
  EXPECT_EQ(list[1].size, 5u);
  EXPECT_EQ(BYTES(list[1].data, list[1].data + 5), counting(5, 0x80));
  // The list must be empty on entry.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::get_bootloader(good, list, OCRAM_START, OCRAM_END_PLUS_ONE); },
                        "bootloader.size() == 0");
  // The records' data belongs to the caller, who frees it with delete[].
  for (ZAV_KESTRO_BOOTLOADER& record : list) delete[] record.data;
  list.clear();

  // A refused record leaves the list empty, also after accepted ones.
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {hex_file(0xFFE0, {{0x0000, counting(16)}, {0x0004, counting(4)}}), "(addr % UNIT_SIZE) == 0"},
      {hex_file(0xFFE0, {{0x0000, counting(16)}, {0x0008, counting(4)}}),
       "Address (0xFFE00008 - 0xFFE0000F) overlap with (0xFFE00000 - 0xFFE0000F)"},
      {hex_file(0xFFE4, {{0x0000, counting(4)}}),
       "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFE40000"},
  };
  // The cases are a record at offset 4, which is not a multiple of 8; bytes 8 to 15 again, which
  // overlap the first record; and base 0xFFE4 at the window's end. Each time the list stays empty,
  // even after the first record was accepted.
  for (const auto& r : refused) {
    const std::string file = write("refused.hex", r.text);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::get_bootloader(file, list, OCRAM_START, OCRAM_END_PLUS_ONE); },
                          r.error);
    EXPECT_TRUE(list.empty());
  }
}

// The pieces written here, packed into 4096-byte action blocks, decode
// without a refusal.
TEST_F(HpsAction, PiecesDecodeInTheDebugDump) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION if_action;
  if_action.attribute.condition = "HPS_PRESENT & ~(DDR | 5)";
  KESTRO_COMMON_ACTION::create_if_action(&if_action, blocks);
  source(write("boot.bin", counting(100)), OCRAM_START);
  source(write("more.bin", counting(40)), OCRAM_START + 0x200);
  run();
  // update_if_action is called after the download piece is added, and the dump then shows the
  // first IF skipping 1 action.
  KESTRO_COMMON_ACTION::update_if_action(blocks);
  if_action.attribute.condition = "HPS_PRESENT";
  KESTRO_COMMON_ACTION::create_if_action(&if_action, blocks);
  // All pieces are repacked into 4096-byte blocks, and they fit in one.
  KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, _4K_SIZE_, false);
  ASSERT_EQ(blocks.size(), 1u);
  std::string* comments = nullptr;
  EXPECT_EQ(error_text([&] {
              // The comments array is indexed by byte offset. The IF piece is at 0 and the
              // download piece at 24, and that piece's 40 bytes for two ranges (24 + 8 * 2) end at
              // 64, where the second IF begins.
              comments = KESTRO_COMMON::get_action_debug_bitstream(blocks[0].data, 12, nullptr, nullptr, false);
            }),
            "<no error>");
  ASSERT_NE(comments, nullptr);
  EXPECT_EQ(comments[0], "IF_ACTION");
  EXPECT_EQ(comments[8], "--> Skip 1 Actions and 0 Data");
  EXPECT_EQ(comments[24], "HPS_DOWNLOAD_ACTION");
  EXPECT_EQ(comments[32], "--> Compressed block number");
  EXPECT_EQ(comments[48], "--> Addr 0");
  EXPECT_EQ(comments[60], "--> Length 1");
  EXPECT_EQ(comments[64], "IF_ACTION");
  // The comments array is released with the same release macro as the blocks.
  KESTRO_RELEASE_ARRAY(comments);
}

}  // namespace
