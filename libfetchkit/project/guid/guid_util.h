// The machine GUID and the text hash used for device ids.
//
// The GUID is the MD5 of four hardware facts (platform UUID, en0 link address, serial number,
// CPU brand text), computed once per process and kept in memory only. All functions are
// thread-safe; concurrent first callers of GetMachineGuid wait for the one computation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/string_util.h"

namespace guid_util {

// The hardware facts the GUID is made of; any of them may be empty.
struct MachineFacts {
  std::string uuid;
  std::string mac;
  std::string serial;
  std::string cpu;
};

// Reads the facts from this machine.
MachineFacts ReadMachineFacts();

// 32 lower-case hex digits: MD5 of uuid + mac + serial + cpu, concatenated without separators.
// A missing fact contributes nothing and logs one WARNING naming it.
std::string ComposeMachineGuid(const MachineFacts& facts);

// The GUID of this machine, computed at the first call and never recomputed in the process,
// even when a fact was missing.
std::string GetMachineGuid();

// The text hash lives with the other text helpers; device ids still spell it from here.
using runtime::StringHash31;

}  // namespace guid_util
