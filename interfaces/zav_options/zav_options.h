// zav_options: the option, HPS hand-off and write-back message classes,
// generated from the .proto files of this folder at build time.
#pragma once

#include "handoff_hps.pb.h"
#include "options.pb.h"
#include "writeback.pb.h"
