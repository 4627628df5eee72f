// Copies of the analysis result records.
#include "kestro_bitstream_format.h"

// Overwrites each field with the one in `info`; a null `info`, or one with more than 8 device
// identities, fails a check before any field is changed.
void KESTRO_CERT_INFO::copy_from(const KESTRO_CERT_INFO* info) {
  KESTRO_CHECK(info != NULL);
  KESTRO_CHECK_MSG(info->device_identities.size() <= 8, "%s", "device_identities.size() <= 8");
  signed_ = info->signed_;
  engineering = info->engineering;
  cmf_version = info->cmf_version;
  uid = info->uid;
  name = info->name;
  flag = info->flag;
  // Clearing first makes the loop replace the identities already held rather than add to them.
  device_identities.clear();
  for (const std::string& identity : info->device_identities) device_identities.push_back(identity);
}

void KESTRO_CMF_INFO::copy_from(const KESTRO_CMF_INFO* info) {
  KESTRO_CHECK(info != NULL);
  cmf_version = info->cmf_version;
  jtagid = info->jtagid;
  jtagid_mask = info->jtagid_mask;
  sha384 = info->sha384;
}

void KESTRO_FIRMWARE_MFEST_INFO::copy_from(const KESTRO_FIRMWARE_MFEST_INFO* info) {
  KESTRO_CHECK(info != NULL);
  name = info->name;
  firmware_id = info->firmware_id;
  pcf_name = info->pcf_name;
  jtagid = info->jtagid;
  sha384 = info->sha384;
  // assign drops the current routings and pause points and takes the source's in the same order.
  routings.assign(info->routings.begin(), info->routings.end());
  pause_points.assign(info->pause_points.begin(), info->pause_points.end());
  blocks_to_hash = info->blocks_to_hash;
  mfest_string = info->mfest_string;
}
