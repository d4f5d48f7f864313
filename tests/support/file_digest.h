#pragma once

#include <string>

namespace testing_support {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Writes `bytes` to `path`, replacing what is there; makes the missing folders above it.
void WriteBytes(const std::string& path, const std::string& bytes);

// Lower-case hex MD5 of `data`, the form the settings answers carry.
std::string Md5Hex(const std::string& data);

}  // namespace testing_support
