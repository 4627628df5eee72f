// The design-image manager over builder images of TK5-SYN-A1: adding
// entries, label equations, loading and look-up, and the release step.
#include <algorithm>
#include <functional>

#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "rux_fio.h"
#include "sof_image_support.h"
#include "sofgen.h"

namespace {

typedef std::function<BYTE(BYTE)> BYTE_MAP;
typedef std::function<BYTE(const std::vector<BYTE>&)> COMBINE;

class SofManagerCore : public SofImageTest {
 protected:
  // The tests look at the manager after the errors they provoke.
  void SetUp() override {
    SofImageTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
    xml = folder + "/run.xml";
  }

  // The builder's image of `device` with every section byte passed through
  // `map`, changed by `edit`, as the file `name`.
  std::string image_file(const std::string& name, const BYTE_MAP& map,
                         const std::function<void(SOFGEN_IMAGE&)>& edit = nullptr,
                         const std::string& device = "TK5-SYN-A1") {
    SOFGEN_IMAGE image;
    std::string kind = ZAV_COMMON::get_extension(name);
    EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
    for (SOFGEN_SECTOR& sector : image.sectors) {
      for (SOFGEN_SECTION& section : sector.sections) {
        for (BYTE& b : section.data) b = map(b);
      }
    }
    if (edit) edit(image);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(image.write(path), "");
    return path;
  }

  // Three images of one device with different section bytes; A lacks the
  // core sector at x3 y1 that B and C hold.
  void add_abc(KESTRO_SOF_MANAGER& manager) {
    manager.add_sof("A",
                    image_file(
                        "a.sof", [](BYTE b) { return b; },
                        [](SOFGEN_IMAGE& image) { EXPECT_TRUE(image.remove_sector("core", 3, 1)); }),
                    false, nullptr, "");
    manager.add_sof("B", image_file("b.sof", [](BYTE b) { return static_cast<BYTE>(b ^ 0xA5); }), false, nullptr, "");
    manager.add_sof("C", image_file("c.sof", [](BYTE b) { return static_cast<BYTE>((b << 3) | (b >> 5)); }), false,
                    nullptr, "");
  }

  // Every record of `result` is a record of the first source, with the same
  // name and data name and in the same order, whose bytes are `combine` of
  // the same-named records' bytes of the sources ("klmm" records are not
  // combined and keep `first` of the first source's byte).
  static void expect_combined(KESTRO_SOF_READER* result, const std::vector<KESTRO_SOF_READER*>& sources,
                              const COMBINE& combine, const BYTE_MAP& first) {
    ASSERT_NE(result, nullptr);
    const std::vector<KESTRO_SOF_DATA*>& records = *result->get_data_list();
    const std::vector<KESTRO_SOF_DATA*>& first_records = *sources[0]->get_data_list();
    ASSERT_EQ(records.size(), first_records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      const KESTRO_SOF_DATA* data = records[r];
      ASSERT_EQ(data->name, first_records[r]->name);
      ASSERT_EQ(data->data_name, first_records[r]->data_name);
      std::vector<const KESTRO_SOF_DATA*> inputs;
      for (KESTRO_SOF_READER* source : sources) {
        inputs.push_back(source->find_data(data->name, data->data_name));
        ASSERT_NE(inputs.back(), nullptr) << data->name;
        ASSERT_EQ(inputs.back()->size, data->size);
      }
      for (uint32_t i = 0; i < data->size; ++i) {
        std::vector<BYTE> bytes;
        for (const KESTRO_SOF_DATA* input : inputs) bytes.push_back(input->data[i]);
        const BYTE expected = data->data_name == "klmm" ? first(bytes[0]) : combine(bytes);
        ASSERT_EQ(data->data[i], expected) << data->name << " " << data->data_name << " byte " << i;
      }
    }
  }

  // The bytes of every record, to show that a source stays unchanged.
  static std::vector<std::vector<BYTE>> all_bytes(KESTRO_SOF_READER* reader) {
    std::vector<std::vector<BYTE>> out;
    for (const KESTRO_SOF_DATA* data : *reader->get_data_list()) out.emplace_back(data->data, data->data + data->size);
    return out;
  }

  std::string xml;
};

BYTE keep(BYTE b) { return b; }
BYTE invert(BYTE b) { return static_cast<BYTE>(~b); }

TEST_F(SofManagerCore, ConstructionChecks) {
  expect_internal_error([&] { KESTRO_SOF_MANAGER manager(xml, "", false); }, "!m_device_pcf.empty()");
  expect_internal_error([&] { KESTRO_SOF_MANAGER manager(folder + "/run.txt", "tk5", false); },
                        "gen_strcmp(ZAV_COMMON::get_extension(xml_input.c_str()), \".xml\") == 0");
}

TEST_F(SofManagerCore, AddingRefusesAndAddsNothing) {
  KESTRO_SOF_MANAGER manager(xml, "tk5", false);
  manager.add_sof("A", folder + "/a.sof", false, nullptr, "");
  struct CASE {
    std::string label, value;
    bool is_operation;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"", "a.sof", false, "Label: , Value: a.sof"},
      {"X", "", true, "Label: X, Value: "},
      {"X", "A", true, "Missing operator '~', '|', '&' and/or '^' in sof operation \"A\""},
      // Too short or a second "+": not a derived shape, and no operator.
      {"X", "@cram=pmsf:", true, "Missing operator '~', '|', '&' and/or '^' in sof operation \"@cram=pmsf:\""},
      {"X", "@cram_hipi=pmsf:", true,
       "Missing operator '~', '|', '&' and/or '^' in sof operation \"@cram_hipi=pmsf:\""},
      {"X", "@base=A+B+@cram=C", true,
       "Missing operator '~', '|', '&' and/or '^' in sof operation \"@base=A+B+@cram=C\""},
      {"X", "FULLCHIP_CRAM_DR0_SET:", true,
       "Missing operator '~', '|', '&' and/or '^' in sof operation \"FULLCHIP_CRAM_DR0_SET:\""},
      {"I AM PMSF", "A | B", true, "label != \"I AM PMSF\""},
      {"I AM PMSF", "p.sof", false, "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\""},
      {"I AM WRITEBACK", "p.sof", false, "label != \"I AM PMSF\" && label != \"I AM WRITEBACK\""},
      {"I AM WRITEBACK", "p.pmsf", false, "label != \"I AM WRITEBACK\""},
      {"I AM WRITEBACK", "p.dmsf", false, "label != \"I AM WRITEBACK\""},
      {"X", "p.bin", false, "File p.bin must have extension \".sof\""},
      {"A", "b.sof", false, "Found duplicated SOF label A"},
      {"A", "~B", true, "Found duplicated SOF label A"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.label + " = " + c.value);
    expect_internal_error([&] { manager.add_sof(c.label, c.value, c.is_operation, nullptr, ""); }, c.error);
  }
  // Nothing refused was added: "X" is still free, and only "A" is there.
  expect_internal_error([&] { manager.find_info("X", false); },
                        "Label X cannot be found to complete the SOF operation");

  // What is accepted: the derived shapes with one character after their
  // prefix, the reserved PMSF label on PMSF and DMSF files, prefix inversion.
  const std::vector<std::pair<std::string, std::string>> operations = {
      {"O1", "~A"},
      {"O2", "@cram=pmsf:X"},
      {"O3", "@eram=pmsf:X"},
      {"O4", "@cram_hipi=pmsf:X"},
      {"O5", "@cram=writeback:c"},
      {"O6", "@regscan=writeback:r"},
      {"O7", "@base=A+@eram=B"},
      {"O8", "FULLCHIP_CRAM_DR1_SET"},
      {"O9", "FULLCHIP_CRAM_DR0_SET:cram"},
  };
  for (const auto& operation : operations) manager.add_sof(operation.first, operation.second, true, nullptr, "");
  manager.add_sof("I AM PMSF", "p.pmsf", false, nullptr, "");
  expect_internal_error([&] { manager.add_sof("I AM PMSF", "p.dmsf", false, nullptr, ""); },
                        "Found duplicated SOF label I AM PMSF");
  EXPECT_EQ(manager.find_info("O9", false)->value, "FULLCHIP_CRAM_DR0_SET:cram");
  EXPECT_TRUE(manager.find_info("O1", false)->is_operation);
}

TEST_F(SofManagerCore, EquationsCombineLeftToRight) {
  KESTRO_SOF_MANAGER manager(xml, "tk5", false);
  add_abc(manager);
  manager.add_sof("NOT_A", "~A", true, nullptr, "");
  manager.add_sof("OR", "A | B", true, nullptr, "");
  manager.add_sof("LTR", "A | B ~& C", true, nullptr, "");
  manager.add_sof("NOR", "A ~| ~B", true, nullptr, "");
  manager.add_sof("BRACKET", "~(A ^ B) & C", true, nullptr, "");
  manager.add_sof("XNOR", "(A ^ C) ~^ B", true, nullptr, "");
  manager.add_sof("CHAIN", "OR & ~NOT_A", true, nullptr, "");

  // The sources are requested first so that their bytes can be compared
  // before and after.
  KESTRO_SOF_READER* a = manager.get_sof_reader("A");
  KESTRO_SOF_READER* b = manager.get_sof_reader("B");
  KESTRO_SOF_READER* c = manager.get_sof_reader("C");
  const auto a_bytes = all_bytes(a);
  const auto b_bytes = all_bytes(b);
  const auto c_bytes = all_bytes(c);
  ASSERT_EQ(a->find_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
  ASSERT_NE(b->find_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);

  expect_combined(
      manager.get_sof_reader("NOT_A"), {a}, [](const std::vector<BYTE>& v) { return invert(v[0]); }, invert);
  // Only A's records: B's core x3 y1 is not added.
  expect_combined(
      manager.get_sof_reader("OR"), {a, b}, [](const std::vector<BYTE>& v) { return static_cast<BYTE>(v[0] | v[1]); },
      keep);
  EXPECT_EQ(manager.get_sof_reader("OR")->find_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
  // No precedence: NOT((A OR B) AND C).
  expect_combined(
      manager.get_sof_reader("LTR"), {a, b, c},
      [](const std::vector<BYTE>& v) { return static_cast<BYTE>(~((v[0] | v[1]) & v[2])); }, keep);
  expect_combined(
      manager.get_sof_reader("NOR"), {a, b},
      [](const std::vector<BYTE>& v) { return static_cast<BYTE>(~(v[0] | static_cast<BYTE>(~v[1]))); }, keep);
  expect_combined(
      manager.get_sof_reader("BRACKET"), {a, b, c},
      [](const std::vector<BYTE>& v) { return static_cast<BYTE>(static_cast<BYTE>(~(v[0] ^ v[1])) & v[2]); }, invert);
  expect_combined(
      manager.get_sof_reader("XNOR"), {a, b, c},
      [](const std::vector<BYTE>& v) { return static_cast<BYTE>(~((v[0] ^ v[2]) ^ v[1])); }, keep);
  expect_combined(
      manager.get_sof_reader("CHAIN"), {a, b},
      [](const std::vector<BYTE>& v) { return static_cast<BYTE>((v[0] | v[1]) & v[0]); }, keep);

  // The named images keep their readers and bytes; a request gives the same
  // reader again.
  EXPECT_EQ(manager.get_sof_reader("A"), a);
  EXPECT_EQ(all_bytes(a), a_bytes);
  EXPECT_EQ(all_bytes(b), b_bytes);
  EXPECT_EQ(all_bytes(c), c_bytes);
}

TEST_F(SofManagerCore, EquationErrors) {
  KESTRO_SOF_MANAGER manager(xml, "tk5", false);
  add_abc(manager);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A label that reaches itself, directly or through another equation.
      {"A | X1", "!info->processing"},
      {"Y2 & A", "!info->processing"},
      // A pair of brackets around a lone bracket part.
      {"((A | B)) & C", "*o != (*l)->label"},
      // The label-expression routines refuse these before parsing.
      {"A |", "ERROR: Invalid last char of label"},
      {"~~A", "ERROR: Invalid '~' operator in a label"},
      {"A||B", "ERROR: Invalid double operation"},
      {"A | Z", "Label Z cannot be found to complete the SOF operation"},
  };
  manager.add_sof("Y2", "~X2", true, nullptr, "");
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].first);
    const std::string label = "X" + std::to_string(n + 1);
    manager.add_sof(label, cases[n].first, true, nullptr, "");
    expect_internal_error([&] { manager.get_sof_reader(label); }, cases[n].second);
  }

  // The parser's own checks, on normalised equations.
  const std::vector<std::pair<std::string, std::string>> parsed = {
      {"~~A", "!inverted"},
      {"A||B", "label_count == opeation_count"},
      {"A|", "label_count == (opeation_count + 1)"},
      {"~1", "((*i) >= 'a' && (*i) <= 'z') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'"},
      {"A~B", "label.empty()"},
      {"#0|A", "i != local_sofs.end()"},
  };
  for (const auto& c : parsed) {
    SCOPED_TRACE(c.first);
    std::string trace;
    expect_internal_error([&] { manager.parse_equation({}, c.first, trace); }, c.second);
  }
}

TEST_F(SofManagerCore, EquationTraces) {
  KESTRO_SOF_MANAGER manager(xml, "tk5", false);
  add_abc(manager);
  manager.add_sof("X", "A ~| ~B", true, nullptr, "");
  manager.add_sof("Y", "(A | B) & C", true, nullptr, "");
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_debug_level(1);
  manager.get_sof("X", false);
  manager.get_sof("Y", false);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  std::vector<std::pair<uint32_t, std::string>> traces;
  for (const ZAV_COMMON_MSG_RECORD& m : printed) {
    if (m.type == ZAV_COMMON_MSG_UT_TRACE) traces.emplace_back(m.indent, m.text);
  }
  // The bracket part "#0" is evaluated before the rest of the equation.
  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0, "Label X equation => A NOR ~B"}, {1, "SOF label X : A NOR ~B"}, {0, "Label Y equation => (A OR B) AND C"},
      {3, "Temp SOF label Y #0 : A OR B"}, {1, "SOF label Y : #0 AND C"},
  };
  EXPECT_EQ(traces, expected);
}

TEST_F(SofManagerCore, LoadingComparesDevices) {
  const std::string a1 = image_file("a1.sof", keep);
  const std::string s1 = image_file("s1.sof", keep, nullptr, "TK5-SYN-S1-PKG");
  const std::string dmsf = image_file("d.dmsf", keep);
  const std::string other_dmsf = image_file("tk4.dmsf", keep, nullptr, "tk4");
  {
    // A DMSF first: the next image is compared by device PCF and names the
    // device; a third image must then carry that name.
    KESTRO_SOF_MANAGER manager(xml, "tk5", false);
    KESTRO_SOF_READER* d = manager.load_sof(dmsf);
    KESTRO_SOF_READER* s = manager.load_sof(s1);
    expect_internal_error([&] { manager.load_sof(a1); },
                          "Previous device name is \"TK5-SYN-S1\", current device name is \"TK5-SYN-A1\"");
    // A later DMSF keeps the name.
    KESTRO_SOF_READER* d2 = manager.load_sof(dmsf);
    KESTRO_SOF_READER* s2 = manager.load_sof(s1);
    for (KESTRO_SOF_READER* reader : {d, s, d2, s2}) KESTRO_RELEASE_OBJECT(reader);
  }
  {
    KESTRO_SOF_MANAGER manager(xml, "tk5", false);
    KESTRO_SOF_READER* a = manager.load_sof(a1);
    expect_internal_error([&] { manager.load_sof(s1); },
                          "Previous device name is \"TK5-SYN-A1\", current device name is \"TK5-SYN-S1\"");
    expect_internal_error([&] { manager.load_sof(other_dmsf); },
                          "Previous device PCF is \"tk5\", current device PCF is \"tk4\"");
    expect_internal_error([&] { manager.load_sof(folder + "/none.sof"); },
                          "SOF file " + folder + "/none.sof does not exist");
    KESTRO_RELEASE_OBJECT(a);
  }
}

TEST_F(SofManagerCore, LookUp) {
  const std::string a1 = image_file("a1.sof", keep);
  KESTRO_SOF_MANAGER empty(xml, "tk5", false);
  EXPECT_EQ(empty.get_sof("A", true), nullptr);
  expect_internal_error([&] { empty.get_sof("A", false); }, "sof != NULL || allow_null_sof");

  KESTRO_SOF_MANAGER manager(xml, "tk5", false);
  manager.add_sof("A", a1, false, nullptr, "");
  manager.add_sof("B", "~A", true, nullptr, "");
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // An unknown label falls back to the first entry.
  KESTRO_SOF_READER* first = manager.get_sof("Z", false);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(first, manager.get_sof_reader("A"));
  EXPECT_NE(manager.get_sof("B", false), first);
  const std::vector<std::string> texts = printed_texts();
  const auto warning =
      std::find(texts.begin(), texts.end(), "Cannot match SOF label Z in database, use the first defined SOF file");
  ASSERT_NE(warning, texts.end());
  EXPECT_EQ(printed[warning - texts.begin()].type, ZAV_COMMON_MSG_WARNING);
  expect_internal_error([&] { manager.get_sof("", true); }, "label.size()");
  expect_internal_error([&] { manager.get_sof_reader("Z"); }, "Label Z cannot be found to complete the SOF operation");
  expect_internal_error([&] { manager.get_writeback_sof(); },
                        "Label I AM WRITEBACK cannot be found to complete the SOF operation");

  // The caller's reader is used as it is and stays the caller's.
  KESTRO_SOF_READER external(a1, "tk5", "", false, false, 1, nullptr);
  manager.add_sof("E", a1, false, &external, "");
  manager.add_sof("NOT_E", "~E", true, nullptr, "");
  EXPECT_EQ(manager.get_sof_reader("E"), &external);
  expect_combined(
      manager.get_sof_reader("NOT_E"), {&external}, [](const std::vector<BYTE>& v) { return invert(v[0]); }, invert);
  manager.release_infos();
  EXPECT_EQ(external.get_data_list()->size(), 58u);
}

// An internal error during a run: the manager that the unwinding destroys
// writes none of its outputs and frees everything once, whether the error
// released the tracked blocks first or left them to their owners.
TEST_F(SofManagerCore, DestroyedWhileAnErrorUnwinds) {
  const std::string a1 = image_file("a1.sof", keep);
  const std::string out_a = folder + "/out_a.sof";
  const std::string out_x = folder + "/out_x.sof";
  for (bool bulk_release : {true, false}) {
    SCOPED_TRACE(bulk_release ? "bulk release" : "owners release");
    KESTRO_SETTING_MGR::set_test_assertion(!bulk_release);
    KESTRO_SETTING_MGR::set_memory_track(true);
    try {
      KESTRO_SOF_MANAGER manager(xml, "tk5", false);
      manager.add_sof("A", a1, false, nullptr, out_a);
      manager.add_sof("X", "(A | ~A) & Z", true, nullptr, out_x);
      manager.get_sof_reader("A");
      manager.get_sof_reader("X");
      ADD_FAILURE() << "no internal error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Label Z cannot be found to complete the SOF operation");
    }
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_a.c_str()));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_x.c_str()));
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
}

// An output whose evaluation leaves no image (an extraction from a PMSF
// image that carries an error) is evaluated by the release step, which then
// writes nothing for it.
TEST_F(SofManagerCore, ReleaseSkipsAnOutputWithoutImage) {
  const std::string pmsf =
      image_file("p.pmsf", keep, [](SOFGEN_IMAGE& image) { image.faults.header_sector_count_delta = 1; });
  KESTRO_SOF_READER broken(pmsf, "tk5", "", false, false, 2, nullptr);
  ASSERT_FALSE(broken.get_device_info()->error_info.msg.empty());
  const std::string out = folder + "/x.sof";
  KESTRO_SETTING_MGR::set_memory_track(true);
  {
    KESTRO_SOF_MANAGER manager(xml, "tk5", false);
    manager.add_sof("I AM PMSF", pmsf, false, &broken, "");
    manager.add_sof("X", "@cram=pmsf:cram", true, nullptr, out);
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    manager.release_infos();
    KESTRO_SETTING_MGR::set_standalone_exe(false);
  }
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{"Evaluate SOF Label X because SOF need to be outputted",
                                      "Skip writing SOF " + out + " because equation is not evaluated"}));
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out.c_str()));
  // The caller's reader is left to the caller; everything else is freed.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// The release step evaluates an output that nobody requested and writes
// every output as a debug image that reads back with the entry's bytes.
TEST_F(SofManagerCore, ReleaseEvaluatesAndWritesOutputs) {
  const std::string a1 = image_file("a1.sof", keep);
  const std::string out_a = folder + "/out_a.sof";
  const std::string out_x = folder + "/out_x.sof";
  KESTRO_SOF_READER a(a1, "tk5", "", false, false, 1, nullptr);
  KESTRO_SETTING_MGR::set_memory_track(true);
  {
    KESTRO_SOF_MANAGER manager(xml, "tk5", false);
    manager.add_sof("A", a1, false, nullptr, out_a);
    manager.add_sof("X", "~A", true, nullptr, out_x);
    manager.get_sof_reader("A");
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out_a.c_str()));
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    manager.release_infos();
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    // Nothing is left to release.
    EXPECT_EQ(manager.get_sof("A", true), nullptr);
  }
  // The pending output is evaluated first; the entries are written last first.
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{"Evaluate SOF Label X because SOF need to be outputted", "SOF label X : ~A",
                                      "Writing SOF " + out_x + " ...", "Writing SOF " + out_a + " ..."}));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  KESTRO_SETTING_MGR::set_memory_track(false);

  // Both read back as images of the device; every record of A comes back,
  // complemented in X ("klmm" records are not written).
  for (const std::string& out : {out_a, out_x}) {
    SCOPED_TRACE(out);
    KESTRO_SOF_READER written(out, "tk5", "", false, false, 1, nullptr);
    size_t compared = 0;
    for (const KESTRO_SOF_DATA* data : *a.get_data_list()) {
      if (data->data_name == "klmm") continue;
      const KESTRO_SOF_DATA* back = written.find_data(data->name, data->data_name);
      ASSERT_NE(back, nullptr) << data->name;
      ASSERT_EQ(back->size, data->size) << data->name;
      for (uint32_t i = 0; i < data->size; ++i) {
        const BYTE expected = out == out_a ? data->data[i] : invert(data->data[i]);
        ASSERT_EQ(back->data[i], expected) << data->name << " byte " << i;
      }
      ++compared;
    }
    EXPECT_GT(compared, 50u);
  }
}

}  // namespace
