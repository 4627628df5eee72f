// The device-set loader: the shipped file, the override, and the structural
// checks that refuse a broken set with a located text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kestro_test_fixtures.h"
#include "standin_device_set.h"

namespace {

const std::string kFixtures = kestro_fixture_path("device_set/");
const std::string kShipped = std::string(KESTRO_SOURCE_DATA_DIR) + "/device_set/standin_device_set.xml";

// A scratch file removed at the end of the scope.
class temp_file {
 public:
  // mkstemp fills in the XXXXXX of `name` in place, so `path_` holds the real file name after the
  // call. The text goes out in one write, and the descriptor is closed before any test opens the
  // file by path.
  explicit temp_file(const std::string& text) {
    char name[] = "/tmp/devset_test_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      ssize_t written = write(fd, text.data(), text.size());
      (void)written;
      close(fd);
    }
  }
  // Each temp_file removes its own file when its scope ends, so every case in the rule loop below
  // gets a fresh file that is gone after that iteration.
  ~temp_file() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A minimal valid set; `device_body`, `extra` and `layout_body` replace parts of it.
std::string mini_set(
    const std::string& device_body, const std::string& extra = "",
    const std::string& layout_body = "<field id=\"302\" name=\"MAGIC_NUMBER\" byte=\"0\" width=\"32\"/>") {
  // The set is valid as built. The tuskar family gives SECTOR the types dummy and f1, and f1's
  // BBUS block sets BBUS_BIT_COUNT to 2, which is the count the chain cases are checked against.
  // The default layout body is one 32-bit field at byte 0, well inside the 4096-byte block.
  // `extra` lands after the device and before the closing tag, so that is where the cases add
  // extra devices and parts.
  return "<?xml version=\"1.0\"?>\n<device_set format=\"1\" synthetic=\"yes\">\n"
         "<descriptor_layout name=\"L\" block=\"TK_MAIN_DESCR\" bytes=\"4096\">" +
         layout_body +
         "</descriptor_layout>\n"
         "<family name=\"tuskar\" code=\"0\" layout=\"L\">"
         "<cnt_kind name=\"SECTOR\" types=\"dummy f1\"/><cnt_kind name=\"AIB\" types=\"1\"/>"
         "<sector_type cnt=\"SECTOR\" name=\"f1\"><block data=\"BBUS\"><param name=\"BBUS_BIT_COUNT\" "
         "values=\"2\"/></block></sector_type>"
         "</family>\n"
         "<device pcf=\"fx1\" enum=\"301\" family=\"tuskar\" user_string=\"FX1\">" +
         device_body + "</device>\n" + extra + "</device_set>\n";
}

// A 1 by 1 tile grid needs exactly one code. The "tile codes" case widens x to 2 with the same
// single code.
const std::string kGrid = "<tile_grid x=\"1\" y=\"1\" codes=\"0\"/>";
// A 2 by 1 SECTOR array with both positions filled. The f1 sector lists two chains, matching
// BBUS_BIT_COUNT 2, and the dummy sector lists none. Most refusal cases change just one rule of
// this baseline.
const std::string kArray =
    "<array cnt=\"SECTOR\" max_x=\"2\" max_y=\"1\">"
    "<sector x=\"0\" y=\"0\" type=\"f1\" cnoc_x=\"2\" cnoc_y=\"1\" bbus_chains=\"13 16\"/>"
    "<sector x=\"1\" y=\"0\" type=\"dummy\" cnoc_x=\"63\" cnoc_y=\"63\"/></array>";

}  // namespace

TEST(DeviceSetLoader, ShippedFileLoads) {
  std::string error;
  // read() reports failure as a null result and fills `error`, which the assertion prints.
  auto set = STANDIN_DEVICE_SET::read(kShipped, error);
  ASSERT_TRUE(set) << error;
  // These counts tie the test to the shipped file's contents. Adding a device or part there means
  // updating them.
  EXPECT_EQ(set->devices().size(), 11u);
  EXPECT_EQ(set->parts().size(), 14u);
  // The family lookup accepts both a mixed-case name with a "_Family" suffix and a bare lowercase
  // name.
  ASSERT_TRUE(set->find_family("Tuskar_Family"));
  EXPECT_EQ(set->find_family("wiralunde")->code, 1u);
  const STANDIN_DEVICE* tk7 = set->find_device("TK7");
  ASSERT_TRUE(tk7);
  // A copied layout carries the source's arrays and derived parameters.
  const STANDIN_ARRAY* sector = tk7->find_array("sector");
  ASSERT_TRUE(sector);
  // ARRAY_COUNT holds the grid size, 4 by 2, so ARRAY_TYPE has 4 × 2 = 8 entries, one per sector.
  EXPECT_EQ(sector->find_param("ARRAY_COUNT")->values, (std::vector<DWORD>{4, 2}));
  EXPECT_EQ(sector->find_param("ARRAY_TYPE")->values, (std::vector<DWORD>{2, 5, 5, 2, 12, 9, 12, 2}));
  const STANDIN_PARAM* cnoc = sector->find_param("CNOC_ADDRESSES");
  // With width 4, values 20..23 form row 20 / 4 = 5.
  EXPECT_EQ(cnoc->width, 4u);
  EXPECT_EQ(std::vector<DWORD>(cnoc->values.begin() + 20, cnoc->values.begin() + 24), (std::vector<DWORD>{6, 2, 0, 0}));
  // Rows shorter than the longest chain list are padded with 0.
  const STANDIN_PARAM* chains = sector->find_param("BBUS_CHAIN_SIZES");
  EXPECT_EQ(chains->width, 2u);
  // The width is 2 because the longest chain list has two entries. That gives 8 sectors × 2 = 16
  // values, and sectors with a single chain read as 13, 0.
  EXPECT_EQ(chains->values, (std::vector<DWORD>{13, 16, 13, 16, 13, 16, 13, 16, 13, 0, 13, 0, 13, 0, 13, 16}));
  EXPECT_EQ(tk7->find_array("IO")->find_param("IOSSM_AUX_MASTER")->values, (std::vector<DWORD>{1, 0}));
  // base_device points at the very object find_device returns, so the base link is resolved within
  // the loaded set.
  EXPECT_EQ(set->find_device("tk5revb")->base_device, set->find_device("tk5"));
  // Parts: any of the three names, any case; enumeration 2 + file position.
  const STANDIN_PART* part = set->find_part("tk5rsynb1");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->name, "TK5R-SYN-B1");
  EXPECT_EQ(part->enumeration, 9u);
  // The package name also finds the part.
  EXPECT_EQ(set->find_part("TK5-SYN-S1-PKG")->device_pcf, "tk5");
  EXPECT_EQ(set->find_layout("STANDIN_TK_MAIN_DESCR_V1")->fields.size(), 80u);
}

TEST(DeviceSetLoader, OverrideSwapsAndRestores) {
  // get() hands out a shared pointer to the set in use, so pointers can be compared to tell sets
  // apart.
  auto before = STANDIN_DEVICE_SET::get();
  ASSERT_TRUE(before);
  {
    STANDIN_DEVICE_SET_OVERRIDE scope(kFixtures + "array_type_26.xml");
    auto set = STANDIN_DEVICE_SET::get();
    ASSERT_NE(set, before);
    const STANDIN_DEVICE* device = set->find_device("fx1");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->find_array("SECTOR")->find_param("ARRAY_TYPE")->values, (std::vector<DWORD>{26}));
    // tk5 is absent inside the scope, so the override replaces the whole set rather than merging
    // the fixture into it.
    EXPECT_FALSE(set->find_device("tk5"));
  }
  // The very same pointer comes back after the scope: the earlier set is put back, not reloaded.
  EXPECT_EQ(STANDIN_DEVICE_SET::get(), before);
}

TEST(DeviceSetLoader, RefusedFileNamesFileLineAndPart) {
  const std::string path = kFixtures + "part_unknown_device.xml";
  auto before = STANDIN_DEVICE_SET::get();
  try {
    // The override constructor throws std::runtime_error when the file is refused. Its text is
    // "path:line: message".
    STANDIN_DEVICE_SET_OVERRIDE scope(path);
    FAIL() << "the override accepted a part with an unknown device";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path + ":16: part \"FX9-SYN-T1\" names unknown device \"fx9\"");
  }
  // load() returns the same located text, and the next line shows it is also kept as the last
  // error.
  EXPECT_EQ(STANDIN_DEVICE_SET::load(path), path + ":16: part \"FX9-SYN-T1\" names unknown device \"fx9\"");
  EXPECT_EQ(standin_last_error(), path + ":16: part \"FX9-SYN-T1\" names unknown device \"fx9\"");
  // A failed load keeps the set in use.
  EXPECT_EQ(STANDIN_DEVICE_SET::get(), before);
}

TEST(DeviceSetLoader, StructuralRulesRefuse) {
  // An empty `expected` means the text must load. Any other value must be refused with that
  // fragment somewhere in the message.
  struct rule_case {
    const char* what;
    std::string text;
    const char* expected;  // part of the error text
  };
  // This part is valid on its own. The two "shared by two parts" cases add a second part that
  // clashes with it on one key. In one of them the package "a-syn-pkg" differs from "A-SYN-PKG"
  // only in case, so names are compared without case.
  const std::string hash_part =
      "<part name=\"A-SYN\" device=\"fx1\" package=\"A-SYN-PKG\" zav_name=\"ASYN\" opn_hash=\"0x1\"/>";
  // Numeric edges: substr(22) drops the 22-character "<?xml version=\"1.0\"?>\n" so the doctype
  // text has one declaration. 859 is one above the 1..858 enum range. 4294967296 is 2^32, one past
  // a DWORD. 0x1000000000000 is 2^48. 256 exceeds 255. 17 is the length of user_string="FX1". Byte
  // 4095 plus 9 bits runs past 4096 × 8 bits. 441 is one past 440. Field B at byte 3 bit 7 falls
  // inside A's bits 0..31.
  const rule_case cases[] = {
      {"valid", mini_set(kGrid + kArray), ""},
      {"schema", mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"1\" max_y=\"1\"/>"), "sector"},
      {"not synthetic", "<device_set format=\"1\" synthetic=\"no\"/>", ":1:"},
      {"doctype",
       "<?xml version=\"1.0\"?><!DOCTYPE device_set [<!ENTITY e \"x\">]>\n" + mini_set(kGrid + kArray).substr(22),
       "document type declaration"},
      {"missing position",
       mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"2\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"dummy\" cnoc_x=\"2\" cnoc_y=\"1\"/>"
                        "<sector x=\"0\" y=\"0\" type=\"dummy\" cnoc_x=\"2\" cnoc_y=\"1\"/></array>"),
       "is given twice"},
      {"sector count",
       mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"2\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"dummy\" cnoc_x=\"2\" cnoc_y=\"1\"/></array>"),
       "holds 1 sectors, not 2"},
      {"chain count",
       mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"1\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"f1\" cnoc_x=\"2\" cnoc_y=\"1\" bbus_chains=\"13\"/></array>"),
       "has 1 BBUS chains, its type has 2"},
      {"chains without BBUS",
       mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"1\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"dummy\" cnoc_x=\"2\" cnoc_y=\"1\" bbus_chains=\"1\"/></array>"),
       "no BBUS block"},
      {"unknown type",
       mini_set(kGrid + "<array cnt=\"SECTOR\" max_x=\"1\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"zz\" cnoc_x=\"2\" cnoc_y=\"1\"/></array>"),
       "\"zz\" is not a type of SECTOR"},
      {"kind of another family",
       mini_set(kGrid + "<array cnt=\"ESRAM\" max_x=\"1\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"1\" cnoc_x=\"2\" cnoc_y=\"1\"/></array>"),
       "not a CNT kind"},
      {"grid too wide",
       mini_set(kGrid + "<array cnt=\"AIB\" max_x=\"256\" max_y=\"1\">"
                        "<sector x=\"0\" y=\"0\" type=\"1\" cnoc_x=\"2\" cnoc_y=\"1\"/></array>"),
       "outside 1..255"},
      {"tile codes", mini_set("<tile_grid x=\"2\" y=\"1\" codes=\"0\"/>" + kArray), "needs 2 codes"},
      {"enum range", mini_set(kGrid + kArray).replace(mini_set(kGrid + kArray).find("301"), 3, "859"), "1..858"},
      {"number too large", mini_set(kGrid + kArray).replace(mini_set(kGrid + kArray).find("301"), 3, "4294967296"),
       "not a number that fits"},
      {"hash above 48 bits",
       mini_set(kGrid + kArray,
                "<part name=\"A-SYN\" device=\"fx1\" package=\"A-SYN-PKG\" "
                "zav_name=\"ASYN\" opn_hash=\"0x1000000000000\"/>"),
       "opn_hash"},
      {"name shared by two parts",
       mini_set(kGrid + kArray,
                hash_part +
                    "<part name=\"B-SYN\" device=\"fx1\" package=\"a-syn-pkg\" zav_name=\"BSYN\" opn_hash=\"0x2\"/>"),
       "duplicate part name"},
      {"hash shared by two parts",
       mini_set(kGrid + kArray,
                hash_part +
                    "<part name=\"B-SYN\" device=\"fx1\" package=\"B-SYN-PKG\" zav_name=\"BSYN\" opn_hash=\"0x1\"/>"),
       "repeats its opn_hash"},
      {"die location",
       mini_set(kGrid + kArray,
                "<part name=\"A-SYN\" device=\"fx1\" package=\"A-SYN-PKG\" zav_name=\"ASYN\" "
                "opn_hash=\"0x1\"><die location=\"HSSI_3_0\" type=\"29\"/></part>"),
       "unknown die location"},
      {"die type",
       mini_set(kGrid + kArray,
                "<part name=\"A-SYN\" device=\"fx1\" package=\"A-SYN-PKG\" zav_name=\"ASYN\" "
                "opn_hash=\"0x1\"><die location=\"MAIN\" type=\"6\"/></part>"),
       "unknown die type 6"},
      {"layout_of chain",
       mini_set(kGrid + kArray,
                "<device pcf=\"fx2\" enum=\"302\" family=\"tuskar\" user_string=\"FX2\" layout_of=\"fx1\"/>"
                "<device pcf=\"fx3\" enum=\"303\" family=\"tuskar\" user_string=\"FX3\" layout_of=\"fx2\"/>"),
       "which copies another device"},
      {"own base",
       mini_set(kGrid + kArray)
           .replace(mini_set(kGrid + kArray).find("user_string=\"FX1\""), 17, "user_string=\"FX1\" base=\"fx1\""),
       "is its own base"},
      {"duplicate user string",
       mini_set(kGrid + kArray,
                "<device pcf=\"fx2\" enum=\"302\" family=\"tuskar\" user_string=\"fx1\" layout_of=\"fx1\"/>"),
       "duplicate device name"},
      {"field overlap",
       mini_set(kGrid + kArray, "",
                "<field id=\"302\" name=\"A\" byte=\"0\" width=\"32\"/><field id=\"303\" name=\"B\" byte=\"3\" "
                "bit=\"7\" width=\"1\"/>"),
       "overlap"},
      {"reserved overlap",
       mini_set(kGrid + kArray, "",
                "<field id=\"302\" name=\"A\" byte=\"0\" width=\"32\"/><reserved byte=\"2\" bits=\"8\" what=\"r\"/>"),
       "reserved range"},
      {"field outside block", mini_set(kGrid + kArray, "", "<field id=\"302\" name=\"A\" byte=\"4095\" width=\"9\"/>"),
       "outside the block"},
      {"field id range", mini_set(kGrid + kArray, "", "<field id=\"441\" name=\"A\" byte=\"0\" width=\"8\"/>"),
       "outside 1..440"},
  };
  // Each case is written to its own scratch file and read with a fresh error string, so one
  // message cannot leak into the next case.
  for (const rule_case& c : cases) {
    temp_file file(c.text);
    std::string error;
    auto set = STANDIN_DEVICE_SET::read(file.path(), error);
    if (std::string(c.expected).empty()) {
      EXPECT_TRUE(set) << c.what << ": " << error;
      continue;
    }
    EXPECT_FALSE(set) << c.what;
    // rfind with start 0 succeeds only at position 0, so this checks that the error begins with
    // the scratch path and a colon.
    EXPECT_EQ(error.rfind(file.path() + ":", 0), 0u) << c.what << ": " << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
  }
}

TEST(DeviceSetLoader, RefusesMissingAndOversizedFiles) {
  std::string error;
  EXPECT_FALSE(STANDIN_DEVICE_SET::read("/nonexistent/standin.xml", error));
  EXPECT_EQ(error, "/nonexistent/standin.xml:0: cannot read the device-set file");
  // 16 MiB plus one byte of spaces, one byte over the size limit.
  temp_file big(std::string(16u * 1024 * 1024 + 1, ' '));
  EXPECT_FALSE(STANDIN_DEVICE_SET::read(big.path(), error));
  EXPECT_NE(error.find("larger than 16 MiB"), std::string::npos) << error;
}
