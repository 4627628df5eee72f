// The stand-ins' extra calls: taken where a type has them, and the fallback
// where it lacks them or they are turned off.
#include <gtest/gtest.h>

#include <cstdint>

#include "kestro_standin_extras.h"
#include "kestro_standin_extras_off.h"

namespace {

// Counts each forwarded release_sections call in released, so a test can tell whether the call
// reached the type.
struct SECTOR_WITH_RELEASE {
  int released = 0;
  void release_sections() { ++released; }
};
// Has no release_sections; sections only has to stay 3, which shows the fallback touched nothing.
struct SECTOR_WITHOUT_RELEASE {
  int sections = 3;
};

// Has both thread-data calls: view_thread_data returns channel only for dc 0 and nullptr for any
// other dc, so a test sees both outcomes of a forwarded call.
struct GROUP_WITH_EXTRAS {
  int reserved = 0;
  uint8_t channel[4] = {1, 2, 3, 4};
  void reserve_thread_data() { ++reserved; }
  const uint8_t* view_thread_data(uint32_t dc) { return dc == 0 ? channel : nullptr; }
};
// The calls a library may have under other signatures are not taken either.
struct GROUP_WITHOUT_EXTRAS {
  int reserved = 0;
  // This member takes an int, so it does not match the call without arguments; reserved staying 0
  // shows it was skipped.
  void reserve_thread_data(int) { ++reserved; }
};

TEST(StandinExtras, TakenWhereTheTypeHasThem) {
  SECTOR_WITH_RELEASE sector;
  EXPECT_TRUE(KESTRO_STANDIN_EXTRAS::release_sections(sector));
  EXPECT_EQ(sector.released, 1);
  GROUP_WITH_EXTRAS group;
  KESTRO_STANDIN_EXTRAS::reserve_thread_data(group);
  EXPECT_EQ(group.reserved, 1);
  EXPECT_EQ(KESTRO_STANDIN_EXTRAS::view_thread_data(group, 0), group.channel);
  EXPECT_EQ(KESTRO_STANDIN_EXTRAS::view_thread_data(group, 1), nullptr);
}

TEST(StandinExtras, FallBackWhereTheTypeLacksThem) {
  SECTOR_WITHOUT_RELEASE sector;
  // The fallback reports false, meaning no release happened.
  EXPECT_FALSE(KESTRO_STANDIN_EXTRAS::release_sections(sector));
  EXPECT_EQ(sector.sections, 3);
  GROUP_WITHOUT_EXTRAS group;
  KESTRO_STANDIN_EXTRAS::reserve_thread_data(group);
  EXPECT_EQ(group.reserved, 0);
  // The fallback view yields nullptr even for dc 0, where a matching type would return its data.
  EXPECT_EQ(KESTRO_STANDIN_EXTRAS::view_thread_data(group, 0), nullptr);
}

TEST(StandinExtras, FallBackWhileTurnedOff) {
  SECTOR_WITH_RELEASE sector;
  GROUP_WITH_EXTRAS group;
  {
    // While off is alive, used() reads false and every call falls back; when it goes out of scope
    // the calls are taken again, as used() and the dc 0 view show after the block.
    STANDIN_EXTRAS_OFF off;
    EXPECT_FALSE(KESTRO_STANDIN_EXTRAS::used());
    EXPECT_FALSE(KESTRO_STANDIN_EXTRAS::release_sections(sector));
    KESTRO_STANDIN_EXTRAS::reserve_thread_data(group);
    EXPECT_EQ(KESTRO_STANDIN_EXTRAS::view_thread_data(group, 0), nullptr);
  }
  EXPECT_EQ(sector.released, 0);
  EXPECT_EQ(group.reserved, 0);
  EXPECT_TRUE(KESTRO_STANDIN_EXTRAS::used());
  EXPECT_EQ(KESTRO_STANDIN_EXTRAS::view_thread_data(group, 0), group.channel);
}

}  // namespace
