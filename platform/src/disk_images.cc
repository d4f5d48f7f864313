/*
 * Keeps records of attached disk images and their volume folders in a tab-separated state file
 * under VolumesDir. Every read or write of the records happens while a RecordsLock holds an
 * exclusive flock on a side lock file, and each write replaces the whole file through a rename.
 * ReserveVolume hands out the next device number and a fresh folder and appends a record.
 * DetachVolume first waits for any live attach of the target, then removes the folder and the
 * record. The Format functions produce attach and info listings that the Parse functions read
 * back.
 */
#include "platform/disk_images.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace platform {
namespace {

constexpr std::string_view kStateFile = "/.disk-images";
constexpr std::string_view kLockFile = "/.disk-images.lock";
constexpr std::string_view kSeparator = "================================================";
// With no records, the first reservation gets "/dev/disk4".
constexpr int kFirstDeviceNumber = 4;

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Holds the exclusive lock over the records for its lifetime.
class RecordsLock {
 public:
  // Creates the records folder if needed, then waits for the exclusive lock, retrying only when a
  // signal interrupts the wait.
  RecordsLock() {
    std::error_code ignored;
    std::filesystem::create_directories(VolumesDir(), ignored);
    fd_ =
        ::open((VolumesDir() + std::string(kLockFile)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RecordsLock() {
    if (fd_ >= 0) ::close(fd_);  // Releases the lock.
  }
  RecordsLock(const RecordsLock&) = delete;
  RecordsLock& operator=(const RecordsLock&) = delete;

 private:
  int fd_ = -1;
};

// Fields are tab-separated; a path may hold anything but NUL, so "%", tab and line
// ends are escaped.
std::string Escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char code[4];
      // Each escaped byte becomes "%" and two upper-case hex digits: a tab gives "%09" and "%"
      // itself gives "%25", so a literal "%" never reads back as an escape.
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape; a "%" that is not followed by two hex digits is kept as it stands.
std::string Unescape(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      plain += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Always returns at least one part and keeps empty ones: "a\t\tb" gives three parts, and a
// trailing separator gives an empty last part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A missing state file reads as no records, and a line without exactly six fields is skipped.
// Callers hold the RecordsLock.
std::vector<AttachedImage> ReadRecords() {
  std::vector<AttachedImage> images;
  std::ifstream in(VolumesDir() + std::string(kStateFile));
  std::string line;
  while (std::getline(in, line)) {
    const auto fields = Split(line, '\t');
    if (fields.size() != 6) continue;
    AttachedImage image;
    image.device = Unescape(fields[0]);
    image.mount_path = Unescape(fields[1]);
    image.image_path = Unescape(fields[2]);
    image.image_size = std::strtoull(fields[3].c_str(), nullptr, 10);
    image.process_id = std::strtoll(fields[4].c_str(), nullptr, 10);
    image.mounting_user = Unescape(fields[5]);
    images.push_back(std::move(image));
  }
  return images;
}

// Replaces the state file in one step, so a reader never sees half of it.
bool WriteRecords(const std::vector<AttachedImage>& images, std::string* error) {
  const std::string path = VolumesDir() + std::string(kStateFile);
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const AttachedImage& image : images) {
      out << Escape(image.device) << '\t' << Escape(image.mount_path) << '\t'
          << Escape(image.image_path) << '\t' << image.image_size << '\t' << image.process_id
          << '\t' << Escape(image.mounting_user) << '\n';
    }
    // Flushing before the check makes a buffered write failure show up in the stream state while
    // it can still be reported.
    out.flush();
    if (!out) {
      *error = "cannot write " + temp;
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + ErrorText(errno);
    return false;
  }
  return true;
}

// "/dev/disk7" gives 7; a device that does not start with "/dev/disk" gives -1.
int DeviceNumber(const std::string& device) {
  constexpr std::string_view kPrefix = "/dev/disk";
  if (device.rfind(kPrefix, 0) != 0) return -1;
  return std::atoi(device.c_str() + kPrefix.size());
}

std::string UserName() {
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
    return result->pw_name;
  }
  return std::to_string(::getuid());
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A target matches by mount path, or by the device or its "s1" partition with or without "/dev/".
// For example, "disk5s1/" matches the device "/dev/disk5".
bool Matches(const AttachedImage& image, const std::string& target) {
  const std::string wanted = StripTrailingSlashes(target);
  if (wanted == image.mount_path || wanted == image.device || wanted == image.device + "s1") {
    return true;
  }
  return "/dev/" + wanted == image.device || "/dev/" + wanted == image.device + "s1";
}

std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return "";
  const size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

// Blocks are separated by a line of nothing but "="; a path may hold a run of them too.
bool IsBlockSeparator(std::string_view line) {
  const std::string trimmed = Trim(line);
  // Needs at least five "=" after trimming; a line holding fewer is not a separator.
  return trimmed.size() >= 5 && trimmed.find_first_not_of('=') == std::string::npos;
}

}  // namespace

std::optional<AttachedImage> ReserveVolume(const std::string& image_path,
                                           const std::string& volume_name, std::string* error) {
  // Reading, allocating and writing all run under one lock, so two reservations cannot take the
  // same device number.
  RecordsLock lock;
  std::vector<AttachedImage> images = ReadRecords();
  AttachedImage image;
  image.image_path = image_path;
  struct stat st {};
  if (::stat(image_path.c_str(), &st) == 0) image.image_size = static_cast<uint64_t>(st.st_size);
  image.process_id = ::getpid();
  image.mounting_user = UserName();

  // Takes one above the highest recorded number and never goes below 4: records for disk4 and
  // disk6 give disk7. Records that are not /dev/disk names count as -1 and change nothing.
  int device = kFirstDeviceNumber;
  for (const AttachedImage& other : images)
    device = std::max(device, DeviceNumber(other.device) + 1);
  image.device = "/dev/disk" + std::to_string(device);

  // Like the system, a second volume of the same name gets " 1", " 2", ... appended.
  const std::string base = VolumesDir() + "/" + volume_name;
  // mkdir claims a name in one step. EEXIST moves on to "Name 1", "Name 2" and so on, and any
  // other error ends the reservation.
  for (int suffix = 0;; ++suffix) {
    const std::string candidate = suffix == 0 ? base : base + " " + std::to_string(suffix);
    if (::mkdir(candidate.c_str(), 0755) == 0) {
      image.mount_path = candidate;
      break;
    }
    if (errno != EEXIST) {
      *error = "cannot create " + candidate + ": " + ErrorText(errno);
      return std::nullopt;
    }
  }
  images.push_back(image);
  // If the record cannot be written, the new empty folder is removed, so no folder is left without
  // a record.
  if (!WriteRecords(images, error)) {
    ::rmdir(image.mount_path.c_str());
    return std::nullopt;
  }
  return image;
}

std::vector<AttachedImage> ListAttachedImages() {
  RecordsLock lock;
  return ReadRecords();
}

namespace {

// Where a volume's folder goes while it is removed: the record keeps pointing at it until
// it is gone, so a detach cut short is finished by the next one, like an unmount that
// either happened or did not.
std::string DetachingPath(const AttachedImage& image) {
  const size_t slash = image.device.rfind('/');
  return VolumesDir() + "/.detaching-" + image.device.substr(slash + 1);
}

// An attach still extracting into its volume; a detach waits for it, as the system
// cannot detach a volume that is still being attached.
void WaitForAttachToEnd(const std::string& target) {
  // Polls every 20 ms for up to 60 seconds while a live process other than this one holds a
  // matching record. After that, the detach goes ahead anyway.
  for (int waited_ms = 0; waited_ms < 60 * 1000; waited_ms += 20) {
    int64_t attaching = 0;
    for (const AttachedImage& image : ListAttachedImages()) {
      if (Matches(image, target) && image.process_id != ::getpid() &&
          IsProcessAlive(image.process_id)) {
        attaching = image.process_id;
      }
    }
    if (attaching == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool DetachVolume(const std::string& target, std::string* error) {
  // The wait runs before the lock is taken. Each poll takes a RecordsLock of its own, and flock
  // through a second open of the lock file would block on the lock held here, even within this
  // process.
  WaitForAttachToEnd(target);
  RecordsLock lock;
  std::vector<AttachedImage> images = ReadRecords();
  for (auto it = images.begin(); it != images.end(); ++it) {
    if (!Matches(*it, target)) continue;
    const std::string doomed = DetachingPath(*it);
    // ENOENT means the folder is already gone, as after a detach cut short once its rename was
    // done; the removal below then finishes that detach.
    if (::rename(it->mount_path.c_str(), doomed.c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + it->mount_path + ": " + ErrorText(errno);
      return false;
    }
    std::error_code removal;
    std::filesystem::remove_all(doomed, removal);
    if (removal) {
      *error = "cannot remove " + doomed + ": " + removal.message();
      return false;
    }
    // Only the first matching record is removed. The function returns right after erasing, so the
    // invalidated iterator is never advanced.
    images.erase(it);
    return WriteRecords(images, error);
  }
  *error = "no mounted volume at " + target;
  return false;
}

bool EjectVolume(const std::string& mount_path) {
  std::string ignored;
  return DetachVolume(mount_path, &ignored);
}

std::string FormatAttachOutput(const AttachedImage& image) {
  char line[4096];
  std::string output;
  std::snprintf(line, sizeof line, "%-20s\t%-31s\t\n", image.device.c_str(),
                "GUID_partition_scheme");
  output += line;
  // The partition line ends with the mount path after the last tab, which is where
  // ParseAttachMountPath reads it back.
  std::snprintf(line, sizeof line, "%-20s\t%-31s\t", (image.device + "s1").c_str(), "Apple_HFS");
  output += line;
  output += image.mount_path + "\n";
  return output;
}

std::string FormatInfoOutput(const std::vector<AttachedImage>& images) {
  std::ostringstream out;
  out << "framework       : 1.0\n";
  out << "driver          : 1.0\n";
  for (const AttachedImage& image : images) {
    out << kSeparator << '\n';
    out << "image-path      : " << image.image_path << '\n';
    out << "image-alias     : " << image.image_path << '\n';
    out << "shadow-path     : <none>\n";
    out << "icon-path       : <none>\n";
    out << "image-type      : UDIF read-only compressed (zlib)\n";
    out << "system-image    : false\n";
    // Rounds up to 512-byte blocks, so an image of 1000 bytes gives 2.
    out << "blockcount      : " << (image.image_size + 511) / 512 << '\n';
    out << "blocksize       : 512\n";
    out << "writeable       : false\n";
    out << "autodiskmount   : true\n";
    out << "removable       : true\n";
    out << "image-encrypted : false\n";
    out << "mounting user   : " << image.mounting_user << '\n';
    out << "mounting mode   : <unknown>\n";
    out << "process ID      : " << image.process_id << '\n';
    out << image.device << "\tGUID_partition_scheme\t\n";
    out << image.device << "s1\tApple_HFS\t" << image.mount_path << '\n';
  }
  return out.str();
}

std::string ParseAttachMountPath(std::string_view output) {
  const size_t tab = output.rfind('\t');
  return Trim(tab == std::string_view::npos ? output : output.substr(tab + 1));
}

std::vector<ImageInfoBlock> ParseInfoOutput(std::string_view output) {
  std::vector<ImageInfoBlock> blocks;
  bool in_block = false;
  // Lines before the first separator, such as the framework and driver header, belong to no block
  // and are skipped; each separator opens a new block.
  for (std::string line : Split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsBlockSeparator(line)) {
      blocks.emplace_back();
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    if (line.rfind("image-path", 0) == 0) {
      // The path starts at the first "/" of the line, which drops the aligned "image-path      : "
      // label.
      const size_t slash = line.find('/');
      if (slash != std::string::npos) blocks.back().image_path = line.substr(slash);
      continue;
    }
    // Device lines: "<device>\t<partition type>\t<mount path, possibly empty>".
    const auto fields = Split(line, '\t');
    // A device line needs three or more tab fields, a first field starting with "/dev/" and a
    // non-empty last field. The whole-disk line, whose last field is empty, adds nothing.
    if (fields.size() >= 3 && Trim(fields[0]).rfind("/dev/", 0) == 0 && !fields.back().empty()) {
      blocks.back().mount_paths.push_back(fields.back());
    }
  }
  return blocks;
}

}  // namespace platform
