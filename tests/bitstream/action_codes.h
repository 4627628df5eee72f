// The action codes the bitstream tests write into action blocks, as numbers:
// the tests check the library's own table against them.
#pragma once
#include <cstdint>

constexpr uint32_t HASHES = 1, KEYS = 2, COMMENT = 15, UPGRADE = 16, FIXED = 17, MULTICAST = 19, MCAST_FILTER = 20,
                   SETUP_DECOMP = 21, CNOC_SEND = 22, SECTOR_GROUP = 23, CNOC_DELAY = 24, TIMING_SYNC = 27,
                   SECTOR_LIST = 28, CONFIG_PIN = 30, SETUP_LIBRARIES = 31, KEY_CHALLENGE = 32, FUSE_FILTER = 36,
                   IF = 37, SETUP_S4 = 38, INDEXSIZE = 39, HPS_DOWNLOAD = 43, TEST_JTAG = 44, CONFIG_DXR_ESRAM = 47;
