// One opened design image held in memory: its device information, its
// configuration data records, its other vsections, its option messages, the
// raw HPS hand-off bytes and its boot loaders.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestro.h"
#include "kestro_sof_helper.h"
#include "zav_holv.h"

namespace PB {
class OPTIONS;
class HANDOFF_HPS;
}  // namespace PB

class KESTRO_SOF_READER {
 public:
  // Reads the whole image (defined in kestro/design_image/kestro_sof_reader_read.cpp).
  // Mode 1 is strict (an image error is an internal error), 2 lenient (the
  // first image error stays in the device information). Option overrides
  // are reported to `messages` (may be null).
  KESTRO_SOF_READER(const std::string& sof_input, const std::string& device_pcf, const std::string& smsf_input,
                    bool swizzle_data, bool unswizzle_data, uint32_t mode, std::vector<KESTRO_MSG>* messages);
  // A deep copy: records, vsections and messages are copied, the raw hand-off
  // bytes derived again; boot loaders are not copied.
  KESTRO_SOF_READER(const KESTRO_SOF_READER& other);
  // Empty names, lists and messages, with a copy of the device information.
  explicit KESTRO_SOF_READER(const KESTRO_SOF_DEVICE_INFO& device_info);
  // An empty reader: no names, empty device information, no records, no
  // messages.
  KESTRO_SOF_READER();
  ~KESTRO_SOF_READER();
  KESTRO_SOF_READER& operator=(const KESTRO_SOF_READER&) = delete;

  // Releases every data and vsection record, the messages and the raw
  // hand-off bytes, and empties the lists.
  void release();

  // The reader's own objects, not copies; callers also write named values.
  KESTRO_SOF_DEVICE_INFO* get_device_info();
  std::vector<KESTRO_SOF_DATA*>* get_data_list();
  std::vector<KESTRO_SOF_VDATA*>* get_vdata_list();
  // The options and PR options messages, or null; owned by the reader.
  const PB::OPTIONS* get_option_data() const;
  const PB::OPTIONS* get_pr_option_data() const;
  // The raw hand-off bytes (null when none) and their count.
  const uint8_t* get_hps_handoff_raw_data(uint32_t& size) const;
  std::vector<ZAV_KESTRO_BOOTLOADER>* get_bootloaders();
  std::string get_sof_input() const;
  std::string get_smsf_input() const;

  // The first record named `name` and, when data_name is not empty, of that
  // data name; null when none matches.
  KESTRO_SOF_DATA* get_data(const std::string& name, const std::string& data_name);
  KESTRO_SOF_DATA* find_data(const std::string& name, const std::string& data_name);
  // The first vsection record of that name, or null.
  KESTRO_SOF_VDATA* get_vdata(const std::string& name);
  KESTRO_SOF_VDATA* find_vdata(const std::string& name);

  // Creates a record from a copy of the bytes and appends it; a record of the
  // same name and data name must not exist yet.
  void add_data(const std::string& cnt_name, const std::string& data_name, const std::string& name,
                const std::string& tile_type, uint32_t x, uint32_t y, uint32_t col, uint32_t row, uint32_t size,
                const uint8_t* bytes);
  // Appends an existing record; the reader takes ownership.
  void append_data(KESTRO_SOF_DATA* data);
  // Removes the first record of that data name and hands it to the caller;
  // null when there is none.
  KESTRO_SOF_DATA* take_data(const std::string& data_name);
  void set_device_name(const std::string& name);

  // Complements every byte of every data record.
  void invert_data();
  // this = this op other, byte by byte, for every record both readers hold
  // ("klmm" records excepted). Operations: 0 OR, 1 AND, 2 XOR, 3 NOR,
  // 4 NAND, 5 XNOR.
  void apply_operation(uint32_t operation, KESTRO_SOF_READER* sof);

  // An equation of images folded left to right in one pass per record: the
  // bytes, records and checks of a copy of the first term (complemented when
  // asked) followed by apply_operation with each later term (complemented
  // when asked), without the copy's and the passes' extra memory traffic.
  // Each term is matched and checked when it is added, as apply_operation
  // would do at that point, so nothing is written when a check fails and a
  // term whose record list changes afterwards leaves the result as it was.
  // The terms' bytes are read by build() and must stay alive until then.
  class FUSED_OPERATION {
   public:
    FUSED_OPERATION(KESTRO_SOF_READER* first, bool inverted);
    ~FUSED_OPERATION();
    FUSED_OPERATION(const FUSED_OPERATION&) = delete;
    FUSED_OPERATION& operator=(const FUSED_OPERATION&) = delete;

    // Folds `sof` in with `operation` (0 OR .. 5 XNOR).
    void add(uint32_t operation, KESTRO_SOF_READER* sof, bool inverted);
    // Writes every byte of the result and hands it (tracked) to the caller;
    // once.
    KESTRO_SOF_READER* build();

   private:
    // One operand of a record: its bytes, complemented when inverted.
    struct STEP {
      const uint8_t* bytes;
      uint32_t operation;
      bool inverted;
    };
    KESTRO_SOF_READER* m_result = nullptr;
    // Per record of the result: the first term's bytes, then each later
    // operand in order.
    std::vector<std::vector<STEP>> m_steps;
    std::map<const KESTRO_SOF_DATA*, size_t> m_index;
  };
  // Fills the runs of non-zero frames of every CRAM and ERAM record whose
  // list is still empty (defined in kestro/design_image/kestro_sof_reader_frames.cpp).
  void find_data_frame_ranges();

  // The internal die name of the transceiver tile at column x, row y, as the
  // "hssi" records at that position give it; empty for none or "N/A".
  std::string get_palmo_die_info(uint32_t x, uint32_t y);

  // Replaces the boot loaders with those of the image's ptag-62 record
  // (defined in kestro/design_image/kestro_sof_reader_read.cpp).
  void read_bootloaders(const std::string& sof_input);
  // Copies the hand-off message's binary into the raw hand-off bytes; once
  // per reader.
  void read_hps_handoff_raw_data();

  // Overrides of the options message from the family's option database
  // (kestro_sof_reader_overrides.cpp). Reports every override to `messages`.
  void apply_option_overrides(std::vector<KESTRO_MSG>* messages);
  // Appends the overrides of the database lines whose keyword is `keyword`.
  static void read_option_pairs(const std::string& path, std::vector<std::string>& list, const std::string& keyword);
  // Keyword of the option database's encoding (obfuscation, not protection):
  // a non-empty text set here, else the environment value
  // KESTRO_OPTION_DB_KEYWORD, else "QWERTYLOCK". "" restores the resolution.
  static void set_option_db_keyword(const std::string& keyword);
  static std::string get_option_db_keyword();

  // Data kinds and the data names of each kind, ordered by kind.
  static const std::map<std::string, std::vector<std::string>> M_KESTRO_SOF_DATA_KIND_MAP;

 private:
  // Lets tests set the messages that image reading would fill.
  friend class KESTRO_SOF_READER_TEST_ACCESS;

  // The copy constructor's work; without copy_bytes the records get buffers
  // of their size that the caller fills.
  KESTRO_SOF_READER(const KESTRO_SOF_READER& other, bool copy_bytes);
  void release_bootloaders();

  std::string m_sof_input;
  std::string m_smsf_input;
  KESTRO_SOF_DEVICE_INFO m_device_info;
  std::vector<KESTRO_SOF_DATA*> m_data_list;
  std::vector<KESTRO_SOF_VDATA*> m_vdata_list;
  PB::OPTIONS* m_option_data = nullptr;
  PB::OPTIONS* m_pr_option_data = nullptr;
  PB::HANDOFF_HPS* m_hps_handoff_data = nullptr;
  std::vector<ZAV_KESTRO_BOOTLOADER> m_bootloaders;
  uint32_t m_hps_handoff_raw_data_size = 0;
  uint8_t* m_hps_handoff_raw_data = nullptr;
};
