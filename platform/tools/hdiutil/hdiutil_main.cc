// Stand-in for the disk-image tool: attach, info and detach with the macOS output
// shapes. An image is a zip archive of the volume's top level; its volume name is the
// archive's comment, else the file's base name without extension.
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_images.h"
#include "platform/file_manager.h"
#include "platform/xattr.h"
#include "runtime/zip_reader.h"

namespace {

// GetXattr and SetXattr prefix this name with "user.", so it is stored under that namespace.
constexpr char kQuarantine[] = "com.apple.quarantine";

// Returns 1, the same status as Fail, so callers cannot tell a usage error from a failure by the
// status alone.
int Usage() {
  std::cerr << "Usage: hdiutil attach [options] <image>\n"
               "       hdiutil info\n"
               "       hdiutil detach <mount point or device> [-force]\n";
  return 1;
}

int Fail(const std::string& verb, const std::string& reason) {
  std::cerr << "hdiutil: " << verb << " failed - " << reason << "\n";
  return 1;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  // Text made only of whitespace trims to "".
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string VolumeName(const std::string& image_path, const std::string& comment) {
  std::string name = Trim(comment);
  // A volume name is one folder name.
  for (char& c : name) {
    // With comment " My/Disk \n" the trimmed name becomes "My:Disk".
    if (c == '/' || c == '\n' || c == '\r' || c == '\t') c = ':';
  }
  // An empty name, "." or ".." falls back to the image file's name.
  if (!name.empty() && name != "." && name != "..") return name;
  const size_t slash = image_path.rfind('/');
  name = image_path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  // "/x/App.zip" gives "App"; a leading dot is kept, so ".hidden" stays whole, and an empty result
  // becomes "Untitled".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "Untitled" : name;
}

// Like the system, a quarantined image hands its quarantine to what it contains.
void PropagateQuarantine(const std::string& image_path, const std::string& mount_path) {
  // The image's own attribute is read through links; an image without one changes nothing.
  auto value = platform::GetXattr(image_path, kQuarantine, /*follow_links=*/true);
  if (!value) return;
  std::vector<std::string> names;
  // Only top-level entries get the value, each set on the entry itself without following links; a
  // failed listing skips the step silently.
  if (!platform::FileManager::Default().ContentsOfDirectory(mount_path, &names).ok()) return;
  for (const std::string& name : names) {
    platform::SetXattr(mount_path + "/" + name, kQuarantine, *value, /*follow_links=*/false);
  }
}

int Attach(const std::vector<std::string>& args) {
  std::optional<std::string> image;
  bool quiet = false;
  // Flags other than -quiet are ignored, and a second non-flag argument is a usage error.
  for (const std::string& arg : args) {
    if (arg == "-quiet") {
      quiet = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // -autoopen, -nobrowse, -readonly, -noverify, ...: nothing to do here.
    } else if (image) {
      return Usage();
    } else {
      image = arg;
    }
  }
  if (!image) return Usage();
  char resolved[PATH_MAX];
  // The resolved absolute path is what the volume is reserved and unpacked from; a missing file
  // fails here.
  if (::realpath(image->c_str(), resolved) == nullptr) {
    return Fail("attach", "No such file or directory");
  }
  const std::string image_path = resolved;
  std::string comment;
  // Reading the comment also checks that the file is a zip archive.
  if (!runtime::ReadZipComment(image_path, &comment)) return Fail("attach", "image not recognized");

  std::string error;
  auto attached = platform::ReserveVolume(image_path, VolumeName(image_path, comment), &error);
  if (!attached) return Fail("attach", error);
  if (!runtime::Unzip(image_path, attached->mount_path)) {
    // The reserved volume is released before failing; its own detach error is not reported.
    platform::DetachVolume(attached->mount_path, &error);
    return Fail("attach", "image not recognized");
  }
  PropagateQuarantine(image_path, attached->mount_path);
  // -quiet suppresses only the printed listing, not the attach itself.
  if (!quiet) std::cout << platform::FormatAttachOutput(*attached) << std::flush;
  return 0;
}

int Info() {
  std::cout << platform::FormatInfoOutput(platform::ListAttachedImages()) << std::flush;
  return 0;
}

int Detach(const std::vector<std::string>& args) {
  std::optional<std::string> target;
  for (const std::string& arg : args) {
    // Flags are skipped, so -force is accepted but has no effect here.
    if (!arg.empty() && arg[0] == '-') continue;  // -force, -quiet
    if (target) return Usage();
    target = arg;
  }
  if (!target) return Usage();
  std::string device;
  // The device is looked up before detaching, while the image is still listed; if several images
  // match, the last one wins.
  for (const auto& image : platform::ListAttachedImages()) {
    if (image.mount_path == *target || image.device == *target) device = image.device;
  }
  std::string error;
  if (!platform::DetachVolume(*target, &error)) return Fail("detach", error);
  // An unlisted target is printed as given.
  if (device.empty()) device = *target;
  const size_t slash = device.rfind('/');
  // Only the last path component is printed: "/dev/disk4" prints "disk4".
  std::cout << '"' << device.substr(slash == std::string::npos ? 0 : slash + 1) << "\" ejected.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "attach") return Attach(args);
  // info takes no further arguments.
  if (verb == "info") return args.empty() ? Info() : Usage();
  // "eject" is accepted as another name for detach.
  if (verb == "detach" || verb == "eject") return Detach(args);
  return Usage();
}
