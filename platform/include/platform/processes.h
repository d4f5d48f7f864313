// Questions about the processes on this machine. Here they are answered from /proc.
//
// Free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether a process with this id exists (a process of another user counts).
bool IsProcessAlive(int64_t pid);

// The ids of the processes whose executable lies inside `folder` (at any depth),
// ascending. Processes whose executable cannot be read (other users') are left out.
std::vector<int64_t> ProcessesRunningFrom(const std::string& folder);

// The ids of the processes whose argument list holds every one of `arguments` (each as
// a whole argument), ascending. Processes of other users may be left out.
std::vector<int64_t> ProcessesWithArguments(const std::vector<std::string>& arguments);

}  // namespace platform
