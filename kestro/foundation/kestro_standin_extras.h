// The calls the library makes on the stand-ins beyond the device-side
// libraries' own interface: a design-image sector's release_sections, and a
// generator block group's reserve_thread_data and view_thread_data. Each
// only saves memory or a copy, so the library reaches them through these
// helpers, which fall back where a library's type lacks the call: the
// stand-ins stay replaceable by the libraries they stand in for, and the
// output is the same either way.
#ifndef KESTRO_STANDIN_EXTRAS_H
#define KESTRO_STANDIN_EXTRAS_H

#include <atomic>
#include <cstdint>

class KESTRO_STANDIN_EXTRAS {
 public:
  KESTRO_STANDIN_EXTRAS() = delete;

  // Drops a sector's sections once the records hold their bytes. A sector
  // without the call keeps them until its image goes. True when dropped.
  template <class SECTOR>
  static bool release_sections(SECTOR& sector) {
    return used() && release(sector, 0);
  }

  // Takes, on the calling thread, the memory that a collect on a worker
  // writes the group's channels into. Without the call the worker takes it.
  template <class GROUP>
  static void reserve_thread_data(GROUP& group) {
    if (used()) reserve(group, 0);
  }

  // The bytes of channel `dc` in place, or null where the group lends none
  // (the caller then copies them out).
  template <class GROUP>
  static const uint8_t* view_thread_data(GROUP& group, uint32_t dc) {
    return used() ? view(group, dc, 0) : nullptr;
  }

  // False: every helper takes its fallback, as with a library that lacks
  // the calls (for the tests that compare the outputs both ways).
  static void set_used(bool on) { s_used.store(on, std::memory_order_relaxed); }
  static bool used() { return s_used.load(std::memory_order_relaxed); }

 private:
  // The first overload of each pair exists only where the type has the
  // call; the literal 0 prefers it to the second.
  template <class SECTOR>
  static auto release(SECTOR& sector, int) -> decltype(sector.release_sections(), bool()) {
    sector.release_sections();
    return true;
  }
  template <class SECTOR>
  static bool release(SECTOR&, long) {
    return false;
  }
  template <class GROUP>
  static auto reserve(GROUP& group, int) -> decltype(group.reserve_thread_data(), void()) {
    group.reserve_thread_data();
  }
  template <class GROUP>
  static void reserve(GROUP&, long) {}
  template <class GROUP>
  static auto view(GROUP& group, uint32_t dc, int)
      -> decltype(static_cast<const uint8_t*>(group.view_thread_data(dc))) {
    return group.view_thread_data(dc);
  }
  template <class GROUP>
  static const uint8_t* view(GROUP&, uint32_t, long) {
    return nullptr;
  }

  static inline std::atomic<bool> s_used{true};
};

#endif
