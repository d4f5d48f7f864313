// Large bundle-like trees for the benchmarks, the same bytes for the same arguments.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace bench {

// Where the files go: Contents/Frameworks/Module<i % modules>.framework/Versions/A/
// Part<i % parts>/, each framework with a "Versions/Current" link to "A".
struct TreeLayout {
  long modules = 60;
  long parts = 9;
};

// `size` bytes: random words when `binary`, else text-like (compressible) characters.
std::string TreeFileContent(std::mt19937_64& random, size_t size, bool binary);

// Writes `files` files of about `total` bytes under `root`: two thirds text-like, one third
// random bytes, sizes from a quarter to seven quarters of the average, every fiftieth file
// executable.
void MakeBundleTree(const std::string& root, long files, long long total, unsigned seed,
                    const TreeLayout& layout);

}  // namespace bench
