/*
 * Reads four machine facts, hashes their concatenation with MD5 into the machine GUID, and caches
 * the result for the rest of the process. A fact that cannot be read is empty and only logs a
 * warning.
 */
#include "project/guid/guid_util.h"

#include "platform/device_facts.h"
#include "runtime/logging.h"
#include "runtime/md5.h"
#include "runtime/sys_info.h"

namespace guid_util {

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  facts.uuid = platform::HardwareUuid();
  // Reads the first interface's address; if there is none, this fact is empty.
  facts.mac = platform::InterfaceMacAddress(0).value_or(std::string());
  facts.serial = runtime::PlatformSerialNumber();
  facts.cpu = runtime::CpuModelName();
  return facts;
}

std::string ComposeMachineGuid(const MachineFacts& facts) {
  if (facts.uuid.empty()) LOG(WARNING) << "Can't get uuid";
  if (facts.mac.empty()) LOG(WARNING) << "Can't get Mac address";
  if (facts.serial.empty()) LOG(WARNING) << "Can't get serial number";
  if (facts.cpu.empty()) LOG(WARNING) << "Can't get cpu model name";
  return runtime::Md5Hex(facts.uuid + facts.mac + facts.serial + facts.cpu);
}

std::string GetMachineGuid() {
  // Leaked on purpose: callers may ask during process exit, after static destructors ran.
  static const std::string* const guid = new std::string(ComposeMachineGuid(ReadMachineFacts()));
  return *guid;
}

}  // namespace guid_util
