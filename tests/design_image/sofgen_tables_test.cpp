// The builder keeps its own copies of the data-name table and the tile die
// catalogue, so that a fault in the library's tables is not copied into
// every image; these tests keep the copies equal.
#include "sofgen_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_test_access.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(SofgenTables, DataNamesEqualTheLayoutDatabase) {
  std::map<std::string, std::pair<std::string, std::string>> builder;
  for (const SOFGEN_DATA_NAME& row : sofgen_data_name_table())
    builder[lower(row.cnt_kind + "+" + row.data_kind)] = {row.cnt, row.data};
  EXPECT_EQ(builder.size(), 16u);
  EXPECT_EQ(builder, KESTRO_DATABASE_TEST_ACCESS::cnt_data_name_table());

  std::set<std::tuple<std::string, std::string, std::string, std::string>> variants, library;
  for (const SOFGEN_DATA_NAME_VARIANT& row : sofgen_data_name_variants())
    variants.insert({row.family, lower(row.cnt_kind + "+" + row.data_kind), row.cnt, row.data});
  for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all()) {
    for (const KESTRO_FAMILY_SOF_DATA_NAME& row : family.sof_data_names)
      library.insert({family.name, row.key, row.cnt, row.data});
  }
  EXPECT_EQ(library.size(), 1u);
  EXPECT_EQ(variants, library);
}

// Section ids are fixed per data name: one id for each name, one name for each id.
TEST(SofgenTables, SectionIdsFollowDataNames) {
  std::map<std::string, DWORD> id_of;
  std::map<DWORD, std::set<std::string>> names_of;
  for (const SOFGEN_DATA_NAME& row : sofgen_data_name_table()) {
    auto inserted = id_of.emplace(row.data, row.id);
    EXPECT_EQ(inserted.first->second, row.id) << row.data;
    names_of[row.id].insert(row.data);
  }
  for (const auto& entry : names_of) EXPECT_EQ(entry.second.size(), 1u) << entry.first;
}

TEST(SofgenTables, DieCatalogueEqualsTheLibrary) {
  std::set<std::tuple<std::string, DWORD, DWORD>> builder, library;
  for (const SOFGEN_DIE& die : sofgen_die_catalogue()) builder.insert({die.key, die.die_type, die.voren_type});
  for (const auto& row : M_KESTRO_PALMO_INFO_MAP)
    library.insert({row.first, row.second.die_type, row.second.voren_type});
  EXPECT_EQ(builder.size(), 14u);
  EXPECT_EQ(builder, library);
  // The device tile codes name the first revision of each kind.
  const char* codes[] = {"Q4370A", "Q4372A", "Q4371A", "Q4386A", "Q4394A"};
  for (DWORD code = 0; code < 5; ++code) {
    ASSERT_NE(sofgen_die_of_tile_code(code), nullptr);
    EXPECT_EQ(sofgen_die_of_tile_code(code)->key, codes[code]);
  }
  EXPECT_EQ(sofgen_die_of_tile_code(5), nullptr);
  EXPECT_EQ(sofgen_die_of_type(45), nullptr);
}

}  // namespace
