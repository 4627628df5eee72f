// The family assembler of one entry-point call. It leaves the allocation
// tracker the moment it exists: the bulk release of an internal error must not
// free it while its own operations are still unwinding. Internal to the
// public interface's sources.
#pragma once
#include <memory>
#include <string>

#include "kestro_common.h"
#include "kestro_family_manager.h"
#include "kestro_family_var1.h"

typedef std::unique_ptr<KESTRO_FAMILY_VAR1> KESTRO_MGR_ASSEMBLER;

inline KESTRO_MGR_ASSEMBLER kestro_mgr_create_assembler(const std::string& device_pcf, const std::string& family_pcf,
                                                        KESTRO_TUSKAR_ARG* argument, bool owns_argument,
                                                        bool read_device_info) {
  KESTRO_MGR_ASSEMBLER assembler(KESTRO_FAMILY_MANAGER::create_family_assembler(device_pcf, family_pcf, argument,
                                                                                owns_argument, read_device_info));
  KESTRO_SETTING_MGR::withdraw_mem_ptr(assembler.get());
  return assembler;
}
