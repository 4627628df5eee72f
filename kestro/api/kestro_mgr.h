// The public interface of the library: KESTRO_MGR, a holder of static entry
// points that host programs call. Opaque handles (design-image readers, ASIC
// write-back runs) cross this boundary as pointers that belong to the caller
// until the matching release call. Every entry point follows the failure
// convention of kestro_common.h: a broken precondition is an internal error
// whose source file is "kestro_mgr".
//
// The library serves one call at a time per process: its entry points share
// process-wide state (the allocation tracker among it). While one thread's
// call runs, a call from any other thread is refused with the internal error
// "KESTRO_MGR serves one call at a time per process: another thread's call is
// still running"; the running call itself may call in again. Calls from
// several threads one after the other are fine. A child process forked while
// any thread was inside a call refuses every call (it may only exec); a child
// forked while no call ran calls as its parent does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro.h"
#include "kestro_bitstream_format.h"
// KESTRO_FAMILY_NAME::pcf spells the family PCFs that entry points take.
#include "kestro_family_name.h"
#include "kestro_sof_device_info.h"

class ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE;

// A design image's further vsections, used by pointer only.
struct KESTRO_SOF_VDATA;
// The argument record of an assembly run, used by reference only.
struct KESTRO_TUSKAR_ARG;
// The root of a description tree, used by pointer only.
class ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN;

// Replacement text of a special bitstream (KESTRO_MGR::check_special_replacement)
// that the description's reader cannot use: the caller's text is at fault, not
// the description nor the program. Still an internal error, so every catch of
// one catches it.
class KESTRO_REPLACEMENT_REFUSAL : public RUX_INTERNAL_ERROR {
 public:
  enum class KIND {
    NO_ENTRY,   // an entry that is no NAME=value
    NO_KEY,     // a NAME that is none of the description's keys
    OPEN_KEYS,  // keys that no entry gives a value
    // A key that stands as the file of a design image of the description,
    // given a value that the run's reader of the description refuses there
    // (empty, or of another extension); its text is the reader's check.
    REFUSED_VALUE,
  };

  KESTRO_REPLACEMENT_REFUSAL(KIND kind, std::vector<std::string> named, std::vector<std::string> keys,
                             const std::string& description);
  // REFUSED_VALUE: `key` given `value`, where the reader takes a file of
  // `extensions` and refuses another with `check`.
  KESTRO_REPLACEMENT_REFUSAL(const std::string& key, std::string value, std::vector<std::string> extensions,
                             const std::string& check, std::vector<std::string> keys, const std::string& description);
  KIND kind() const { return m_kind; }
  // The entry, the NAME, the keys left open, or the key of the refused value.
  const std::vector<std::string>& named() const { return m_named; }
  // Every key of the description as the run reads it, sorted.
  const std::vector<std::string>& keys() const { return m_keys; }
  // The description document.
  const std::string& description() const { return m_description; }
  // REFUSED_VALUE: the value given, and the extensions of the design image
  // it must name; empty for the other kinds.
  const std::string& value() const { return m_value; }
  const std::vector<std::string>& extensions() const { return m_extensions; }

 private:
  KIND m_kind;
  std::vector<std::string> m_named;
  std::vector<std::string> m_keys;
  std::string m_description;
  std::string m_value;
  std::vector<std::string> m_extensions;
};

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;
  // The interface's own steps, which host programs do not call; declared in
  // kestro_mgr_internal.h for the interface's sources and its tests.
  class INTERNAL;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- cert (kestro_mgr_fuse.cpp, kestro_mgr_certdb.cpp)
  // Key fuses and unsigned certificates. The fuse bytes of a ".zsg" key
  // chain's root key (32 or 48 bytes, new[], owned by the caller) or null
  // with `size` 0 when the file is no key chain.
  static uint8_t* get_zsg_fuse_info(const std::string& zsg_file, uint32_t& size);
  // The 32-byte root key of a ".zpk" key-ladder file opened with `password`
  // (new[], wiped by the caller before release), or null with `size` 0 when
  // the file does not read. The file is not advanced.
  static uint8_t* get_zpk_fuse_info(const std::string& zpk_file, const std::string& password, uint32_t& size);
  // Writes an unsigned 8 KB certificate to `cert_file`; every check runs
  // before the file is opened.
  static void gen_cert(const std::string& cert_file, const uint8_t* uid, uint32_t uid_size, uint32_t flag,
                       const uint8_t* challenge, std::vector<const uint8_t*> device_ids, uint32_t device_id_size,
                       const std::string& family, bool version_flag);

  // The engineering-certificate database: the store the settings choose
  // (kestro_cert_store.h); every change passes the owner gate on the
  // console. `user` is accepted and not used: the stored owner is the name
  // given at the gate. A certificate whose root-key digest is no family's
  // is refused as input (KESTRO_INPUT_REFUSAL; of no file for the bytes).
  static void add_cert_database(const uint8_t* data, uint32_t size, const std::string& user);
  static void add_cert_database(const std::string& cert_file, const std::string& user);
  // True when the certificate was found, whatever the gate or the deletion
  // then gave; it is saved to `cert_file` (when not empty) first.
  static bool delete_cert_database(const std::string& uid, const std::string& cert_file);
  // The 8192 stored bytes (new[], owned by the caller) or null; `family` and
  // `user` (may be null) receive the row's label and owner.
  static uint8_t* read_cert_database(std::string uid, bool print, std::string* family, std::string* user);
  // As above, written to `cert_file` when found and `cert_file` is not
  // empty; true when found.
  static bool read_cert_database(std::string uid, const std::string& cert_file, bool print, std::string* family,
                                 std::string* user);
  // Prints family, UID and owner of every stored certificate.
  static void query_cert_database();
  // What the 8 KB certificate in `data` says about itself, read for
  // `family` without printing; a malformed certificate is an internal error.
  static void get_cert_info(const uint8_t* data, uint32_t size, const std::string& family, KESTRO_CERT_INFO& info);
  // The kind name of a certificate type flag ("ENGINEERING", ...); "" for a
  // flag of no kind.
  static std::string get_cert_kind_name(uint32_t flag);
  // --- end of cert
  // --- handles (kestro_mgr_handles.cpp, kestro_mgr_legacy.cpp)
  // Opens `sof_file` as a design-image reader handle (registered with the
  // allocation tracker; the caller releases it with delete_sof_reader_ptr),
  // or reuses `sof_reader` unchanged when that is not null. With
  // `use_embedded`, an image that carries finished bitstreams gives them
  // instead: null is returned, `full_data` holds the full (or PR) items,
  // `io_data` the periphery items (or nothing), and `info` (may be null) the
  // stored device information. Both lists must be empty on entry; their items
  // belong to the caller. `msgs` receives the reader's messages.
  static void* get_sof_reader_ptr(std::string sof_file, const std::string& smsf_file, KESTRO_SOF_DEVICE_INFO* info,
                                  bool swizzle, bool unswizzle, bool use_embedded, std::vector<KESTRO_DATA>& full_data,
                                  std::vector<KESTRO_DATA>& io_data, std::vector<KESTRO_MSG>& msgs, void* sof_reader);
  // A new tracked handle holding a copy of the reader (boot loaders are not
  // copied); null for null.
  static void* duplicate_sof_reader_ptr(void* sof_reader);
  // Releases a handle; null is ignored.
  static void delete_sof_reader_ptr(void* sof_reader);
  // True when the handle was opened on exactly these image and SMSF paths;
  // false for a null handle.
  static bool is_sof_reader_file_match(void* sof_reader, std::string sof_file, std::string smsf_file);
  // The text of the image's encrypted IP core strings; empty when none.
  static std::string get_core_string(void* sof_reader);
  // A new byte array (the caller's, delete[]) with a copy of the image's
  // debug files vsection and its size; null with size 0 when none.
  static uint8_t* get_sld_data(void* sof_reader, uint32_t& size);
  // Makes the image of a reader handle name another part of its device PCF:
  // a bitstream built from the handle then names that part. `part` is a
  // part of the parts list of the image's device PCF that the device set
  // knows, by any of its names (orderable, package or programming name); the
  // reader takes its orderable name, which an image of that part records.
  // Any other name is an internal error.
  static void set_sof_reader_part(void* sof_reader, const std::string& part);
  // The CRC-16, creator text and comment text of a programming file in the
  // tagged-record container format, of any extension. Each output may be
  // null; one whose record the file lacks keeps what it held.
  static void read_legacy_zav_file(std::string file, uint16_t* crc, std::string* creator, std::string* comment);

 private:
  // Appends one item per record of an embedded bitstream blob (records of a
  // 16-bit type, a 32-bit size and the payload, little-endian) to the empty
  // list; the items own plain new[] arrays.
  static void get_embedded_rbf_from_data(const uint8_t* kestro_data, uint32_t kestro_data_size,
                                         std::vector<KESTRO_DATA>& data);
  static void get_embedded_rbf_from_vdata(const KESTRO_SOF_VDATA* vdata_ptr, std::vector<KESTRO_DATA>& data);

 public:
  // --- end of handles

  // --- generate and embed (kestro_mgr_generate.cpp, kestro_mgr_embed.cpp)
  // The bitstream of an opened design image, one item per 4 KB block, built
  // by one run of the family assembler. The condition is one of "FULL",
  // "FULL|CVP_CAPABLE", "FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH",
  // "PERIPH|CVP_CAPABLE", "PR", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"
  // or "FPGA_FIRST". `sof_reader` is a reader handle of `sof_file` (".sof" or
  // ".pmsf") for that device and family and is required. `thread_count`
  // below 1 means one worker per core; at most 64 are used. `info` (may be
  // null) receives the image's device information: when it records an error
  // nothing is built and the list is empty. `msgs` receives the run's
  // warnings. The items, and their bytes (delete[]), belong to the caller; a
  // failed call hands out none. A CvP condition for an image whose options
  // lack what it needs, and a programmer folder without a description for
  // the image, are KESTRO_SETTING_REFUSAL (kestro_common.h).
  static std::vector<KESTRO_DATA> create_bitstream(std::string device, std::string device_pcf, std::string family_pcf,
                                                   std::string sof_file, std::string cmf_firmware_source,
                                                   bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask,
                                                   std::string if_continue_condition, KESTRO_SOF_DEVICE_INFO* info,
                                                   void* sof_reader, int thread_count, std::vector<KESTRO_MSG>& msgs);
  // A named bitstream that needs no design image, described by
  // "xml/<family_pcf>_<special_name>.xml" of the programmer folder. `msgs`
  // must be empty on entry.
  static std::vector<KESTRO_DATA> create_special_bitstream(std::string device, std::string device_pcf,
                                                           std::string family_pcf, std::string cmf_firmware_source,
                                                           uint32_t jtagid, uint32_t jtagmask, std::string special_name,
                                                           std::vector<KESTRO_MSG>& msgs,
                                                           std::string default_value_replacement);
  // The keys of the description that create_special_bitstream reads for
  // `special_name` on `device_pcf`: the values written as keys ("KESTRO_",
  // then capitals, digits and underscores) that its reader would replace,
  // those of the elements that the run's conditions keep (an element whose
  // __if_continue__ or __if_skip__ drops it holds none); sorted, each once.
  // `default_value_replacement` is the text that run would get: every entry
  // (empty ones aside) must be NAME=value with a NAME among the keys, and
  // every key must get a value, and a key that stands as the file of a
  // design image must get a value its reader takes, else
  // KESTRO_REPLACEMENT_REFUSAL. The
  // description is read as the run reads it, schema and conditions
  // included; one that does not read is refused as that file's input
  // (KESTRO_INPUT_REFUSAL), the reader's reasons printed as errors.
  static std::vector<std::string> check_special_replacement(std::string device_pcf, std::string family_pcf,
                                                            std::string special_name,
                                                            std::string default_value_replacement);

  // Builds the bitstreams of `input_sof` and writes a copy of it carrying
  // them as `output_sof` (both ".sof" or both ".pmsf"): the full (or PR)
  // bitstream and, for a CvP-capable ".sof", the periphery one. False, with
  // a line on standard output and no file written, when the image cannot
  // carry them (unsupported device, or an error recorded in the image). A
  // programmer folder without a description for the image is
  // KESTRO_SETTING_REFUSAL, as for create_bitstream.
  static bool embedded_rbf_into_sof(const std::string& input_sof, const std::string& output_sof,
                                    const std::string& cmf_firmware_source, bool swizzle, bool unswizzle,
                                    uint32_t thread_count, std::vector<KESTRO_MSG>& msgs);
  // Writes a copy of `input_sof` as `output_sof` whose boot loader is read
  // from the hex file `bootloader_hex` (".hex" or ".ihex"). Returns "" on
  // success, else why nothing was written.
  static std::string embedded_bootloader_into_sof(const std::string& input_sof, const std::string& output_sof,
                                                  const std::string& bootloader_hex);
  // Reads the hex file `bootloader_hex` as embedded_bootloader_into_sof
  // takes it, with no image: "" when it reads, else the text that call
  // returns for it. Data outside the on-chip window 0xFFE00000 - 0xFFE40000
  // are an internal error. `record_count`, when given, receives the number of
  // boot-loader records the file holds (0 would remove an image's boot loader).
  static std::string check_bootloader_hex(const std::string& bootloader_hex, size_t* record_count = nullptr);

 private:
  // The reader handle must be of `sof_file` and of the device and family
  // PCFs (the family PCF with "_family"); `device` is not compared.
  static void check_setup_integrity(void* sof_reader, std::string sof_file, std::string device, std::string device_pcf,
                                    std::string family_pcf);
  // The fields both entry points fill alike: names, debug features, JTAG id
  // and mask texts, the CMF firmware source.
  static void setup_family_arg(KESTRO_TUSKAR_ARG* argument, std::string device_pcf, std::string family_pcf,
                               bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask, std::string cmf_firmware_source,
                               std::string if_continue_condition);

 public:
  // --- end of generate and embed

  // --- analysis (kestro_mgr_analysis.cpp, kestro_mgr_firmware.cpp, kestro_mgr_flash.cpp)
  // Analyses an ".rbf" file into one item per block (the item owns its
  // bytes) with the part number and family in `info`. Returns "" on success,
  // else what is wrong with the file; a missing file or a name without
  // ".rbf" is an internal error.
  static std::string analyze_bitstream(std::string rbf_file, std::vector<KESTRO_DATA>& data,
                                       KESTRO_BITSTREAM_INFO& info);
  // The same analysis and result for a caller that only lists the items:
  // each has its size and type and no bytes (`data` null), so the file is
  // checked where it was read and no block is copied. It also refuses what
  // the analysis cannot see: a file cut after a whole section (other than as
  // many sections behind a main section as its signature descriptor
  // counts), a CMF image alone, and a main section whose key select
  // disagrees with its key blocks or AES fields. A check that fails, these
  // as the analysis's own, gives "Fail to check bitstream integrity"; its
  // text is the library's last internal error
  // (KESTRO_SETTING_MGR::get_assertion_error).
  static std::string analyze_bitstream_layout(std::string rbf_file, std::vector<KESTRO_DATA>& items,
                                              KESTRO_BITSTREAM_INFO& info);
  // Empty, or the part number of an ".rbf" file followed by its family.
  static std::vector<std::string> get_rbf_opn_info(std::string rbf_file);
  // "" for a sound bitstream file, else the first failure's text.
  static std::string check_bitstream_integrity(std::string file, int mode);
  // The design-image parser's report on the image.
  static std::string check_sof_integrity(std::string sof_file);
  // "SHA_384" or "SHA_256": the hash kind of a main descriptor block, or of
  // a CMF image when `is_cmf`.
  static std::string get_bitstream_hash(const uint8_t* data, bool is_cmf);
  // Writes every block of an ".rbf", ".cmf", ".fw", ".cert" or ".dat" file
  // of `family` as ".dat" text to `output_file` (`dump_mode` 0 in full, 1
  // summary lines with block numbers, 2 without them). With `repair` the
  // file is repaired into `output_file` (".rbf", or ".fw" for a firmware
  // image) and that file is dumped beside it. `quiet` leaves out the
  // analysis's messages.
  static void dump_file(const std::string& input_file, const std::string& output_file, const std::string& family,
                        uint32_t thread_count, bool repair, bool quiet, uint8_t dump_mode);

  // One firmware file (".fw" or ".cmf") of a device out of an official
  // archive: a new[] array of `size` bytes that the caller owns, or null
  // with the archive's error text in `message`.
  static uint8_t* get_official_firmware(std::string family, std::string device_pcf, std::string filename,
                                        std::string sha, uint32_t& size, std::string& message, std::string type);

  // Patches of finished blocks in the caller's buffers; each touched 4 KB
  // block gets a fresh CRC.
  static void update_cmf_main_image_count(uint8_t* data, uint32_t image_count);
  static void update_cmf_main_image_pointers(uint8_t* data, std::vector<uint64_t> pointers,
                                             std::vector<uint64_t> rsu_pointers);
  static void update_cmf_hash_in_signature_block(uint8_t* signature_block, const uint8_t* source, bool is_block);
  static void update_io_main_descriptor_flash_info(uint8_t* main_descriptor_data, uint8_t* signature_data,
                                                   const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table);
  // The QSPI table of a document whose root is one <qspi_table>, in the file
  // `file` or in `size` bytes named `name`, checked to pack into a
  // descriptor's table area: a new table that belongs to the caller until
  // delete_qspi_table. Whatever is wrong with the document is refused as its
  // fault (KESTRO_INPUT_REFUSAL naming it); the reader's reasons are printed
  // as error lines.
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* read_qspi_table(const std::string& file);
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* read_qspi_table(const char* data, size_t size,
                                                                    const std::string& name);
  // Releases a table of read_qspi_table; null is ignored.
  static void delete_qspi_table(ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table);
  // --- end of analysis
  // --- writeback (kestro_mgr_writeback.cpp)
  // ASIC write-back runs. A write-back file is named by extension: ".wbf" a
  // message in wire form, ".wbftxt" one in text form, ".wbfptr" a message in
  // memory named by KESTRO_WRITEBACK_MGR::get_pointer_file_name (its owner
  // keeps it). The handle is an opaque assembler that later runs of the same
  // device reuse; it belongs to the caller until delete_asic_writeback.
  // Output goes to `returned_data` as one item of the whole bitstream (the
  // caller owns the item's array), or with no list to the ".rbf" file
  // `output_rbf`. A failed call leaves no item of its own in the list.
  static void* get_asic_writeback_and_run(const std::string& writeback_file, const std::string& output_rbf,
                                          std::vector<KESTRO_DATA>* returned_data);
  // The message as `size` bytes (text form when `is_text`); `rbf` must be
  // null and receives the bitstream, a new[] array the caller owns.
  static void* get_asic_writeback_and_run(const uint8_t* data, uint32_t size, bool is_text, uint8_t*& rbf,
                                          uint32_t& rbf_size);
  // Runs the handle again on a further message. A message of another device
  // replaces the handle (the old one is freed) with a new run.
  static void asic_writeback_partial_run(void*& writeback_mgr, const std::string& writeback_file,
                                         const std::string& output_rbf, std::vector<KESTRO_DATA>* returned_data);
  // The byte form: returns the bitstream, a new[] array the caller owns.
  static uint8_t* asic_writeback_partial_run(void*& writeback_mgr, const uint8_t* data, uint32_t size, bool is_text,
                                             uint32_t& rbf_size);
  // Frees the handle and sets it to null.
  static void delete_asic_writeback(void*& writeback_mgr);
  // The device name that the message of `writeback_file` carries.
  static std::string read_asic_writeback_device(const std::string& writeback_file);
  // The fixed description of a write-back run over the message named
  // `writeback_file`: a new tracked tree that the caller (or the run it is
  // handed to) releases.
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* build_asic_writeback_xml(const std::string& writeback_file);
  // --- end of writeback

  // --- names (kestro_mgr_names.cpp)
  // The families and parts a caller names, as the entry points take them.
  // The normal names (lower case, no "_family") of every family, first
  // family first; with `engineering_root_key` only of the families whose
  // engineering certificates carry the root-key digest.
  static std::vector<std::string> get_family_names(bool engineering_root_key);
  // The normal name of the family that `family` spells, in any letter case,
  // with or without "_family"; "" when it spells none.
  static std::string get_family_name(const std::string& family);
  // The device PCF (lower case) and family (normal form) of a part or device
  // named by any of its names, from the device set or else the parts list;
  // the outputs keep what they held when neither knows the name, which must
  // not be empty.
  static void get_device_pcfs(const std::string& name, std::string& device_pcf, std::string& family);
  // The first parts-list line of a part named by any of its names
  // (orderable, package or programming name): the name the list holds it
  // by, with its device PCF (lower case) and family (normal form); "" and
  // both outputs empty when the list holds no line of it with a device PCF.
  static std::string find_listed_part(const std::string& part, std::string& device_pcf, std::string& family);
  // The orderable names of the parts listed for `device_pcf` that the
  // device set knows, in list order.
  static std::vector<std::string> get_listed_parts(const std::string& device_pcf);
  // --- end of names
};
