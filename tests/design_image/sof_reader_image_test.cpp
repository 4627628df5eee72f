// The reader over the builder's images: construction checks, the default
// image's values, header-extension faults, PR and PMSF checks, HPS hand-off
// and boot loaders, deep copies, frame ranges and byte-wise operations.
#include <numeric>

#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "zav_prsec.h"

namespace {

class SofReaderImage : public SofImageTest {
 protected:
  // The tests go on with their readers after the errors they provoke.
  void SetUp() override {
    // The base set-up runs first; switching on test assertions afterwards lets the constructors
    // and calls below fail on their internal checks and hand back the check's text, which
    // error_text compares, instead of stopping the run.
    SofImageTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
  }
  // The builder's default image of `device`, changed by `edit`, as a file.
  template <class EDIT>
  std::string image_file(const std::string& device, const std::string& kind, const std::string& name, EDIT edit) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
    edit(image);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  // The overload with no edit writes the builder's image exactly as built.
  std::string image_file(const std::string& device, const std::string& kind, const std::string& name) {
    return image_file(device, kind, name, [](SOFGEN_IMAGE&) {});
  }
};

// A PMSF image of TK5-SYN-A1 holding data only in the listed core sectors,
// with PR options.
void reduce_to(SOFGEN_IMAGE& image, const std::vector<std::pair<DWORD, DWORD>>& keep) {
  // A sector keeps its data only if it is a core sector whose x and y match a listed pair; every
  // other sector, core or not, is marked as holding none. For example, keep {{0, 0}} leaves only
  // core x0 y0.
  for (SOFGEN_SECTOR& sector : image.sectors) {
    bool kept = false;
    for (const auto& xy : keep)
      kept = kept || (sector.cnt_name == "core" && sector.x == xy.first && sector.y == xy.second);
    if (!kept) sector.has_data = false;
  }
  // The builder's default PR options are attached to the image, so later edits can reach them
  // through image.pr_options.
  PB::OPTIONS pr;
  EXPECT_EQ(sofgen_default_pr_options(pr), "");
  image.pr_options = pr;
}

TEST_F(SofReaderImage, ConstructionChecks) {
  // Memory tracking must be on before the readers are built for get_mem_record_count below to
  // count their allocations.
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string missing = folder + "/none.sof";
  // Asking for both swizzle and unswizzle is refused before the path is looked at. The missing
  // file only shows up as the error when both flags are false.
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(missing, "", "", true, true, 1, nullptr); }),
            "(swizzle_data & unswizzle_data) == false");
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(missing, "", "", false, false, 1, nullptr); }),
            "FIO_FILE_SYSTEM::exists(m_sof_input.c_str())");
  const std::string bin = write_file("x.bin", {1, 2, 3});
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(bin, "", "", false, false, 1, nullptr); }),
            "Unsupported file extension \".bin\" in SOF Reader");
  // A refused image leaves nothing behind.
  const std::string corrupt = image_file("TK5-SYN-A1", ".sof", "c.sof",
                                         [](SOFGEN_IMAGE& image) { image.faults.header_sector_count_delta = 1; });
  // Strict level 1 turns the header fault into a thrown error.
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(corrupt, "", "", false, false, 1, nullptr); }),
            "File " + corrupt + " is corrupted - Invalid header extension POF_IO_FACTORY::read_sof");
  // After the refused image, no tracked allocation is left.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  // Lenient: the error stays in the device information.
  KESTRO_SOF_READER lenient(corrupt, "", "", false, false, 2, nullptr);
  EXPECT_EQ(lenient.get_device_info()->error_info.reason, "corrupted");
  EXPECT_TRUE(lenient.get_data_list()->empty());
}

TEST_F(SofReaderImage, DefaultTk5Image) {
  // Upper-case extension: both the reader and the container reader take it.
  const std::string path = image_file("TK5-SYN-A1", ".sof", "T.SOF");
  KESTRO_SOF_READER reader(path, "", "", false, false, 1, nullptr);
  const KESTRO_SOF_DEVICE_INFO& info = *reader.get_device_info();
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(info.basic_info.device_pcf, "tk5");
  EXPECT_EQ(reader.get_data_list()->size(), 58u);
  // The values checked below are those the builder writes into its default image.
  EXPECT_EQ(info.value_info.dword_values.at("crc"), 0xAA435EE0u);
  EXPECT_EQ(info.value_info.dword_values.at("jtag_user_code"), 0x12345678u);
  std::vector<uint8_t> hash(32);
  // iota fills the 32-byte design hash with 0, 1, …, 31.
  std::iota(hash.begin(), hash.end(), 0);
  EXPECT_EQ(info.value_info.byte_values.at("design_hash"), hash);
  EXPECT_TRUE(info.value_info.bool_values.at("is_as_opn"));
  EXPECT_EQ(info.value_info.dword_values.at("prog_mode"), 7u);
  EXPECT_EQ(info.value_info.dword_values.at("rsu_max_retry"), 1u);
  EXPECT_FALSE(info.value_info.bool_values.at("cvp_capable"));
  EXPECT_FALSE(info.value_info.bool_values.at("hps_present"));
  EXPECT_EQ(reader.get_palmo_die_info(0, 2), "q4372a");
  EXPECT_NE(reader.get_option_data(), nullptr);
  EXPECT_EQ(reader.get_pr_option_data(), nullptr);
  EXPECT_TRUE(reader.get_bootloaders()->empty());

  // The active frame ranges are only filled once find_data_frame_ranges has run.
  reader.find_data_frame_ranges();
  const KESTRO_SOF_DATA* cram = reader.get_data("cnt_core_data_cram_x0_y0", "cram");
  ASSERT_NE(cram, nullptr);
  EXPECT_EQ(cram->active_frames, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}}));
  const KESTRO_SOF_DATA* eram = reader.get_data("cnt_core_data_eram_x0_y0", "eram");
  ASSERT_NE(eram, nullptr);
  // 80 columns by 512 rows is 40960 bits, which is the 5120 bytes checked as the size.
  EXPECT_EQ(eram->col, 80u);
  EXPECT_EQ(eram->row, 512u);
  EXPECT_EQ(eram->size, 5120u);
  EXPECT_TRUE(eram->active_frames.empty());

  // Without its header extension the image still opens.
  const std::string plain = image_file("TK5-SYN-A1", ".sof", "plain.sof",
                                       [](SOFGEN_IMAGE& image) { image.faults.omit_header_extension = true; });
  KESTRO_SOF_READER without(plain, "", "", false, false, 1, nullptr);
  EXPECT_EQ(without.get_device_info()->error_info.msg, "");
  EXPECT_EQ(without.get_data_list()->size(), 58u);
}

// A stand-in answer of the legality check for the branch the stand-in never
// takes: a failure without messages.
class SILENT_PRSEC : public PRSEC_IFACTORY {
 public:
  // check fails but reports zero errors, so the reader has no message to collect.
  bool check(POF_SECTORS*, const std::string&) override { return false; }
  DWORD get_error_count() const override { return 0; }
  std::string get_next_error() override { return ""; }
};

TEST_F(SofReaderImage, PrChecks) {
  const std::string smsf_c1 = image_file("TK64-SYN-C1", ".sof", "c1.sof");
  const std::string smsf_a1 = image_file("TK5-SYN-A1", ".sof", "a1.sof");
  // The PMSF keeps core x3 y0 and x3 y1 and is checked against an SMSF of another device.
  const std::string wrong = image_file("TK5-SYN-A1", ".pmsf", "wrong.pmsf", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{3, 0}, {3, 1}});
  });
  // Level 2 records the three numbered messages below instead of throwing.
  KESTRO_SOF_READER failed(wrong, "", smsf_c1, false, false, 2, nullptr);
  const KESTRO_SOF_ERROR_INFO& error = failed.get_device_info()->error_info;
  EXPECT_EQ(error.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR);
  EXPECT_EQ(error.reason, "invalid");
  EXPECT_EQ(error.msg,
            "1. PMSF device TK5-SYN-A1 does not match SMSF device TK64-SYN-C1 2. PMSF sector core x3 y0 is not in "
            "the SMSF 3. PMSF sector core x3 y1 is not in the SMSF");
  // Data records are read even after a recorded PR error; no hand-off bytes.
  EXPECT_FALSE(failed.get_data_list()->empty());

  // Only core x0 y0 is kept, checked against an SMSF of the same device, and no error is recorded.
  const std::string good = image_file("TK5-SYN-A1", ".pmsf", "good.pmsf", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{0, 0}});
  });
  KESTRO_SOF_READER passed(good, "", smsf_a1, false, false, 1, nullptr);
  EXPECT_EQ(passed.get_device_info()->error_info.msg, "");

  // PR security without an SMSF.
  const std::string secure = image_file("TK5-SYN-A1", ".pmsf", "secure.pmsf", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{0, 0}});
    image.pr_options->mutable_device()->set_pr_security(true);
  });
  KESTRO_SOF_READER incomplete(secure, "", "", false, false, 2, nullptr);
  EXPECT_EQ(incomplete.get_device_info()->error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR);
  EXPECT_EQ(incomplete.get_device_info()->error_info.reason, "incomplete");
  EXPECT_EQ(incomplete.get_device_info()->error_info.msg,
            "PR bitstream verification is enabled in PMSF but required SMSF file is missing");
  // A ".sof" with the same PR options runs no SMSF check.
  const std::string sof_secure = image_file("TK5-SYN-A1", ".sof", "secure.sof", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{0, 0}});
    image.pr_options->mutable_device()->set_pr_security(true);
  });
  KESTRO_SOF_READER sof_reader(sof_secure, "", "", false, false, 1, nullptr);
  EXPECT_EQ(sof_reader.get_device_info()->error_info.msg, "");

  // A failed check without messages.
  SILENT_PRSEC silent;
  prsec_override_factory(&silent);
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(good, "", smsf_a1, false, false, 2, nullptr); }),
            "PMSF legality check failed without any error information");
  prsec_override_factory(nullptr);

  // PRPOF ids: two without a hash record the first; a short hash is refused.
  const std::string ids = image_file("TK5-SYN-A1", ".sof", "ids.sof", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{0, 0}});
    // The builder's PRPOF ids are cleared first, so the image holds exactly the two ids added
    // here, each with a rid and no hash.
    image.pr_options->clear_prpof_id();
    image.pr_options->add_prpof_id()->set_rid(1);
    image.pr_options->add_prpof_id()->set_rid(2);
  });
  KESTRO_SOF_READER missing(ids, "", "", false, false, 2, nullptr);
  EXPECT_EQ(missing.get_device_info()->error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(missing.get_device_info()->error_info.msg,
            "PRPOF ID Option exist but information is missing at ID index #0");
  const std::string short_hash = image_file("TK5-SYN-A1", ".sof", "short.sof", [](SOFGEN_IMAGE& image) {
    reduce_to(image, {{0, 0}});
    image.pr_options->clear_prpof_id();
    PB::OPTIONS::PRPOF_ID* id = image.pr_options->add_prpof_id();
    id->set_rid(1);
    // A hash of 31 bytes fails the assertion that requires 32.
    id->set_hash(std::string(31, 'h'));
  });
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(short_hash, "", "", false, false, 2, nullptr); }),
            "m_pr_option_data->prpof_id(prpof_id_count).hash().size() == 32");
}

TEST_F(SofReaderImage, HpsAndBootLoaders) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::vector<BYTE> handoff = {0xA0, 0xA1, 0xA2};
  const std::string no_loader = image_file("TK5-SYN-A1", ".sof", "hps.sof",
                                           [&](SOFGEN_IMAGE& image) { EXPECT_EQ(sofgen_set_hps(image, handoff), ""); });
  {
    // At level 2, HPS hand-off without boot loaders is recorded as an incomplete error rather than
    // thrown.
    KESTRO_SOF_READER reader(no_loader, "", "", false, false, 2, nullptr);
    const KESTRO_SOF_ERROR_INFO& error = reader.get_device_info()->error_info;
    EXPECT_EQ(error.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER);
    EXPECT_EQ(error.reason, "incomplete");
    EXPECT_EQ(error.msg, "HPS is present but bootloader information is missing");
  }
  const std::string with_loader = image_file("TK5-SYN-A1", ".sof", "loader.sof", [&](SOFGEN_IMAGE& image) {
    EXPECT_EQ(sofgen_set_hps(image, handoff), "");
    // The two loaders are written at 0x100 with four bytes and at 0x200 with one byte.
    image.bootloaders = {{0x100, {1, 2, 3, 4}}, {0x200, {5}}};
  });
  {
    KESTRO_SOF_READER reader(with_loader, "", "", false, false, 1, nullptr);
    ASSERT_EQ(reader.get_bootloaders()->size(), 2u);
    EXPECT_EQ(reader.get_bootloaders()->at(0).address, 0x100u);
    EXPECT_EQ(std::vector<BYTE>(reader.get_bootloaders()->at(1).data, reader.get_bootloaders()->at(1).data + 1),
              std::vector<BYTE>{5});
    uint32_t size = 0;
    // This call fills the raw hand-off bytes.
    const uint8_t* raw = reader.get_hps_handoff_raw_data(size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::vector<BYTE>(raw, raw + size), handoff);
    // The raw bytes are derived once.
    EXPECT_EQ(error_text([&] { reader.read_hps_handoff_raw_data(); }),
              "m_hps_handoff_raw_data_size == 0 && m_hps_handoff_raw_data == NULL");

    // A deep copy: own records, same raw bytes, no boot loaders.
    KESTRO_SOF_READER copy(reader);
    EXPECT_TRUE(copy.get_bootloaders()->empty());
    uint32_t copy_size = 0;
    const uint8_t* copy_raw = copy.get_hps_handoff_raw_data(copy_size);
    ASSERT_NE(copy_raw, nullptr);
    // The copy holds its own buffer with equal bytes, not the original's pointer.
    EXPECT_NE(copy_raw, raw);
    EXPECT_EQ(std::vector<BYTE>(copy_raw, copy_raw + copy_size), handoff);
    ASSERT_EQ(copy.get_data_list()->size(), reader.get_data_list()->size());
    // The first record pointers differ, so the copy owns separate records.
    EXPECT_NE(copy.get_data_list()->front(), reader.get_data_list()->front());
    EXPECT_EQ(copy.get_option_data()->DebugString(), reader.get_option_data()->DebugString());
    EXPECT_EQ(copy.get_device_info()->metadata_info.device_name, "TK5-SYN-A1");
  }
  // Once both readers have left the block, no tracked allocation is left.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // Two boot-loader records; one the serialiser refuses.
  std::vector<BYTE> record;
  {
    // The serialiser builds a one-entry boot-loader list, address 0 and the single byte 7. The
    // image then holds it next to its own loader at 0x100, and the reader refuses that second
    // record.
    std::vector<ZAV_KESTRO_BOOTLOADER> list;
    BYTE byte = 7;
    list.push_back({0, 1, &byte});
    HOLV_DATA_SERVER::write_kestro_bootloader(list, record);
  }
  const std::string two = image_file("TK5-SYN-A1", ".sof", "two.sof", [&](SOFGEN_IMAGE& image) {
    EXPECT_EQ(sofgen_set_hps(image, handoff), "");
    image.bootloaders = {{0x100, {1}}};
    image.extra_records.push_back({62, record});
  });
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(two, "", "", false, false, 2, nullptr); }), "!detected");
  const std::string damaged = image_file("TK5-SYN-A1", ".sof", "damaged.sof", [&](SOFGEN_IMAGE& image) {
    EXPECT_EQ(sofgen_set_hps(image, handoff), "");
    // Three loose bytes under the same record number are not a serialised list, so reading them
    // fails with the damaged message.
    image.extra_records.push_back({62, {1, 2, 3}});
  });
  EXPECT_EQ(error_text([&] { KESTRO_SOF_READER reader(damaged, "", "", false, false, 2, nullptr); }),
            "Boot loader record of " + damaged + " is damaged");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Each flag in non_zero gives one row of col / 8 bytes, all 0x10 or all zero. For col 16 and
// {false, true, true, false, true} this gives ten bytes, and rows 1, 2 and 4 are non-zero.
std::vector<uint8_t> rows(uint32_t col, const std::vector<bool>& non_zero) {
  std::vector<uint8_t> bytes;
  for (bool set : non_zero) bytes.insert(bytes.end(), col / 8, set ? 0x10 : 0);
  return bytes;
}

TEST_F(SofReaderImage, FrameRanges) {
  KESTRO_SOF_READER reader;
  // The non-zero rows 1, 2 and 4 merge into the ranges {1, 2} and {4, 4} checked below.
  const std::vector<uint8_t> cram = rows(16, {false, true, true, false, true});
  reader.add_data("core", "cram", "c", "f1", 0, 0, 16, 5, static_cast<uint32_t>(cram.size()), cram.data());
  const std::vector<uint8_t> mask = rows(16, {true, false, false});
  // A region mask with only row 0 set gives the single range {0, 0}.
  reader.add_data("core", "region_mask_cram", "m", "f1", 0, 0, 16, 3, 6, mask.data());
  const std::vector<uint8_t> zero(6, 0);
  reader.add_data("core", "cram", "z", "f1", 0, 0, 16, 3, 6, zero.data());
  // The klmm record has 12 columns, which is not a multiple of 8. It still gets no range and no
  // error, unlike the cram record in bad below.
  reader.add_data("core", "klmm", "k", "f1", 0, 0, 12, 1, 6, zero.data());
  // ERAM of 1024 rows and 80 columns, every byte set.
  const std::vector<uint8_t> eram(1024 * 80 / 8, 0xFF);
  reader.add_data("core", "eram", "e", "f1", 0, 0, 80, 1024, static_cast<uint32_t>(eram.size()), eram.data());
  // The family is set before the scan because the ERAM ranges depend on it, as the tuskar case
  // shows.
  reader.get_device_info()->basic_info.family_pcf = "wiralunde";
  reader.find_data_frame_ranges();
  using RANGES = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(reader.get_data("c", "")->active_frames, (RANGES{{1, 2}, {4, 4}}));
  EXPECT_EQ(reader.get_data("m", "")->active_frames, (RANGES{{0, 0}}));
  EXPECT_TRUE(reader.get_data("z", "")->active_frames.empty());
  EXPECT_TRUE(reader.get_data("k", "")->active_frames.empty());
  // By the rule checked for bad_eram, 1024 rows over 512 and 80 columns over 40 give two by two
  // blocks. All four show as the range 0 to 3.
  EXPECT_EQ(reader.get_data("e", "")->active_frames, (RANGES{{0, 3}}));

  // Another family skips the first block; kept ranges are not recomputed.
  KESTRO_SOF_READER other;
  other.add_data("core", "eram", "e", "f1", 0, 0, 80, 1024, static_cast<uint32_t>(eram.size()), eram.data());
  other.get_device_info()->basic_info.family_pcf = "tuskar";
  other.find_data_frame_ranges();
  EXPECT_EQ(other.get_data("e", "")->active_frames, (RANGES{{0, 1}}));

  KESTRO_SOF_READER bad;
  bad.add_data("core", "cram", "c", "f1", 0, 0, 12, 1, 6, zero.data());
  // A cram record with 12 columns fails the whole-byte column check.
  EXPECT_EQ(error_text([&] { bad.find_data_frame_ranges(); }), "data->col > 0 && (data->col % 8) == 0");
  KESTRO_SOF_READER bad_eram;
  // 500 rows are not a multiple of 512, so the ERAM rule refuses the record before its bytes are
  // read.
  bad_eram.add_data("core", "eram", "e", "f1", 0, 0, 80, 500, static_cast<uint32_t>(eram.size()), eram.data());
  EXPECT_EQ(error_text([&] { bad_eram.find_data_frame_ranges(); }),
            "eram data row (500) must be dividable by 512, col (80) must be dividable by 40");
  // Rows that the bytes do not hold are refused, not read.
  KESTRO_SOF_READER short_cram;
  // Four rows of 16 columns need 8 bytes, but the record holds only 6.
  short_cram.add_data("core", "cram", "c", "f1", 0, 0, 16, 4, 6, zero.data());
  EXPECT_EQ(error_text([&] { short_cram.find_data_frame_ranges(); }), "c holds 6 bytes, fewer than 4 rows of 2 bytes");
}

TEST_F(SofReaderImage, OperationsAndTakeData) {
  const uint8_t a[2] = {0x0F, 0x0F};
  const uint8_t b[2] = {0x33, 0x33};
  const uint8_t k[2] = {0xFF, 0xFF};
  KESTRO_SOF_READER left;
  left.add_data("core", "cram", "both", "f1", 0, 0, 16, 1, 2, a);
  left.add_data("core", "cram", "left_only", "f1", 0, 0, 16, 1, 2, a);
  left.add_data("hssi", "klmm", "klmm", "q", 0, 0, 16, 1, 2, a);
  KESTRO_SOF_READER right;
  right.add_data("core", "cram", "both", "f1", 0, 0, 16, 1, 2, b);
  right.add_data("core", "cram", "right_only", "f1", 0, 0, 16, 1, 2, b);
  right.add_data("hssi", "klmm", "klmm", "q", 0, 0, 16, 1, 2, k);
  // Code 5 is XNOR: 0x0F against 0x33 gives 0xC3. Records only the left side holds and klmm
  // records are left as they were, and right_only is not added.
  left.apply_operation(5, &right);
  EXPECT_EQ(left.get_data("both", "")->data[0], 0xC3);
  EXPECT_EQ(left.get_data("left_only", "")->data[0], 0x0F);
  EXPECT_EQ(left.get_data("klmm", "")->data[0], 0x0F);
  EXPECT_EQ(left.get_data("right_only", ""), nullptr);

  // Every operation code on one byte pair.
  const uint8_t expected[6] = {0x3F, 0x03, 0x3C, 0xC0, 0xFC, 0xC3};
  for (uint32_t op = 0; op < 6; ++op) {
    KESTRO_SOF_READER one;
    one.add_data("core", "cram", "both", "f1", 0, 0, 16, 1, 2, a);
    one.apply_operation(op, &right);
    EXPECT_EQ(one.get_data("both", "")->data[1], expected[op]) << op;
  }
  // Codes run from 0 to 5, so 6 is refused.
  EXPECT_EQ(error_text([&] { left.apply_operation(6, &right); }), "operation < 6");
  EXPECT_EQ(error_text([&] { left.apply_operation(0, nullptr); }), "sof != NULL");
  // The left reader's device pcf is still empty, so naming "tk5" on the right fails the pcf check.
  right.get_device_info()->basic_info.device_pcf = "tk5";
  EXPECT_EQ(error_text([&] { left.apply_operation(0, &right); }),
            "m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf");
  // Clearing the pcf again lets the next call get past the device check and reach the size check.
  right.get_device_info()->basic_info.device_pcf = "";
  KESTRO_SOF_READER longer;
  const uint8_t four[4] = {0, 0, 0, 0};
  longer.add_data("core", "cram", "both", "f1", 0, 0, 32, 1, 4, four);
  // The left record holds 4 bytes and the right one 2, and the message names the left size first.
  EXPECT_EQ(error_text([&] { longer.apply_operation(0, &right); }),
            "both data size mismatch (4 vs 2) while performing operation");

  // invert_data flips every bit, so the left_only record goes from 0x0F to 0xF0.
  left.invert_data();
  EXPECT_EQ(left.get_data("left_only", "")->data[0], 0xF0);

  // take_data hands the record to the caller.
  KESTRO_SOF_DATA* taken = left.take_data("klmm");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(left.get_data("klmm", ""), nullptr);
  EXPECT_EQ(left.take_data("none"), nullptr);
  // append_data puts the same pointer back, and get_data returns it again.
  left.append_data(taken);
  EXPECT_EQ(left.get_data("klmm", ""), taken);
}

}  // namespace
