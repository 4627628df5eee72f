// The allocation tracker. Its record list and file names live outside the
// settings object, so records survive delete_mgr until the host lists them.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <unordered_map>

#include "kestro_common.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

std::list<KESTRO_MEM_RECORD>* g_mem_ptrs = nullptr;
std::vector<std::string>* g_mem_files = nullptr;
// Blocks a bulk release destroyed whose owners have not released them yet,
// with the storage kept for each. The storage stays allocated until the
// owner's release frees it, so the allocator cannot hand the address to a new
// block meanwhile: an address seen here always means the destroyed block.
struct KEPT_STORAGE {
  void* storage;
  void (*free_storage)(void*);
};
std::unordered_map<const void*, KEPT_STORAGE>* g_released = nullptr;
// Serial of the next record.
uint64_t g_next_serial = 0;

// At unload, frees the bookkeeping itself when it holds nothing; records
// that are still there are real leaks and stay visible to leak checkers.
// Storage kept for destroyed blocks stays while their owners may still
// release them: the settings object's unload may run after this one (the
// order of units at unload is not fixed) and must not free its key again.
struct TRACKER_UNLOAD_HOOK {
  ~TRACKER_UNLOAD_HOOK() {
    if (g_mem_ptrs != nullptr && g_mem_ptrs->empty()) {
      delete g_mem_ptrs;
      g_mem_ptrs = nullptr;
    }
    if (g_released != nullptr && g_released->empty()) {
      delete g_released;
      g_released = nullptr;
    }
    if (g_mem_ptrs == nullptr) {
      delete g_mem_files;
      g_mem_files = nullptr;
    }
  }
} g_tracker_unload_hook;

std::vector<std::string>& mem_files() {
  if (g_mem_files == nullptr) g_mem_files = new std::vector<std::string>();
  return *g_mem_files;
}

const std::string& file_name_at(uint32_t index) {
  std::vector<std::string>& files = mem_files();
  if (index >= files.size()) throw std::out_of_range("invalid vector<T> subscript");
  return files[index];
}

std::list<KESTRO_MEM_RECORD>::iterator find_record(const void* ptr) {
  return std::find_if(g_mem_ptrs->begin(), g_mem_ptrs->end(),
                      [ptr](const KESTRO_MEM_RECORD& r) { return r.ptr == ptr; });
}
}  // namespace

void KESTRO_SETTING_MGR::store_mem_record(const char* type_name, bool is_array, void* ptr,
                                          const KESTRO_MEM_DISPOSAL* disposal, const char* file, uint32_t line,
                                          uint32_t wipe_size) {
  if (!get_mgr()->m_memory_track) return;
  if (g_mem_ptrs == nullptr) g_mem_ptrs = new std::list<KESTRO_MEM_RECORD>();
  const char* new_type = type_name ? type_name : "";
  auto existing = find_record(ptr);
  if (existing != g_mem_ptrs->end()) {
    KESTRO_ERROR(
        "Memory pointer %p already exists.%44s\nExisting at File: %s, Line: %d, Type: %s%44s\nNew at File: %s, "
        "Line: %d, Type: %s",
        ptr, "", file_name_at(existing->file_index).c_str(), existing->line, existing->type_name.c_str(), "", file,
        line, new_type);
  }
  std::string base = ZAV_COMMON::get_filename(file ? file : "");
  std::vector<std::string>& files = mem_files();
  auto at = std::find(files.begin(), files.end(), base);
  uint32_t index = static_cast<uint32_t>(at - files.begin());
  if (at == files.end()) files.push_back(base);
  g_mem_ptrs->push_front({new_type, index, line, is_array, ptr, disposal, wipe_size, g_next_serial++, false});
}

void KESTRO_SETTING_MGR::delete_mem_ptr(const void* ptr, bool is_array, const char* file, uint32_t line) {
  // A release removes its record whenever a list exists; the checks need the
  // switch, since blocks allocated while it was off have no record.
  if (g_mem_ptrs == nullptr) return;
  bool track = get_mgr()->m_memory_track;
  auto found = find_record(ptr);
  if (found == g_mem_ptrs->end()) {
    if (!track) return;
    KESTRO_ERROR("Not able to find memory delete at File: %s, Line: %d", file, line);
  }
  if (track && found->is_array != is_array) {
    KESTRO_ERROR(
        "Invalid memory deletion.%60s\nCreation at File: %s, Line: %d, Type: %s%60s\nDeletion at FIle: %s, "
        "Line: %d",
        "", file_name_at(found->file_index).c_str(), found->line, found->type_name.c_str(), "", file, line);
  }
  g_mem_ptrs->erase(found);
  if (track && find_record(ptr) != g_mem_ptrs->end()) {
    KESTRO_ERROR("Still exist delete ptr for File: %s, Line: %d, %p", file, line, ptr);
  }
}

void KESTRO_SETTING_MGR::getrid_mem_ptr_from_list(const void* ptr, const char* file, uint32_t line) {
  if (g_mem_ptrs == nullptr) return;
  auto found = find_record(ptr);
  if (found == g_mem_ptrs->end()) {
    KESTRO_ERROR("Not able to find memory to remove at File: %s, Line: %d, Pointer: %p", file, line, ptr);
  }
  g_mem_ptrs->erase(found);
}

bool KESTRO_SETTING_MGR::withdraw_mem_ptr(const void* ptr) {
  if (g_mem_ptrs == nullptr) return false;
  auto found = find_record(ptr);
  if (found == g_mem_ptrs->end()) return false;
  g_mem_ptrs->erase(found);
  return true;
}

uint64_t KESTRO_SETTING_MGR::get_mem_mark() { return g_next_serial; }

void KESTRO_SETTING_MGR::hand_mem_ptrs_to_caller(uint64_t mark) {
  if (g_mem_ptrs == nullptr) return;
  // The newest records stand first.
  for (KESTRO_MEM_RECORD& record : *g_mem_ptrs) {
    if (record.serial < mark) break;
    record.caller_owned = true;
  }
}

void KESTRO_SETTING_MGR::delete_all_mem_ptr(bool at_exit) {
  if (g_mem_ptrs == nullptr) return;
  bool standalone = is_standalone_exe();
  bool closing_line_due = false;
  // Before an internal error the caller's blocks stay: they move to the
  // front, and the release below stops at them. They stay in the list while
  // the others go, so a destructor that releases one of them finds it.
  if (!at_exit) {
    std::stable_partition(g_mem_ptrs->begin(), g_mem_ptrs->end(),
                          [](const KESTRO_MEM_RECORD& r) { return r.caller_owned; });
  }
  const auto releasable = [at_exit] { return !g_mem_ptrs->empty() && (at_exit || !g_mem_ptrs->back().caller_owned); };
  if (releasable()) {
    if (at_exit) {
      if (standalone && is_debug_enable(0)) KESTRO_INFO::trace(0, "Closing application but detected memory leak ...");
    } else {
      if (standalone) KESTRO_INFO::warning("Deleting memory before internal error");
      closing_line_due = true;
    }
  }
  // Oldest first: the list keeps the newest record in front.
  while (releasable()) {
    KESTRO_MEM_RECORD record = g_mem_ptrs->back();
    g_mem_ptrs->pop_back();
    if (record.ptr == nullptr) continue;
    if (at_exit && standalone && is_debug_enable(0)) {
      KESTRO_INFO::trace(
          1, stl_sprintf("Leak at File: %s, Line: %d, Type: %s (%p)", file_name_at(record.file_index).c_str(),
                         record.line, record.type_name.c_str(), record.ptr));
    }
    if (record.wipe_size > 0) OPENSSL_cleanse(record.ptr, record.wipe_size);
    // An object's life ends now, an array's with its owner's release; the
    // storage waits for that release either way.
    void* storage = record.disposal->destroy(record.ptr);
    if (g_released == nullptr) g_released = new std::unordered_map<const void*, KEPT_STORAGE>();
    g_released->emplace(record.ptr, KEPT_STORAGE{storage, record.disposal->free_storage});
  }
  if (g_mem_ptrs->empty()) {
    delete g_mem_ptrs;
    g_mem_ptrs = nullptr;
  }
  if (closing_line_due && standalone) KESTRO_INFO::warning("Successfully delete memory");
}

bool KESTRO_SETTING_MGR::was_released(const void* ptr) { return g_released != nullptr && g_released->count(ptr) > 0; }

size_t KESTRO_SETTING_MGR::get_released_count() { return g_released == nullptr ? 0 : g_released->size(); }

bool KESTRO_SETTING_MGR::free_released(const void* ptr) {
  if (g_released == nullptr) return false;
  auto at = g_released->find(ptr);
  if (at == g_released->end()) return false;
  KEPT_STORAGE kept = at->second;
  g_released->erase(at);
  kept.free_storage(kept.storage);
  return true;
}

void KESTRO_SETTING_MGR::release_secret_mem_ptr(uint8_t*& ptr, uint32_t size, const char* file, uint32_t line) {
  if (ptr == nullptr) return;
  uint8_t* doomed = ptr;
  ptr = nullptr;
  // A bulk release already wiped and destroyed it: only its storage is left.
  if (free_released(doomed)) return;
  // Wiped and freed even when the tracker refuses the release.
  struct WIPE_AND_FREE {
    uint8_t* p;
    uint32_t n;
    ~WIPE_AND_FREE() {
      OPENSSL_cleanse(p, n);
      delete[] p;
    }
  } release{doomed, size};
  delete_mem_ptr(doomed, true, file, line);
}

void KESTRO_SETTING_MGR::set_memory_track(bool on) { get_mgr()->m_memory_track = on; }

bool KESTRO_SETTING_MGR::get_memory_track(bool print_mgr) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  if (print_mgr) KESTRO_INFO::print_stdout(stl_sprintf("MGR: %p", static_cast<void*>(mgr)));
  return mgr->m_memory_track;
}

size_t KESTRO_SETTING_MGR::get_mem_record_count() { return g_mem_ptrs == nullptr ? 0 : g_mem_ptrs->size(); }

void kestro_release_owned_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept {
  if (data == nullptr) return;
  // A refused release (a block the tracker does not know) is reported by the
  // tracker itself; an owner that is unwinding must not throw on top of it.
  try {
    if (secret)
      KESTRO_RELEASE_SECRET_ARRAY(data, static_cast<uint32_t>(size));
    else
      KESTRO_RELEASE_ARRAY(data);
  } catch (...) {  // never-throw release
  }
  data = nullptr;
}

void kestro_free_untracked_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept {
  if (data == nullptr) return;
  if (secret) OPENSSL_cleanse(data, size);
  delete[] data;
  data = nullptr;
}

KESTRO_OWNED_BUFFER kestro_new_owned_bytes(uint64_t size, bool zero_filled) {
  uint8_t* data = zero_filled ? new uint8_t[size]() : new uint8_t[size];
  KESTRO_TRACK_ARRAY(data);
  return KESTRO_OWNED_BUFFER(data, size);
}
