#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestro_owned.h"
#include "kestro_test_support.h"

namespace {

class Owned : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    destroyed = 0;
  }
  static size_t records() { return KESTRO_SETTING_MGR::get_mem_record_count(); }

 public:
  static int destroyed;
};
int Owned::destroyed = 0;

// A tracked record whose destruction the tests count.
struct COUNTED {
  ~COUNTED() {
    ++Owned::destroyed;
    g_order.push_back(value);
  }
  int value = 0;
  static std::vector<int> g_order;  // the values of the destroyed, in order
};
std::vector<int> COUNTED::g_order;

uint8_t* tracked_bytes(uint32_t size) {
  uint8_t* data = new uint8_t[size]();
  KESTRO_TRACK_ARRAY(data);
  return data;
}

COUNTED* tracked_object() {
  COUNTED* object = new COUNTED();
  KESTRO_TRACK_OBJECT(object);
  return object;
}

struct BLOCK {
  uint8_t* data;
  uint64_t size;
  int kind;
};

// The blocks the list asked about, in order, and the answer: kind 2 is secret.
std::vector<int> g_asked;
bool is_kind_two(const BLOCK& block) {
  g_asked.push_back(block.kind);
  return block.kind == 2;
}

TEST_F(Owned, BufferReleasesOnUnwindingUnlessTaken) {
  try {
    KESTRO_OWNED_BUFFER owner(tracked_bytes(16), 16);
    EXPECT_EQ(records(), 1u);
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(records(), 0u);

  uint8_t* kept = nullptr;
  {
    KESTRO_OWNED_BUFFER owner(tracked_bytes(16), 16, true);
    kept = owner.take();
    EXPECT_TRUE(owner.empty());
  }
  EXPECT_EQ(records(), 1u);
  KESTRO_RELEASE_ARRAY(kept);
  EXPECT_EQ(records(), 0u);
}

TEST_F(Owned, BufferMovesOwnershipAndResetReleasesTheOldBytes) {
  KESTRO_OWNED_BUFFER first(tracked_bytes(8), 8);
  uint8_t* bytes = first.get();
  KESTRO_OWNED_BUFFER second(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.get(), bytes);
  EXPECT_EQ(second.size(), 8u);

  KESTRO_OWNED_BUFFER third(tracked_bytes(4), 4, true);
  third = std::move(second);  // the four bytes go, the eight stay
  EXPECT_EQ(records(), 1u);
  EXPECT_EQ(third.get(), bytes);
  third.reset(tracked_bytes(2), 2);
  EXPECT_EQ(records(), 1u);
  third.release();
  EXPECT_EQ(records(), 0u);
  EXPECT_TRUE(third.empty());
}

// After a bulk release (an internal error) an owner's own release frees only
// the storage the bulk release kept: nothing twice (the sanitizer would say).
TEST_F(Owned, OwnersAfterABulkReleaseFreeNothingTwice) {
  KESTRO_OWNED_BUFFER bytes(tracked_bytes(8), 8);
  KESTRO_OWNED_BUFFER secret(new uint8_t[8](), 8, true);
  KESTRO_TRACK_SECRET_ARRAY(secret.get(), 8);
  KESTRO_OWNED_OBJECT<COUNTED> object(tracked_object());
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), 3u);
  bytes.release();
  secret.release();
  object.release();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), 0u);
}

// A release the tracker refuses (a block it does not know) is reported by
// the tracker and never escapes the owner.
TEST_F(Owned, ARefusedReleaseDoesNotEscape) {
  KESTRO_SETTING_MGR::set_assertion(false);
  COUNTED* unknown = tracked_object();
  KESTRO_SETTING_MGR::getrid_mem_ptr_from_list(unknown, __FILE__, __LINE__);
  {
    KESTRO_OWNED_OBJECT<COUNTED> owner(unknown);
    EXPECT_NO_THROW(owner.release());
    EXPECT_EQ(owner.get(), nullptr);
  }
  // The refusal came before the delete: the object is still the test's.
  EXPECT_EQ(destroyed, 0);
  delete unknown;
}

TEST_F(Owned, BlockListReleasesEveryHeldBlockAndAsksTheSecretTestPerBlock) {
  g_asked.clear();
  {
    KESTRO_OWNED_BLOCK_LIST<BLOCK> list(is_kind_two);
    BLOCK a{tracked_bytes(4), 4, 1};
    BLOCK b{new uint8_t[4](), 4, 2};
    KESTRO_TRACK_SECRET_ARRAY(b.data, 4);
    list.adopt(a);
    list.adopt(b);
    EXPECT_EQ(a.data, nullptr);  // the source gave its buffer up
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(records(), 2u);
  }
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(g_asked, (std::vector<int>{1, 2}));
}

TEST_F(Owned, BlockListTakeAndMoveEndTheOwnership) {
  KESTRO_OWNED_BLOCK_LIST<BLOCK> list;
  BLOCK a{tracked_bytes(4), 4, 1};
  list.adopt(a);
  KESTRO_OWNED_BLOCK_LIST<BLOCK> moved(std::move(list));
  EXPECT_TRUE(list.list.empty());
  ASSERT_EQ(moved.list.size(), 1u);
  std::vector<BLOCK> taken = moved.take();
  EXPECT_TRUE(moved.list.empty());
  moved.release();
  EXPECT_EQ(records(), 1u);
  KESTRO_RELEASE_ARRAY(taken[0].data);
  EXPECT_EQ(records(), 0u);
}

TEST_F(Owned, ObjectListReleasesEachObjectOnceAndSkipsClearedEntries) {
  {
    KESTRO_OWNED_OBJECT_LIST<COUNTED> list({tracked_object(), tracked_object()});
    // A callee that released an entry itself clears it.
    KESTRO_RELEASE_OBJECT(list.list[0]);
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(records(), 0u);

  std::vector<COUNTED*> taken;
  {
    KESTRO_OWNED_OBJECT_LIST<COUNTED> list({tracked_object()});
    taken = list.take();
  }
  EXPECT_EQ(destroyed, 2);
  KESTRO_RELEASE_OBJECT(taken[0]);
  EXPECT_EQ(destroyed, 3);
}

TEST_F(Owned, ObjectAndArrayOwners) {
  {
    KESTRO_OWNED_OBJECT<COUNTED> owner;
    owner.ref() = tracked_object();  // filled by a call that takes a reference
    KESTRO_OWNED_OBJECT<COUNTED> moved(std::move(owner));
    EXPECT_EQ(owner.get(), nullptr);
    moved.get()->value = 7;
  }
  EXPECT_EQ(destroyed, 1);

  COUNTED* array = new COUNTED[3];
  KESTRO_TRACK_ARRAY(array);
  {
    KESTRO_OWNED_ARRAY<COUNTED> owner(array);
    owner[2].value = 5;
    EXPECT_EQ(array[2].value, 5);
  }
  // Every element of an owned array is destroyed.
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(records(), 0u);
}

// Untracked bytes (from a sibling library or a caller) never touch the
// tracker: with tracking on, a tracked release of them would be refused.
TEST_F(Owned, UntrackedOwnersFreeWithoutTheTracker) {
  KESTRO_SETTING_MGR::set_assertion(false);
  {
    KESTRO_UNTRACKED_BUFFER plain(new uint8_t[8](), 8);
    KESTRO_UNTRACKED_BUFFER secret(new uint8_t[8](), 8, true);
    KESTRO_UNTRACKED_BUFFER moved(std::move(secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.size(), 8u);
  }
  uint8_t* kept = nullptr;
  {
    KESTRO_UNTRACKED_BUFFER owner(new uint8_t[4](), 4, true);
    kept = owner.take();
  }
  delete[] kept;

  {
    KESTRO_OWNED_BLOCK_LIST<BLOCK, false> list(is_kind_two);
    list.list.push_back(BLOCK{new uint8_t[4](), 4, 1});
    list.list.push_back(BLOCK{new uint8_t[4](), 4, 2});
  }
  EXPECT_EQ(records(), 0u);
}

// Track-on-take: the owner registers a new record as it takes it, under the
// caller's file, and the record goes with the owner's release.
TEST_F(Owned, TrackOnTakeRegistersUnderTheCallersFile) {
  KESTRO_SETTING_MGR::set_assertion(false);
  COUNTED* object = new COUNTED();
  KESTRO_OWNED_OBJECT<COUNTED> owner = kestro_own_new(object);
  EXPECT_EQ(records(), 1u);
  try {
    KESTRO_TRACK_OBJECT(object);  // a second record of one address is refused
    ADD_FAILURE() << "a duplicate record was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Existing at File: owned_test.cpp"), std::string::npos) << error.what();
  }
  owner.track(new COUNTED());  // the first goes, the second is held
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(records(), 1u);
  COUNTED* handed = owner.take();
  EXPECT_EQ(records(), 1u);
  KESTRO_RELEASE_OBJECT(handed);

  KESTRO_OWNED_BUFFER secret(nullptr, 0, true);
  secret.track(new uint8_t[16](), 16);
  COUNTED* pair = new COUNTED[2];
  KESTRO_TRACK_ARRAY(pair);
  KESTRO_OWNED_ARRAY<COUNTED> array(pair);
  EXPECT_EQ(records(), 2u);
  // A bulk release wipes the secret and keeps both; the owners then end
  // them, the array's elements with it.
  const size_t kept = KESTRO_SETTING_MGR::get_released_count();
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept + 2);
  secret.release();
  array.release();
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_released_count(), kept);
}

TEST_F(Owned, RecordListTracksOnTakeReleasesNewestFirstAndHandsOn) {
  COUNTED::g_order.clear();
  {
    KESTRO_OWNED_OBJECT_LIST<COUNTED> list;
    for (int value : {1, 2, 3}) {
      list.track(new COUNTED());
      list.list.back()->value = value;
    }
    EXPECT_EQ(records(), 3u);
  }
  EXPECT_EQ(COUNTED::g_order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(records(), 0u);

  std::vector<COUNTED*> out{nullptr};
  {
    KESTRO_OWNED_OBJECT_LIST<COUNTED> list;
    list.track(new COUNTED());
    list.hand_to(out);
    EXPECT_TRUE(list.list.empty());
  }
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(records(), 1u);
  KESTRO_RELEASE_OBJECT(out[1]);

  {
    KESTRO_OWNED_ARRAY_LIST<uint8_t> arrays;
    arrays.list.push_back(tracked_bytes(4));
    arrays.track(new uint8_t[4]());
  }
  EXPECT_EQ(records(), 0u);
}

TEST_F(Owned, CleanupRunsOnEveryWayOutUnlessDismissed) {
  int runs = 0;
  try {
    const KESTRO_CLEANUP cleanup([&runs] { ++runs; });
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 1);
  {
    KESTRO_CLEANUP cleanup([&runs] { ++runs; });
    cleanup.dismiss();
  }
  EXPECT_EQ(runs, 1);
}

// A rebuild that fails part way gives the blocks it has not handled back
// behind the rebuilt ones, in order and without growing the list (a give-back
// that allocated could fail while an error unwinds).
TEST_F(Owned, GiveBackPutsTheRestBehindTheRebuiltBlocks) {
  std::vector<int> out{1, 2, 3, 4};
  std::deque<int> rest(out.begin(), out.end());
  out.clear();
  const int* storage = nullptr;
  try {
    const auto give_back = kestro_give_back_on_exit(out, rest);
    storage = out.data();
    out.push_back(rest.front() * 10);  // 1 becomes 10 and 20 one piece more
    out.push_back(rest.front() * 20);
    rest.pop_front();
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(out, (std::vector<int>{10, 20, 2, 3, 4}));
  EXPECT_EQ(out.data(), storage);
  EXPECT_TRUE(rest.empty());
}

}  // namespace
