// The PMSF legality check stand-in on builder images: its findings in order,
// and the pending-message protocol the reader relies on.
#include "zav_prsec.h"

#include <memory>

#include "sof_image_support.h"
#include "sofgen.h"

namespace {

using ZavPrsec = SofImageTest;

// Round-trips a builder image through its byte form and the POF reader, so the check sees sectors
// as a read file yields them; both steps only record failures with EXPECT, so a failed read still
// hands back the sectors object.
std::unique_ptr<POF_SECTORS> sectors_of(const SOFGEN_IMAGE& image) {
  std::vector<BYTE> bytes;
  EXPECT_EQ(image.to_bytes(bytes), "");
  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(pof_get_io_factory()->new_sectors());
  EXPECT_TRUE(pof_get_io_factory()->read_sof(&in, sectors.get())) << pof_get_io_factory()->get_last_error();
  return sectors;
}

// get_next_error takes one finding off the queue per call, so this loop returns all queued
// findings in order and stops once the count reaches zero.
std::vector<std::string> take_all(PRSEC_IFACTORY* prsec) {
  std::vector<std::string> texts;
  while (prsec->get_error_count() > 0) texts.push_back(prsec->get_next_error());
  return texts;
}

TEST_F(ZavPrsec, Findings) {
  PRSEC_IFACTORY* prsec = prsec_get_factory();
  SOFGEN_IMAGE smsf;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, smsf), "");
  const std::string smsf_path = folder + "/a.sof";
  ASSERT_EQ(smsf.write(smsf_path), "");

  SOFGEN_IMAGE pmsf;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".pmsf", SOFGEN_FILL_PATTERN, pmsf), "");
  std::unique_ptr<POF_SECTORS> same = sectors_of(pmsf);
  // Both images come from the same device and fill pattern, so the sectors agree with the SMSF
  // file: the check passes, nothing is queued, and an empty queue answers with an empty text.
  EXPECT_TRUE(prsec->check(same.get(), smsf_path));
  EXPECT_EQ(prsec->get_error_count(), 0u);
  EXPECT_EQ(prsec->get_next_error(), "");

  EXPECT_FALSE(prsec->check(nullptr, smsf_path));
  EXPECT_EQ(take_all(prsec), std::vector<std::string>{"No PMSF sectors"});
  EXPECT_FALSE(prsec->check(same.get(), folder + "/none.sof"));
  EXPECT_EQ(take_all(prsec), std::vector<std::string>{"SMSF file " + folder + "/none.sof does not exist"});

  SOFGEN_IMAGE broken = smsf;
  broken.faults.omit_header_extension = true;
  ASSERT_EQ(broken.write(folder + "/broken.sof"), "");
  EXPECT_FALSE(prsec->check(same.get(), folder + "/broken.sof"));
  EXPECT_EQ(take_all(prsec), std::vector<std::string>{"SMSF file " + folder +
                                                      "/broken.sof cannot be read: Invalid header extension "
                                                      "POF_IO_FACTORY::read_sof"});

  // Another tile type; a later check drops what an earlier one left.
  pmsf.find_sector("core", 0, 0)->tile_type = "f9";
  std::unique_ptr<POF_SECTORS> retyped = sectors_of(pmsf);
  // One failed check leaves one finding; checking the same input again still leaves exactly one,
  // so findings do not pile up from check to check.
  EXPECT_FALSE(prsec->check(retyped.get(), smsf_path));
  EXPECT_EQ(prsec->get_error_count(), 1u);
  EXPECT_FALSE(prsec->check(retyped.get(), smsf_path));
  EXPECT_EQ(take_all(prsec), std::vector<std::string>{"PMSF sector core x0 y0 has tile type f9, the SMSF has f1"});
}

}  // namespace
