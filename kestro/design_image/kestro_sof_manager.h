// The labelled design images of one assembly run: image files, label
// equations that combine other labels byte by byte, and derived images built
// from parts of other images, from the write-back data or from per-device
// sector masks. Entries are evaluated lazily, at most once, on the caller's
// thread.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class KESTRO_SOF_READER;
struct ZAV_DEV_INFO;

// One labelled entry. It owns its reader unless that is the caller's
// external reader.
class KESTRO_SOF_INFO {
 public:
  KESTRO_SOF_INFO(const std::string& label, const std::string& value, bool is_operation, bool swizzle,
                  KESTRO_SOF_READER* reader, const std::string& output_file, KESTRO_SOF_READER* external_reader);
  // Only frees: releases an owned reader through the tracker and never
  // writes or raises (the output image is written by
  // KESTRO_SOF_MANAGER::release_infos).
  ~KESTRO_SOF_INFO();
  KESTRO_SOF_INFO(const KESTRO_SOF_INFO&) = delete;
  KESTRO_SOF_INFO& operator=(const KESTRO_SOF_INFO&) = delete;

  // Writes the output image from the reader when the entry names an output
  // file; without a reader prints the skip warning and writes nothing.
  void write_output();

  std::string label;  // unique; "#<n>" labels are the bracket parts of one equation
  std::string value;  // file name, equation or derived form
  bool is_operation;
  bool swizzle;
  bool processing = false;  // set during the entry's own evaluation
  KESTRO_SOF_READER* reader;
  std::string output_file;
  KESTRO_SOF_READER* external_reader;  // the caller's; never deleted here
};

class KESTRO_SOF_MANAGER {
 public:
  // xml_input must have the extension ".xml"; device_pcf must not be empty.
  KESTRO_SOF_MANAGER(const std::string& xml_input, const std::string& device_pcf, bool swizzle);
  // Only frees the entries, releasing their readers through the tracker.
  // Writes nothing and raises nothing: a manager destroyed while an error
  // unwinds leaves no half-finished output. The owner calls release_infos()
  // on its success path.
  ~KESTRO_SOF_MANAGER();
  KESTRO_SOF_MANAGER(const KESTRO_SOF_MANAGER&) = delete;
  KESTRO_SOF_MANAGER& operator=(const KESTRO_SOF_MANAGER&) = delete;

  // Adds one entry: a design-image file (".sof", ".pmsf", ".dmsf") or, with
  // is_operation, a label equation or derived form. A refused entry is not
  // added.
  void add_sof(const std::string& label, const std::string& value, bool is_operation,
               KESTRO_SOF_READER* external_reader, const std::string& output_file);
  // Adds the entry "I AM WRITEBACK" holding the arrays of a write-back
  // message as "core" records; complete when added. device_layout may be
  // null.
  void add_writeback_sof(const std::string& device_pcf, const std::string& writeback_file, ZAV_DEV_INFO* device_layout);

  // The evaluated image of `label` (an empty or unknown label falls back to
  // the first entry); owned by the manager. Null only with allow_null_sof.
  KESTRO_SOF_READER* get_sof(const std::string& label, bool allow_null_sof);
  // The evaluated image of `label`, which must exist; owned by the manager.
  KESTRO_SOF_READER* get_sof_reader(const std::string& label);
  // The reader of "I AM WRITEBACK", without evaluation.
  KESTRO_SOF_READER* get_writeback_sof();

  // The entry of `label`; with allow_empty an empty or unknown label gives
  // the first entry after a warning.
  KESTRO_SOF_INFO* find_info(const std::string& label, bool allow_empty);
  // Gives the entry its reader, at most once; a label that reaches itself is
  // refused.
  void evaluate(KESTRO_SOF_INFO* info);
  // Opens one design-image file and checks its device against the run's.
  // The caller owns the reader.
  KESTRO_SOF_READER* load_sof(const std::string& file);

  // The equation machinery over a normalised expression. local_sofs holds
  // the bracket parts ("#<n>") evaluated so far; trace is extended by each
  // step. The returned readers belong to the caller.
  KESTRO_SOF_READER* parse_equation(std::vector<KESTRO_SOF_INFO*> local_sofs, const std::string& equation,
                                    std::string& trace);
  // Folds `label` (complemented when inverted) into *result with the
  // pending operation; with no pending operation (0xFFFFFFFF) *result
  // becomes the label's copy.
  void apply_operation(std::vector<KESTRO_SOF_INFO*> local_sofs, const std::string& label, bool inverted,
                       KESTRO_SOF_READER** result, uint32_t operation, std::string& trace);
  // A new copy of the image of `label` (a "#<n>" part or an entry),
  // complemented when inverted.
  KESTRO_SOF_READER* get_sof_copy(std::vector<KESTRO_SOF_INFO*> local_sofs, const std::string& label, bool inverted);

  // The release step of a successful run: evaluates every entry that names
  // an output file and has no image yet, writes each entry's output image
  // and destroys the entries, last first.
  void release_infos();

  // The sector grid of the run's device: xcount x ycount sector type
  // indexes in row order, NO_SECTOR where the position holds no sector.
  void get_sector_cnoc_map(std::vector<uint32_t>& map, uint32_t& xcount, uint32_t& ycount);
  // The DR frame map of one sector type from its sector file: a new tracked
  // array of frame_bit values that the caller releases with
  // KESTRO_RELEASE_ARRAY.
  uint32_t* get_dr_frame_maps(const std::string& family_pcf, const std::string& sector_type, uint32_t& frame_count,
                              uint32_t& frame_bit, uint32_t& dr0, uint32_t& dr1);

  // The value of a CNOC map position that holds no sector.
  static constexpr uint32_t NO_SECTOR = 0xFFFFFFFF;
  // The reserved labels.
  static const char* const PMSF_LABEL;       // "I AM PMSF"
  static const char* const WRITEBACK_LABEL;  // "I AM WRITEBACK"
  // The write-back groups in order, each with its array names in order:
  // "cram" (cram, cram_clear, region_mask_lutram), "eram" (eram,
  // region_mask_eram), "regscan" (regscan).
  static const std::vector<std::pair<std::string, std::vector<std::string>>> M_WRITEBACK_GROUPS;

 private:
  friend class KESTRO_SOF_MANAGER_TEST_ACCESS;

  // Evaluation of an equation entry: brackets first, then the rest.
  void evaluate_equation(KESTRO_SOF_INFO* info);
  // The derived forms (kestro_sof_manager_derived.cpp); each sets
  // info->reader or, for an extraction from an image with an error, leaves
  // it null.
  void evaluate_pmsf_extraction(KESTRO_SOF_INFO* info);       // "@cram=pmsf:", "@eram=pmsf:", "@cram_hipi=pmsf:"
  void evaluate_writeback_extraction(KESTRO_SOF_INFO* info);  // "@cram=writeback:", "@eram=...", "@regscan=..."
  void evaluate_base(KESTRO_SOF_INFO* info);                  // "@base=B+@cram=C" and its kin
  void evaluate_dr_masks(KESTRO_SOF_INFO* info);              // "FULLCHIP_CRAM_DR0_SET", "FULLCHIP_CRAM_DR1_SET"

  std::vector<KESTRO_SOF_INFO*> m_info;  // owned, in order of addition
  std::string m_sof_device_name;         // device name of the images loaded so far
  std::string m_device_pcf;              // the run's device PCF; never empty
  bool m_swizzle;                        // for every reader opened and every output image
  bool m_dmsf_pending = false;           // a ".dmsf" came first; the next image is compared by PCF
};
