#include "kestro_test_support.h"

namespace {

class Tracker : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Misuse texts are read from the thrown error, blocks stay with the test.
    KESTRO_SETTING_MGR::set_assertion(false);
  }
};

TEST_F(Tracker, SwitchOffRecordsNothingButBulkReleaseStillWorks) {
  uint8_t* early = new uint8_t[4];
  KESTRO_TRACK_ARRAY(early);
  KESTRO_SETTING_MGR::set_memory_track(false);
  uint8_t* untracked = new uint8_t[4];
  KESTRO_TRACK_ARRAY(untracked);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  KESTRO_RELEASE_ARRAY(untracked);  // unknown, but the switch is off: no error
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  KESTRO_RELEASE_ARRAY(early);  // already freed by the bulk release: a no-op
}

TEST_F(Tracker, ReleaseWithSwitchOffStillRemovesRecord) {
  uint8_t* block = new uint8_t[4];
  KESTRO_TRACK_ARRAY(block);
  KESTRO_SETTING_MGR::set_memory_track(false);
  KESTRO_RELEASE_ARRAY(block);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(Tracker, MisuseTexts) {
  uint8_t* block = new uint8_t[4];
  KESTRO_SETTING_MGR::store_mem_ptr("h", true, block, "/src/a.cpp", 10);
  std::string twice = error_text([&] { KESTRO_SETTING_MGR::store_mem_ptr("t", true, block, "/src/b.cpp", 20); });
  char expected_twice[256];
  std::snprintf(expected_twice, sizeof(expected_twice),
                "Memory pointer %p already exists.%44s\nExisting at File: a.cpp, Line: 10, Type: h%44s\nNew at File: "
                "/src/b.cpp, Line: 20, Type: t",
                static_cast<void*>(block), "", "");
  EXPECT_EQ(twice, expected_twice);

  EXPECT_EQ(error_text([&] { KESTRO_SETTING_MGR::delete_mem_ptr(block, false, "/src/c.cpp", 30); }),
            "Invalid memory deletion." + std::string(60, ' ') + "\nCreation at File: a.cpp, Line: 10, Type: h" +
                std::string(60, ' ') + "\nDeletion at FIle: /src/c.cpp, Line: 30");

  int local = 0;
  EXPECT_EQ(error_text([&] { KESTRO_SETTING_MGR::delete_mem_ptr(&local, true, "d.cpp", 40); }),
            "Not able to find memory delete at File: d.cpp, Line: 40");
  char expected_getrid[128];
  std::snprintf(expected_getrid, sizeof(expected_getrid),
                "Not able to find memory to remove at File: e.cpp, Line: 50, Pointer: %p", static_cast<void*>(&local));
  EXPECT_EQ(error_text([&] { KESTRO_SETTING_MGR::getrid_mem_ptr_from_list(&local, "e.cpp", 50); }), expected_getrid);

  KESTRO_RELEASE_ARRAY(block);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// An array of a type with a destructor is recorded with the array flag as
// any other block: a second record of its address is refused first, naming
// both sites, its release ends it whole, and with the switch off nothing is
// recorded.
TEST_F(Tracker, AnArrayOfStringsIsRecordedLikeAnyBlock) {
  std::string* texts = new std::string[3];
  texts[2] = std::string(100, 't');
  KESTRO_SETTING_MGR::store_mem_ptr(typeid(std::string).name(), true, texts, "/src/a.cpp", 10);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  std::string twice = error_text([&] { KESTRO_SETTING_MGR::store_mem_ptr("s", true, texts, "/src/b.cpp", 20); });
  EXPECT_EQ(twice, stl_sprintf("Memory pointer %p already exists.%44s\nExisting at File: a.cpp, Line: 10, Type: "
                               "%s%44s\nNew at File: /src/b.cpp, Line: 20, Type: s",
                               static_cast<void*>(texts), "", typeid(std::string).name(), ""));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  KESTRO_RELEASE_ARRAY(texts);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  KESTRO_SETTING_MGR::set_memory_track(false);
  std::string* untracked = new std::string[2];
  KESTRO_TRACK_ARRAY(untracked);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  KESTRO_RELEASE_ARRAY(untracked);
}

TEST_F(Tracker, GetridWorksWithSwitchOffAndFreesNothing) {
  uint8_t* block = new uint8_t[4];
  KESTRO_TRACK_ARRAY(block);
  KESTRO_SETTING_MGR::set_memory_track(false);
  KESTRO_SETTING_MGR::getrid_mem_ptr_from_list(block, __FILE__, __LINE__);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  delete[] block;  // ownership left the tracked world
}

TEST_F(Tracker, LeakListingOldestFirstWithSharedFileNames) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_info_offset(2);
  uint8_t* first = new uint8_t[1];
  const int first_line = __LINE__ + 1;
  KESTRO_TRACK_ARRAY(first);
  std::string* second = new std::string("x");
  const int second_line = __LINE__ + 1;
  KESTRO_TRACK_OBJECT(second);
  uint32_t* third = new uint32_t[3];
  KESTRO_SETTING_MGR::store_mem_ptr("u32", true, third, "/elsewhere/other.cpp", 7);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(true);

  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[0].text, "Closing application but detected memory leak ...");
  EXPECT_EQ(printed[0].type, 2u);
  EXPECT_EQ(printed[0].indent, 2u);
  const std::string expected[] = {
      stl_sprintf("Leak at File: tracker_test.cpp, Line: %d, Type: %s (%p)", first_line, typeid(uint8_t).name(),
                  static_cast<void*>(first)),
      stl_sprintf("Leak at File: tracker_test.cpp, Line: %d, Type: %s (%p)", second_line, typeid(std::string).name(),
                  static_cast<void*>(second)),
      stl_sprintf("Leak at File: other.cpp, Line: 7, Type: u32 (%p)", static_cast<void*>(third))};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(printed[i + 1].text, expected[i]);
    EXPECT_EQ(printed[i + 1].indent, 3u);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  // The owners' late releases free the kept storage, and nothing stays
  // behind for the next test.
  KESTRO_RELEASE_ARRAY(first);
  KESTRO_RELEASE_OBJECT(second);
  KESTRO_RELEASE_ARRAY(third);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), 0u);
}

TEST_F(Tracker, BulkReleaseBeforeInternalError) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);  // no list: nothing printed
  EXPECT_TRUE(printed.empty());
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_BYTE a(8, 0, true);
  KESTRO_BYTE b(8, 0, true);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{"Deleting memory before internal error", "Successfully delete memory"}));
  EXPECT_EQ(printed[0].type, 5u);
  // The owners go out of scope afterwards without a second free.
}

TEST_F(Tracker, SecretReleaseWipesLiveBlocksOnly) {
  uint8_t* live = new uint8_t[16]();
  KESTRO_TRACK_SECRET_ARRAY(live, 16);
  uint8_t* freed = new uint8_t[16]();
  KESTRO_TRACK_SECRET_ARRAY(freed, 16);
  KESTRO_RELEASE_SECRET_ARRAY(live, 16);
  EXPECT_EQ(live, nullptr);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  // A block that a bulk release freed is not touched again.
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  KESTRO_RELEASE_SECRET_ARRAY(freed, 16);
  EXPECT_EQ(freed, nullptr);
  // An unknown block is refused by the tracker, yet wiped and freed.
  uint8_t* unknown = new uint8_t[16]();
  KESTRO_TRACK_ARRAY(unknown);
  KESTRO_SETTING_MGR::getrid_mem_ptr_from_list(unknown, __FILE__, __LINE__);
  EXPECT_EQ(error_text([&] { KESTRO_RELEASE_SECRET_ARRAY(unknown, 16); }).rfind("Not able to find memory delete", 0),
            0u);
}

// The address of the settings object.
struct SETTINGS_ADDRESS : KESTRO_SETTING_MGR {
  static const void* get() { return get_mgr(); }
};

TEST_F(Tracker, GetMemoryTrackPrintsManager) {
  std::string out = stdout_of([] { EXPECT_TRUE(KESTRO_SETTING_MGR::get_memory_track(true)); });
  EXPECT_EQ(out.rfind("MGR: 0x", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out, stl_sprintf("MGR: %p\n", SETTINGS_ADDRESS::get()));
}

// After a bulk release the owners still hold their pointers, and the
// allocator would hand a freed address straight to the next block of that
// size: the owner's late release must then free neither the newcomer nor
// anything twice, in either order of the two releases.
TEST_F(Tracker, ABulkReleasedAddressNamesNoNewBlockUntilItsOwnerReleasesIt) {
  // Blocks that earlier tests of this process left bulk-released stay kept.
  const size_t kept_before = KESTRO_SETTING_MGR::get_released_count();
  for (bool track_new : {true, false}) {
    for (bool stale_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << "tracked newcomers " << track_new << ", stale release first " << stale_first);
      KESTRO_SETTING_MGR::set_memory_track(true);
      uint8_t* stale = new uint8_t[64]();
      KESTRO_TRACK_ARRAY(stale);
      KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
      EXPECT_TRUE(KESTRO_SETTING_MGR::was_released(stale));

      KESTRO_SETTING_MGR::set_memory_track(track_new);
      std::vector<uint8_t*> fresh;
      for (int i = 0; i < 16; ++i) {
        fresh.push_back(new uint8_t[64]());
        KESTRO_TRACK_ARRAY(fresh.back());
        EXPECT_NE(fresh.back(), stale);
      }
      auto release_fresh = [&] {
        for (uint8_t*& block : fresh) EXPECT_EQ(error_text([&] { KESTRO_RELEASE_ARRAY(block); }), "<no error>");
      };
      if (!stale_first) release_fresh();
      EXPECT_EQ(error_text([&] { KESTRO_RELEASE_ARRAY(stale); }), "<no error>");
      if (stale_first) release_fresh();
      EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
      EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept_before);
    }
  }
}

// A bulk release ends an object's life at once, whatever its kind (one
// seen through a second base, a polymorphic one), and the owner's release
// later frees the storage only. An array (of strings, of a type that counts
// its ends) is ended whole by its owner's release, each element once.
TEST_F(Tracker, BulkReleaseDestroysObjectsAtOnceAndTheOwnersEndTheRest) {
  static int destroyed = 0;
  struct FIRST {
    virtual ~FIRST() { ++destroyed; }
    std::string text = std::string(100, 'a');
  };
  struct SECOND {
    virtual ~SECOND() { ++destroyed; }
  };
  struct BOTH : FIRST, SECOND {};
  destroyed = 0;
  const size_t kept_before = KESTRO_SETTING_MGR::get_released_count();
  SECOND* second = new BOTH();
  KESTRO_TRACK_OBJECT(second);
  FIRST* first = new FIRST();
  KESTRO_TRACK_OBJECT(first);
  std::string* comments = KESTRO_COMMON::create_comment_array(3);
  for (int i = 0; i < 3; ++i) comments[i] = std::string(100, 'c');
  FIRST* firsts = new FIRST[4];
  KESTRO_TRACK_ARRAY(firsts);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept_before + 4);
  KESTRO_RELEASE_OBJECT(second);
  KESTRO_RELEASE_OBJECT(first);
  KESTRO_RELEASE_ARRAY(comments);
  KESTRO_RELEASE_ARRAY(firsts);
  EXPECT_EQ(destroyed, 7);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept_before);
}

// Blocks handed to the caller (a returned handle and what it holds) outlive
// a later call's bulk release, which still destroys the rest; they stay
// recorded, so their owner's release is checked and a leak is still listed
// and released at exit.
TEST_F(Tracker, HandedOutBlocksOutliveABulkReleaseButNotTheExit) {
  const size_t kept_before = KESTRO_SETTING_MGR::get_released_count();
  uint8_t* earlier = new uint8_t[8]();
  KESTRO_TRACK_ARRAY(earlier);
  const uint64_t mark = KESTRO_SETTING_MGR::get_mem_mark();
  std::string* handle = new std::string(100, 'h');
  KESTRO_TRACK_OBJECT(handle);
  uint8_t* held = new uint8_t[8]();
  KESTRO_TRACK_ARRAY(held);
  KESTRO_SETTING_MGR::hand_mem_ptrs_to_caller(mark);
  uint8_t* later = new uint8_t[8]();
  KESTRO_TRACK_ARRAY(later);

  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_TRUE(KESTRO_SETTING_MGR::was_released(earlier));
  EXPECT_TRUE(KESTRO_SETTING_MGR::was_released(later));
  EXPECT_FALSE(KESTRO_SETTING_MGR::was_released(handle));
  EXPECT_FALSE(KESTRO_SETTING_MGR::was_released(held));
  EXPECT_EQ(*handle, std::string(100, 'h'));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 2u);
  // With only handed-out blocks left, a bulk release has nothing to do.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 2u);
  KESTRO_RELEASE_ARRAY(earlier);
  KESTRO_RELEASE_ARRAY(later);

  // The owner's release checks the record out as usual.
  KESTRO_RELEASE_ARRAY(held);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  // A handle never released is a leak at exit, released there.
  KESTRO_SETTING_MGR::delete_all_mem_ptr(true);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_NE(printed[1].text.find(stl_sprintf("(%p)", static_cast<void*>(handle))), std::string::npos)
      << printed[1].text;
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_TRUE(KESTRO_SETTING_MGR::was_released(handle));
  KESTRO_RELEASE_OBJECT(handle);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept_before);
}

}  // namespace
