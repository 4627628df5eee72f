// Label equations are built in one pass per record; these tests hold that
// result against the pass-by-pass one (a copy of the first term, then one
// KESTRO_SOF_MANAGER::apply_operation per later term) on builder images of
// TK5-SYN-A1 whose record sets differ.
#include <functional>

#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "sof_image_support.h"
#include "sofgen.h"

namespace {

// Operation codes: 0 OR, 1 AND, 2 XOR, 3 NOR, 4 NAND, 5 XNOR.
constexpr uint32_t FIRST = 0xFFFFFFFF;

struct TERM {
  std::string label;
  bool inverted;
  uint32_t operation;  // FIRST for the first term
};

class SofManagerEquationFused : public SofImageTest {
 protected:
  void SetUp() override {
    SofImageTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
  }

  // The builder's image with every section byte passed through `map` and
  // changed by `edit`.
  std::string image_file(const std::string& name, const std::function<BYTE(BYTE)>& map,
                         const std::function<void(SOFGEN_IMAGE&)>& edit) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    for (SOFGEN_SECTOR& sector : image.sectors) {
      for (SOFGEN_SECTION& section : sector.sections) {
        for (BYTE& b : section.data) b = map(b);
      }
    }
    edit(image);
    const std::string path = folder + "/" + name;
    EXPECT_EQ(image.write(path), "");
    return path;
  }

  // A lacks the core sector x3 y1, B lacks x0 y0, C holds both; section
  // bytes differ per image.
  void add_abc(KESTRO_SOF_MANAGER& manager) {
    manager.add_sof("A",
                    image_file(
                        "a.sof", [](BYTE b) { return b; },
                        [](SOFGEN_IMAGE& image) { EXPECT_TRUE(image.remove_sector("core", 3, 1)); }),
                    false, nullptr, "");
    manager.add_sof("B",
                    image_file(
                        "b.sof", [](BYTE b) { return static_cast<BYTE>(b ^ 0xA5); },
                        [](SOFGEN_IMAGE& image) { EXPECT_TRUE(image.remove_sector("core", 0, 0)); }),
                    false, nullptr, "");
    manager.add_sof("C",
                    image_file(
                        "c.sof", [](BYTE b) { return static_cast<BYTE>((b << 3) | (b >> 5)); }, [](SOFGEN_IMAGE&) {}),
                    false, nullptr, "");
  }

  // The pass-by-pass result of `terms` and its trace.
  static KESTRO_SOF_READER* passes(KESTRO_SOF_MANAGER& manager, const std::vector<KESTRO_SOF_INFO*>& local_sofs,
                                   const std::vector<TERM>& terms, std::string& trace) {
    KESTRO_SOF_READER* result = nullptr;
    for (const TERM& term : terms)
      manager.apply_operation(local_sofs, term.label, term.inverted, &result, term.operation, trace);
    return result;
  }

  // Same records in the same order with the same names, numbers and bytes,
  // and the same device and vsections.
  static void expect_same(KESTRO_SOF_READER* fused, KESTRO_SOF_READER* expected) {
    ASSERT_NE(fused, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(fused->get_device_info()->metadata_info.device_name,
              expected->get_device_info()->metadata_info.device_name);
    EXPECT_EQ(fused->get_device_info()->basic_info.device_pcf, expected->get_device_info()->basic_info.device_pcf);
    ASSERT_EQ(fused->get_vdata_list()->size(), expected->get_vdata_list()->size());
    for (size_t v = 0; v < fused->get_vdata_list()->size(); ++v) {
      const KESTRO_SOF_VDATA* f = (*fused->get_vdata_list())[v];
      const KESTRO_SOF_VDATA* e = (*expected->get_vdata_list())[v];
      EXPECT_EQ(f->name, e->name);
      EXPECT_EQ(std::vector<BYTE>(f->data, f->data + f->size), std::vector<BYTE>(e->data, e->data + e->size));
    }
    const std::vector<KESTRO_SOF_DATA*>& f = *fused->get_data_list();
    const std::vector<KESTRO_SOF_DATA*>& e = *expected->get_data_list();
    ASSERT_EQ(f.size(), e.size());
    for (size_t r = 0; r < f.size(); ++r) {
      SCOPED_TRACE(e[r]->name + " " + e[r]->data_name);
      EXPECT_EQ(f[r]->name, e[r]->name);
      EXPECT_EQ(f[r]->data_name, e[r]->data_name);
      EXPECT_EQ(f[r]->cnt_name, e[r]->cnt_name);
      EXPECT_EQ(f[r]->tile_type, e[r]->tile_type);
      EXPECT_EQ(f[r]->x, e[r]->x);
      EXPECT_EQ(f[r]->y, e[r]->y);
      EXPECT_EQ(f[r]->col, e[r]->col);
      EXPECT_EQ(f[r]->row, e[r]->row);
      ASSERT_EQ(f[r]->size, e[r]->size);
      EXPECT_EQ(std::vector<BYTE>(f[r]->data, f[r]->data + f[r]->size),
                std::vector<BYTE>(e[r]->data, e[r]->data + e[r]->size));
    }
  }

  static std::vector<std::vector<BYTE>> all_bytes(KESTRO_SOF_READER* reader) {
    std::vector<std::vector<BYTE>> out;
    for (const KESTRO_SOF_DATA* data : *reader->get_data_list()) out.emplace_back(data->data, data->data + data->size);
    return out;
  }
};

TEST_F(SofManagerEquationFused, SameAsPassByPass) {
  KESTRO_SOF_MANAGER manager(folder + "/run.xml", "tk5", false);
  add_abc(manager);
  KESTRO_SOF_READER* a = manager.get_sof_reader("A");
  KESTRO_SOF_READER* b = manager.get_sof_reader("B");
  KESTRO_SOF_READER* c = manager.get_sof_reader("C");
  // The fixture shows what the fold must leave alone: a record only B and C
  // hold, one that B lacks, and "klmm" records that later terms never reach.
  ASSERT_EQ(a->find_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
  ASSERT_EQ(b->find_data("cnt_core_data_cram_x0_y0", "cram"), nullptr);
  ASSERT_NE(c->find_data("cnt_core_data_cram_x3_y1", "cram"), nullptr);
  bool has_klmm = false;
  for (const KESTRO_SOF_DATA* data : *a->get_data_list()) has_klmm = has_klmm || data->data_name == "klmm";
  ASSERT_TRUE(has_klmm);
  const auto a_bytes = all_bytes(a);
  const auto b_bytes = all_bytes(b);
  const auto c_bytes = all_bytes(c);

  struct CASE {
    std::string equation;
    std::vector<TERM> terms;
  };
  const std::vector<CASE> cases = {
      {"~A", {{"A", true, FIRST}}},
      {"B | A", {{"B", false, FIRST}, {"A", false, 0}}},
      {"A | B ~& C", {{"A", false, FIRST}, {"B", false, 0}, {"C", false, 4}}},
      {"~A ~| ~B ^ C", {{"A", true, FIRST}, {"B", true, 3}, {"C", false, 2}}},
      {"C & ~A ~^ B | ~C", {{"C", false, FIRST}, {"A", true, 1}, {"B", false, 5}, {"C", true, 0}}},
      {"A ^ A", {{"A", false, FIRST}, {"A", false, 2}}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const CASE& c = cases[n];
    SCOPED_TRACE(c.equation);
    const std::string label = "X" + std::to_string(n);
    manager.add_sof(label, c.equation, true, nullptr, "");
    std::string trace;
    KESTRO_SOF_READER* expected = passes(manager, {}, c.terms, trace);
    expect_same(manager.get_sof_reader(label), expected);
    KESTRO_RELEASE_OBJECT(expected);
  }

  // Brackets: "#0" is "A ^ ~C" and "#1" is "#0 | B", each evaluated on its
  // own; the rest folds them in.
  manager.add_sof("BRACKETS", "C ~& ~((A ^ ~C) | B)", true, nullptr, "");
  std::string trace;
  KESTRO_SOF_INFO part0("#0", "A^~C", true, false, passes(manager, {}, {{"A", false, FIRST}, {"C", true, 2}}, trace),
                        "", nullptr);
  KESTRO_SOF_INFO part1("#1", "#0|B", true, false,
                        passes(manager, {&part0}, {{"#0", false, FIRST}, {"B", false, 0}}, trace), "", nullptr);
  KESTRO_SOF_READER* expected = passes(manager, {&part0, &part1}, {{"C", false, FIRST}, {"#1", true, 4}}, trace);
  expect_same(manager.get_sof_reader("BRACKETS"), expected);
  KESTRO_RELEASE_OBJECT(expected);

  // The terms keep their readers and bytes.
  EXPECT_EQ(all_bytes(a), a_bytes);
  EXPECT_EQ(all_bytes(b), b_bytes);
  EXPECT_EQ(all_bytes(c), c_bytes);
}

TEST_F(SofManagerEquationFused, TracesAsPassByPass) {
  KESTRO_SOF_MANAGER manager(folder + "/run.xml", "tk5", false);
  add_abc(manager);
  std::string fused_trace = "T: ";
  KESTRO_SOF_READER* fused = manager.parse_equation({}, "~A!~B%C", fused_trace);
  std::string trace = "T: ";
  KESTRO_SOF_READER* expected = passes(manager, {}, {{"A", true, FIRST}, {"B", true, 3}, {"C", false, 4}}, trace);
  EXPECT_EQ(fused_trace, "T: ~A NOR ~B NAND C");
  EXPECT_EQ(fused_trace, trace);
  expect_same(fused, expected);
  KESTRO_RELEASE_OBJECT(fused);
  KESTRO_RELEASE_OBJECT(expected);
}

// A later term that takes records away from the first one: the result holds
// the first term's records as they were when it was named, as the copy made
// at that point did.
TEST_F(SofManagerEquationFused, FirstTermChangedByALaterTerm) {
  KESTRO_SOF_MANAGER manager(folder + "/run.xml", "tk5", false);
  add_abc(manager);
  manager.add_sof("E", "@cram_hipi=pmsf:A:cram", true, nullptr, "");
  manager.add_sof("X", "A | E", true, nullptr, "");
  KESTRO_SOF_READER* a = manager.get_sof_reader("A");
  std::vector<std::pair<std::string, std::string>> names;
  for (const KESTRO_SOF_DATA* data : *a->get_data_list()) names.emplace_back(data->name, data->data_name);
  const auto a_bytes = all_bytes(a);
  ASSERT_NE(a->find_data("cnt_core_data_cram_x0_y0", "cram"), nullptr);

  KESTRO_SOF_READER* x = manager.get_sof_reader("X");
  // E took A's cram records (as hipi records).
  EXPECT_EQ(a->find_data("cnt_core_data_cram_x0_y0", "cram"), nullptr);
  KESTRO_SOF_READER* e = manager.get_sof_reader("E");
  const std::vector<KESTRO_SOF_DATA*>& records = *x->get_data_list();
  ASSERT_EQ(records.size(), names.size());
  for (size_t r = 0; r < records.size(); ++r) {
    SCOPED_TRACE(names[r].first + " " + names[r].second);
    EXPECT_EQ(records[r]->name, names[r].first);
    EXPECT_EQ(records[r]->data_name, names[r].second);
    std::vector<BYTE> expected = a_bytes[r];
    const KESTRO_SOF_DATA* other = names[r].second == "klmm" ? nullptr : e->find_data(names[r].first, names[r].second);
    for (size_t i = 0; other != nullptr && i < expected.size(); ++i) expected[i] |= other->data[i];
    EXPECT_EQ(std::vector<BYTE>(records[r]->data, records[r]->data + records[r]->size), expected);
  }
}

// A size that differs in a later term is refused before any byte is
// written, with the reader's text; the entry gets no image and nothing is
// left behind (the sanitizer build checks the release).
TEST_F(SofManagerEquationFused, SizeMismatchRefused) {
  KESTRO_SOF_MANAGER manager(folder + "/run.xml", "tk5", false);
  add_abc(manager);
  const std::string d_file = image_file(
      "d.sof", [](BYTE b) { return b; },
      [](SOFGEN_IMAGE& image) {
        for (SOFGEN_SECTOR& sector : image.sectors) {
          if (sector.cnt_name == "core" && sector.x == 1 && sector.y == 1)
            sector.sections.front().data.resize(sector.sections.front().data.size() / 2);
        }
      });
  manager.add_sof("D", d_file, false, nullptr, "");
  KESTRO_SOF_READER* d = manager.get_sof_reader("D");
  const KESTRO_SOF_DATA* short_record = nullptr;
  for (const KESTRO_SOF_DATA* data : *d->get_data_list()) {
    if (data->cnt_name == "core" && data->x == 1 && data->y == 1) {
      short_record = data;
      break;
    }
  }
  ASSERT_NE(short_record, nullptr);
  const KESTRO_SOF_DATA* full = manager.get_sof_reader("A")->find_data(short_record->name, short_record->data_name);
  ASSERT_NE(full, nullptr);
  const std::string text = short_record->name + " data size mismatch (" + std::to_string(full->size) + " vs " +
                           std::to_string(short_record->size) + ") while performing operation";

  manager.add_sof("X", "A | B & D", true, nullptr, "");
  expect_internal_error([&] { manager.get_sof_reader("X"); }, text);
  EXPECT_EQ(manager.find_info("X", false)->reader, nullptr);
  // The pass-by-pass order gives the same text.
  std::string trace;
  KESTRO_SOF_READER* result = nullptr;
  manager.apply_operation({}, "A", false, &result, FIRST, trace);
  manager.apply_operation({}, "B", false, &result, 0, trace);
  expect_internal_error([&] { manager.apply_operation({}, "D", false, &result, 1, trace); }, text);
  KESTRO_RELEASE_OBJECT(result);
}

}  // namespace
