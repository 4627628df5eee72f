// Names of tile dies, tile codes and tile masks.
#include "kestro_common_dev.h"
#include "kestro_test_support.h"

namespace {

using TileNaming = KestroTest;

TEST_F(TileNaming, CodeNames) {
  struct CASE {
    uint32_t code;
    const char* text;
  };
  const CASE cases[] = {
      {0x000, "type: NULL, pof id: 0, rev id: 0"},
      // type 1, revision 2: the row Q4370C
      {0x081, "type: Q4370C/PALMO1_REVC, pof id: 0, rev id: 2"},
      // pof id bits are reported, not looked up
      {0x035, "type: Q4386A/PALMO3_REVA, pof id: 3, rev id: 0"},
      // moss, the one kind with generator type 0
      {0x009, "type: Q6620A/MOSS_REVA, pof id: 0, rev id: 0"},
      // kelp has only revision A: revision 1 gets a built name
      {0x047, "type: Q4394B/kelp, pof id: 0, rev id: 1"},
  };
  for (const CASE& c : cases) EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_info(c.code), c.text) << c.code;
}

TEST_F(TileNaming, NameOfTypeAndRevision) {
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name(7, 1), "Q4394B/kelp");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name(4, 1), "Q4371B/PALMO2E_REVB");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name(3, 5), "Q4372F/palmo2p");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name(0, 0), "NULL");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_palmo_name(0, 1); }), "rev == 0");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_palmo_name(1, 16); }), "rev < 16");
  // type 2 is in no row of the catalogue
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_palmo_name(2, 0); }), "name.size()");
}

TEST_F(TileNaming, RecordNamesFollowTheVariant) {
  KESTRO_PALMO_DIE_INFO empty;
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_info(empty, true), "NULL");

  // The variant of Q4371B names the record whatever its type says.
  KESTRO_PALMO_DIE_INFO die;
  die.type = 1;
  die.revision = 1;
  die.variant = 43711;
  die.mask = 0x3CF;
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_info(die, false), "PALMO2E_REVB");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_info(die, true), "PALMO2E_REVB (q4371B, type: 1, pof id: 0, rev: 1)");

  // A non-zero code with a variant that is no catalogue key.
  die.variant = 12340;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_palmo_name_info(die, false); }), "Unknown internal name Q1234A");
  // The code's range checks come first.
  die.pof_id = 4;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_palmo_name_info(die, false); }), "pof_id < 4");
}

TEST_F(TileNaming, InternalNamesAnyCase) {
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_from_internal_name("q4394a"), "KELP_REVA");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_name_from_internal_name("Q4372C"), "PALMO2P_REVC");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_palmo_name_from_internal_name("q4370d"); }),
            "Unknown internal name Q4370D");
}

TEST_F(TileNaming, MaskText) {
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_mask_info(0x3CF),
            "mask: 0x3CF (4bits-type: F, 2bits-pof-id: 0, 4bits-rev-id: F)");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_palmo_mask_info(0x01A),
            "mask: 0x01A (4bits-type: A, 2bits-pof-id: 1, 4bits-rev-id: 0)");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_palmo_mask_info(0x400); }), "value <= 0x3FF");
}

}  // namespace
