#pragma once

#include <map>
#include <string>

namespace testing_support {

// Every entry below `root` by its path relative to `root` ("Contents/Info.plist"), with its
// kind, its permission bits and a file's content digest or a link's target. Equal snapshots
// are trees a user could not tell apart. Empty when `root` does not exist.
std::map<std::string, std::string> TreeSnapshot(const std::string& root);

}  // namespace testing_support
