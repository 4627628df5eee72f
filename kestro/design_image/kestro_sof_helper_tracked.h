// Private to the design-image sources of this folder: ownership of a tracked
// object while a design image is read or built, so that a refusal part way
// releases everything made so far through the tracker and hands out nothing.
#pragma once
#include <utility>
#include <vector>

#include "kestro_common.h"

namespace kestro_sof_helper_detail {

// One tracked object: registered when taken, released on scope exit unless
// handed out (a release after the tracker's bulk release is a no-op).
template <class T>
class TRACKED_PTR {
 public:
  TRACKED_PTR() = default;
  explicit TRACKED_PTR(T* ptr) { reset(ptr); }
  ~TRACKED_PTR() { KESTRO_RELEASE_OBJECT(m_ptr); }
  TRACKED_PTR(const TRACKED_PTR&) = delete;
  TRACKED_PTR& operator=(const TRACKED_PTR&) = delete;

  void reset(T* ptr) {
    KESTRO_RELEASE_OBJECT(m_ptr);
    m_ptr = ptr;
    if (m_ptr != nullptr) KESTRO_TRACK_OBJECT(m_ptr);
  }
  // Takes over an object that is tracked already (one that another holder
  // handed out).
  void adopt(T* ptr) {
    KESTRO_RELEASE_OBJECT(m_ptr);
    m_ptr = ptr;
  }
  T* get() const { return m_ptr; }
  // The holder's own pointer, for a call that fills it with a tracked object.
  T** address() { return &m_ptr; }
  T* operator->() const { return m_ptr; }
  // Hands the object out, still tracked; the caller owns it now.
  T* release() { return std::exchange(m_ptr, nullptr); }

 private:
  T* m_ptr = nullptr;
};

// A list of tracked objects, released last first unless handed out whole.
template <class T>
class TRACKED_LIST {
 public:
  TRACKED_LIST() = default;
  ~TRACKED_LIST() {
    while (!m_items.empty()) {
      T* item = m_items.back();
      m_items.pop_back();
      KESTRO_RELEASE_OBJECT(item);
    }
  }
  TRACKED_LIST(const TRACKED_LIST&) = delete;
  TRACKED_LIST& operator=(const TRACKED_LIST&) = delete;

  // Takes a new object; it is tracked before anything else can fail.
  void push_back(T* item) {
    KESTRO_TRACK_OBJECT(item);
    m_items.push_back(item);
  }
  const std::vector<T*>& items() const { return m_items; }
  // Appends every object to `out` (which the caller owns from then on).
  void hand_out(std::vector<T*>& out) {
    out.insert(out.end(), m_items.begin(), m_items.end());
    m_items.clear();
  }

 private:
  std::vector<T*> m_items;
};

}  // namespace kestro_sof_helper_detail
