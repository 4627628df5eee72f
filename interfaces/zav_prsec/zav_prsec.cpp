/*
 * Checks a PMSF's sectors against an SMSF file and hands out a process-wide checker that can be
 * replaced. check reads the SMSF from disk through the POF io and transport factories, compares
 * the device names case-insensitively, then looks up each PMSF sector that holds data by CNT name
 * and position and compares tile types. Problems are queued as formatted strings, and check clears
 * the queue when it starts, so callers drain them with get_error_count and get_next_error after
 * each check. prsec_override_factory swaps in another implementation and returns the one it
 * replaced.
 */
#include "zav_prsec.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>

#include "rux_fio.h"
#include "rux_wep.h"
#include "zav_pof.h"

PRSEC_IFACTORY::~PRSEC_IFACTORY() = default;

namespace {

// Upper-cases ASCII a to z only, so "ab_1" matches "AB_1"; the lengths must be equal.
bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
  }
  return true;
}

// The stand-in's rules: the SMSF must exist and read, name the same device,
// and hold every PMSF sector with data at the same place with the same tile
// type.
class PRSEC_FACTORY : public PRSEC_IFACTORY {
 public:
  bool check(POF_SECTORS* pmsf, const std::string& smsf_path) override {
    m_errors.clear();
    if (pmsf == nullptr) {
      add("No PMSF sectors");
      return false;
    }
    if (!FIO_FILE_SYSTEM::exists(smsf_path.c_str())) {
      add("SMSF file %s does not exist", smsf_path.c_str());
      return false;
    }
    POF_IIO_FACTORY* io = pof_get_io_factory();
    std::unique_ptr<POF_SECTORS> smsf(io->new_sectors());
    // Only the sector layout is compared: other records are stepped over.
    if (smsf != nullptr) smsf->set_keep_extra_records(false);
    bool read = false;
    {
      // The stream and transport are destroyed at the end of this block, before the comparison
      // starts.
      WEP_ZIFSTREAM stream;
      stream.open(smsf_path.c_str());
      std::unique_ptr<POF_TRANSPORT> transport(pof_get_transport_factory()->create_transport(&stream));
      // read_sof runs only when both the transport and the sector set were created; if any step
      // fails, read stays false.
      read = transport != nullptr && smsf != nullptr && io->read_sof(transport.get(), smsf.get());
    }
    if (!read) {
      const std::string reason = smsf == nullptr ? std::string("Out of memory") : io->get_last_error();
      add("SMSF file %s cannot be read: %s", smsf_path.c_str(), reason.empty() ? "Cannot read stream" : reason.c_str());
      return false;
    }
    // A device mismatch is recorded, but the sector comparison still runs, so one check can report
    // several errors.
    if (!same_name_ignoring_case(pmsf->get_device_name(), smsf->get_device_name())) {
      add("PMSF device %s does not match SMSF device %s", pmsf->get_device_name().c_str(),
          smsf->get_device_name().c_str());
    }
    // Type sector i and sector i are taken as the same PMSF sector; sectors without data are
    // skipped.
    for (DWORD i = 0; i < pmsf->get_type_sector_count(); ++i) {
      const POF_TYPE_SECTOR* type = pmsf->get_type_sector(i);
      POF_SECTOR* sector = pmsf->get_sector(i);
      if (type == nullptr || sector == nullptr || !sector->has_data()) continue;
      const POF_TYPE_SECTOR* match = find(*smsf, *type);
      if (match == nullptr) {
        add("PMSF sector %s x%u y%u is not in the SMSF", type->get_cnt_name().c_str(), type->get_x(), type->get_y());
      } else if (match->get_tile_type() != type->get_tile_type()) {
        add("PMSF sector %s x%u y%u has tile type %s, the SMSF has %s", type->get_cnt_name().c_str(), type->get_x(),
            type->get_y(), type->get_tile_type().c_str(), match->get_tile_type().c_str());
      }
    }
    return m_errors.empty();
  }

  DWORD get_error_count() const override { return static_cast<DWORD>(m_errors.size()); }

  // Errors come out in the order they were added; an empty string means the queue is empty.
  std::string get_next_error() override {
    if (m_errors.empty()) return std::string();
    std::string text = m_errors.front();
    m_errors.pop_front();
    return text;
  }

 private:
  // Returns the first SMSF type sector with the same CNT name, x and y; here the name is compared
  // case-sensitively, unlike the device name.
  static const POF_TYPE_SECTOR* find(const POF_SECTORS& smsf, const POF_TYPE_SECTOR& type) {
    for (DWORD i = 0; i < smsf.get_type_sector_count(); ++i) {
      const POF_TYPE_SECTOR* candidate = smsf.get_type_sector(i);
      if (candidate != nullptr && candidate->get_cnt_name() == type.get_cnt_name() &&
          candidate->get_x() == type.get_x() && candidate->get_y() == type.get_y()) {
        return candidate;
      }
    }
    return nullptr;
  }

  // The first vsnprintf measures the text on a copy of the list, because one call uses up a
  // va_list. The second writes into a string of that length, and size + 1 lets the terminator land
  // on the string's own end. A negative length gives an empty message.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    m_errors.push_back(text);
  }

  std::deque<std::string> m_errors;
};

PRSEC_IFACTORY* g_override = nullptr;

}  // namespace

PRSEC_IFACTORY* prsec_get_factory() {
  // Built on the first call and kept for the life of the program.
  static PRSEC_FACTORY standin;
  return g_override != nullptr ? g_override : &standin;
}

// Returns the factory in effect before the call so a caller can restore it; passing nullptr goes
// back to the built-in factory.
PRSEC_IFACTORY* prsec_override_factory(PRSEC_IFACTORY* f) {
  PRSEC_IFACTORY* before = prsec_get_factory();
  g_override = f;
  return before;
}
