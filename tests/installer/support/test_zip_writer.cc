/*
 * Builds zip archives for tests through minizip's zipOpen64 and zipOpenNewFileInZip4_64. ZipFile,
 * ZipDirectory and ZipSymlink fill TestZipEntry values with a kind and default mode. WriteTestZip
 * writes the entries in the order given. Each entry gets a local DOS date, Unix type and mode bits
 * in its external attributes, and, when mtime is set, an extended-timestamp extra field.
 */
#include "support/test_zip_writer.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <ctime>

namespace testing_support {
namespace {

// The high byte is the host-system part of the version-made-by field. Zip readers check it before
// taking Unix mode bits from the upper 16 bits of external_fa.
constexpr unsigned long kMadeByUnix = (3UL << 8) | 30;

// Builds a nine-byte extra field: a two-byte header ID, a little-endian length of 5, then one
// flags byte and the four time bytes that the length counts. Only the low 32 bits of mtime are
// kept, least significant byte first.
std::string TimestampExtra(int64_t mtime) {
  const uint32_t value = static_cast<uint32_t>(mtime);
  std::string extra;
  extra += static_cast<char>(0x55);
  extra += static_cast<char>(0x54);
  extra += static_cast<char>(5);
  extra += static_cast<char>(0);
  extra += static_cast<char>(1);  // Modification time present.
  for (int i = 0; i < 4; ++i) extra += static_cast<char>((value >> (8 * i)) & 0xff);
  return extra;
}

}  // namespace

TestZipEntry ZipFile(std::string name, std::string data, unsigned mode) {
  TestZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.mode = mode;
  return entry;
}

TestZipEntry ZipDirectory(std::string name) {
  TestZipEntry entry;
  entry.name = std::move(name);
  entry.kind = TestZipEntry::Kind::kDirectory;
  entry.mode = 0755;
  return entry;
}

TestZipEntry ZipSymlink(std::string name, std::string target) {
  TestZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(target);
  entry.kind = TestZipEntry::Kind::kSymlink;
  entry.mode = 0777;
  return entry;
}

bool WriteTestZip(const std::string& path, const std::vector<TestZipEntry>& entries,
                  const std::string& comment) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  for (const TestZipEntry& entry : entries) {
    zip_fileinfo info{};
    // An entry without an mtime gets a fixed time rather than the current one, so its DOS date
    // does not depend on when the test runs.
    const time_t when = entry.mtime != 0 ? static_cast<time_t>(entry.mtime) : 1700000000;
    struct tm local {};
    localtime_r(&when, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    // tm_zip takes the full year. The month stays zero-based, as in struct tm.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    unsigned type = S_IFREG;
    if (entry.kind == TestZipEntry::Kind::kDirectory) type = S_IFDIR;
    if (entry.kind == TestZipEntry::Kind::kSymlink) type = S_IFLNK;
    // Type and permission bits go in the upper half. For example, a file of mode 0644 stores
    // (S_IFREG | 0644) << 16.
    info.external_fa = static_cast<uLong>(type | entry.mode) << 16;
    const std::string extra = entry.mtime != 0 ? TimestampExtra(entry.mtime) : std::string();
    const int method = entry.stored ? 0 : Z_DEFLATED;
    // The same extra field goes into both the local and the central header. -MAX_WBITS asks for
    // raw deflate with no zlib wrapper, and method 0 stores the bytes unchanged. On failure the
    // loop leaves before zipCloseFileInZip runs for this entry.
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, extra.data(),
                                static_cast<uInt>(extra.size()), extra.data(),
                                static_cast<uInt>(extra.size()), nullptr, method,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0) != ZIP_OK) {
      ok = false;
      break;
    }
    // Empty data, as for directories, skips the write entirely.
    if (!entry.data.empty() &&
        zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) !=
            ZIP_OK) {
      ok = false;
    }
    // The entry is closed even after a failed write, so the archive can still be closed below.
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
    if (!ok) break;
  }
  // This runs on every path after a successful open, so a partial archive is still finished. An
  // empty comment writes none.
  if (zipClose(zip, comment.empty() ? nullptr : comment.c_str()) != ZIP_OK) ok = false;
  return ok;
}

}  // namespace testing_support
