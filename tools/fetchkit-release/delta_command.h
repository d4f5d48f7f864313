// fetchkit-release delta: makes and checks the delta file between two releases.
#pragma once

#include "release_options.h"

namespace release_tool {

// delta --from OLD_PACKAGE --to NEW_PACKAGE -o DELTA: writes the delta between the two
// packages' bundles and prints its size as a share of the new package and how long it took.
// delta --verify --from OLD_PACKAGE --to NEW_PACKAGE DELTA: builds the new bundle from the
// old one and DELTA in a temporary folder, as an installer would, and compares it with the
// new package's bundle: 0 when equal, 1 when not (or when the delta is refused).
int Delta(const CommandLine& line);

}  // namespace release_tool
