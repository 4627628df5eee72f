// The builder's meta descriptions: the shipped files equal their
// regeneration, the shared folder holds the union of its devices, every
// device's default image fits the meta the debug writer builds on, and the
// refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kestro_scratch_dir.h"
#include "kestro_test_files.h"
#include "pof_wire.pb.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_pof.h"

namespace {

// Every test reads the shipped metas from this folder; the test that writes uses its own scratch
// folder instead.
const std::string kShippedDb = std::string(KESTRO_SOURCE_DATA_DIR) + "/device_db";

// sofgen_check_metas returns an empty string when every file equals its regeneration; otherwise it
// returns one line per file that differs or cannot be read, as WriteThenCheck shows.
TEST(SofgenMeta, ShippedMetasEqualTheirRegeneration) { EXPECT_EQ(sofgen_check_metas(kShippedDb), ""); }

TEST(SofgenMeta, SharedFolderHoldsTheUnionOfItsDevices) {
  // tk4h is the 14nm folder that tk4 and tk6_4 share, as the map in EveryDefaultImageFitsItsMeta
  // states.
  const std::vector<BYTE> bytes = kestro_test_read_bytes(kShippedDb + "/14nm/tk4h/sof_meta.pb");
  POF_WIRE::META meta;
  ASSERT_TRUE(meta.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(meta.format(), 1u);
  // The devices come out in lower case and sorted order, which is why the call at the end, given
  // upper case and reversed order, must still produce these bytes.
  EXPECT_EQ(std::vector<std::string>(meta.devices().begin(), meta.devices().end()),
            (std::vector<std::string>{"tk4", "tk6_4"}));
  EXPECT_EQ(meta.comment(), "Untitled");
  EXPECT_EQ(meta.swizzler(), 1u);
  ASSERT_EQ(meta.sectors_size(), 25);
  const POF_WIRE::SECTOR_RECORD* hssi = nullptr;
  // A shared meta carries only layout: no sector record has data or sections, only section types.
  // The hssi record at x1 y1 is kept so its types can be checked.
  for (const POF_WIRE::SECTOR_RECORD& r : meta.sectors()) {
    EXPECT_FALSE(r.has_data());
    EXPECT_EQ(r.sections_size(), 0);
    if (r.cnt_name() == "hssi" && r.x() == 1 && r.y() == 1) hssi = &r;
  }
  ASSERT_NE(hssi, nullptr);
  std::vector<std::string> names;
  for (const POF_WIRE::SECTION_TYPE& t : hssi->types()) names.push_back(t.data_name());
  // The names are compared in their stored order, so a change of order in the builder fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"cff", "klmm", "klmm2"}));

  // The same bytes whatever order or name the devices are given in.
  std::vector<BYTE> made;
  // An empty return means success, and the output then holds the serialized meta.
  ASSERT_EQ(sofgen_make_meta({"TK6_4", "tk4"}, made), "");
  EXPECT_EQ(made, bytes);
}

// The debug writer looks every record of a default image up in the meta of
// its device's folder and needs a block of the same size there.
TEST(SofgenMeta, EveryDefaultImageFitsItsMeta) {
  // Tuskar devices that share a 14nm folder, keyed by PCF. Any other tuskar device, and every
  // device under 10nm, uses a folder named after its own PCF.
  const std::map<std::string, std::string> shared = {
      {"tk_minichip", "tk_minidev_45"}, {"tk5", "tk5_45"}, {"tk4", "tk4h"}, {"tk6_4", "tk4h"}, {"tk7", "tk7m"}};
  for (const STANDIN_DEVICE& device : STANDIN_DEVICE_SET::get()->devices()) {
    SCOPED_TRACE(device.pcf);
    const bool first = device.family->name == "tuskar";
    const auto folder = shared.find(device.pcf);
    const std::string file = kShippedDb + (first ? "/14nm/" : "/10nm/") +
                             (first && folder != shared.end() ? folder->second : device.pcf) + "/sof_meta.pb";
    // A null result carries its reason in get_last_error, which is printed with the failed
    // assertion.
    std::unique_ptr<POF_META> meta(pof_get_io_factory()->parse_meta(kestro_test_read_bytes(file), true));
    ASSERT_NE(meta, nullptr) << pof_get_io_factory()->get_last_error();
    // The folder's meta must list the device itself, not only a layout the device happens to
    // match.
    EXPECT_NE(std::find(meta->get_devices().begin(), meta->get_devices().end(), device.pcf), meta->get_devices().end());
    std::unique_ptr<POF_SECTORS> built(pof_get_io_factory()->build_sectors(meta.get()));
    ASSERT_NE(built, nullptr) << pof_get_io_factory()->get_last_error();

    SOFGEN_IMAGE image;
    ASSERT_EQ(sofgen_from_device(device.pcf, ".dmsf", SOFGEN_FILL_ZERO, image), "");
    for (const SOFGEN_SECTOR& sector : image.sectors) {
      const POF_TYPE_SECTOR* type = nullptr;
      // A plain scan over every type sector; if two matched, the later one would be used.
      for (DWORD i = 0; i < built->get_type_sector_count(); ++i) {
        const POF_TYPE_SECTOR* t = built->get_type_sector(i);
        if (t->get_cnt_name() == sector.cnt_name && t->get_x() == sector.x && t->get_y() == sector.y) type = t;
      }
      ASSERT_NE(type, nullptr) << sector.cnt_name << " x" << sector.x << " y" << sector.y;
      for (const SOFGEN_SECTION& section : sector.sections) {
        // Sections are found by id. The name, byte size, row and column found there must equal the
        // image's, since the debug writer relies on that block.
        const POF_SECTION_TYPE* block = type->get_section_type(section.id);
        ASSERT_NE(block, nullptr) << sector.cnt_name << " x" << sector.x << " y" << sector.y << " "
                                  << section.data_name;
        EXPECT_EQ(block->get_data_name(), section.data_name);
        EXPECT_EQ(block->get_size(), section.data.size());
        EXPECT_EQ(block->get_row(), section.row);
        EXPECT_EQ(block->get_col(), section.col);
      }
    }
  }
}

// Each refusal returns its exact message. In the last case the names come out sorted, tk5 before
// wl6, whatever order they were given in.
TEST(SofgenMeta, Refusals) {
  const struct {
    std::vector<std::string> devices;
    const char* error;
  } cases[] = {
      {{}, "No device for the meta description"},
      {{"../tk5"}, "Unsafe device PCF \"../tk5\""},
      {{"tk5\\x"}, "Unsafe device PCF \"tk5\\x\""},
      {{"tk9"}, "Unknown device \"tk9\""},
      {{"TK5-SYN-A1"}, "Unknown device \"TK5-SYN-A1\""},  // a part, not a device
      {{"wl6", "tk5"}, "Devices tk5 and wl6 are of different families"},
  };
  for (const auto& c : cases) {
    // The output starts with one byte so the test can see that a refused call leaves it untouched
    // rather than clearing or filling it.
    std::vector<BYTE> out = {1};
    EXPECT_EQ(sofgen_make_meta(c.devices, out), c.error);
    EXPECT_EQ(out, std::vector<BYTE>{1});
  }
}

// Two devices of one folder whose blocks at one place differ: tk4 laid out
// as tk5 has another core array than tk6_4.
TEST(SofgenMeta, DevicesThatDisagreeAreRefused) {
  const std::vector<BYTE> shipped =
      kestro_test_read_bytes(std::string(KESTRO_SOURCE_DATA_DIR) + "/device_set/standin_device_set.xml");
  std::string text(shipped.begin(), shipped.end());
  // Switches TK4 from the layout of tk2 to that of tk5, so tk4 and tk6_4 no longer agree on the
  // core cram block.
  const std::string from = "user_string=\"TK4\" layout_of=\"tk2\"";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), "user_string=\"TK4\" layout_of=\"tk5\"");
  // The process id keeps test runs that happen at the same time from sharing one file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("sofgen_meta_set_" + std::to_string(getpid()) + ".xml")).string();
  // The temporary stream is flushed and closed at the end of this statement, before the override
  // reads the file.
  std::ofstream(file, std::ios::binary) << text;
  {
    // The enclosing block ends the override's lifetime before the file is removed.
    STANDIN_DEVICE_SET_OVERRIDE set(file);
    std::vector<BYTE> out;
    // The device named is the later one in the list. Its block is compared with the one the
    // earlier device placed there, and nothing is written on refusal.
    EXPECT_EQ(sofgen_make_meta({"tk4", "tk6_4"}, out),
              "tk6_4: core x1 y0 cram has id 0, row 8, col 64, size 64; an earlier device has 0, 4, 96, 48");
    EXPECT_TRUE(out.empty());
  }
  std::filesystem::remove(file);
}

// Written metas pass their check; a changed or missing file is named.
TEST(SofgenMeta, WriteThenCheck) {
  ScratchDir scratch("sofgen_meta_");
  const std::filesystem::path db = std::filesystem::path(scratch.path()) / "db";
  ASSERT_EQ(sofgen_write_metas(db.string()), "");
  EXPECT_EQ(kestro_test_read_bytes((db / "10nm/wl6/sof_meta.pb").string()),
            kestro_test_read_bytes(kShippedDb + "/10nm/wl6/sof_meta.pb"));
  // A trailing slash on the folder gives the same result.
  EXPECT_EQ(sofgen_check_metas(db.string() + "/"), "");

  const std::string changed = (db / "14nm/tk0/sof_meta.pb").string();
  std::vector<BYTE> bytes = kestro_test_read_bytes(changed);
  // Flipping the lowest bit of the last byte changes the content without changing the size.
  bytes.back() ^= 1;
  std::ofstream(changed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::filesystem::remove(db / "14nm/tk7m/sof_meta.pb");
  // Both faults come back in one string joined by a newline, the changed file first. The missing
  // file carries the system's error text.
  EXPECT_EQ(sofgen_check_metas(db.string()), changed + " differs from its regeneration\nCannot read " + db.string() +
                                                 "/14nm/tk7m/sof_meta.pb: No such file or directory");
}

}  // namespace
