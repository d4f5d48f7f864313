// Disk images as this platform stands them in: an image is a zip archive of the
// volume's top level, "attached" by extracting it into a folder under VolumesDir().
//
// The records of attached images live in a small state file in VolumesDir(), read and
// written under a file lock, so several processes (the stand-in hdiutil, the installer
// ejecting a volume) can share it. Free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct AttachedImage {
  std::string device;      // "/dev/disk4"; its one volume is device + "s1".
  std::string image_path;  // Absolute path of the image file.
  std::string mount_path;  // The folder the volume's content is in.
  uint64_t image_size = 0;
  int64_t process_id = 0;  // The process that attached it.
  std::string mounting_user;
};

// Records a new attachment of `image_path` under the volume name `volume_name` and
// creates its empty mount folder: VolumesDir()/<name>, or "<name> 1", "<name> 2", ...
// when that is taken. nullopt with `*error` set when the folder cannot be made.
std::optional<AttachedImage> ReserveVolume(const std::string& image_path,
                                           const std::string& volume_name, std::string* error);

// Every recorded attachment, oldest first.
std::vector<AttachedImage> ListAttachedImages();

// Removes the volume's folder with its content and forgets the record. `target` is the
// mount path or the device ("/dev/disk4", "disk4", "/dev/disk4s1").
bool DetachVolume(const std::string& target, std::string* error);

// The workspace's "unmount and eject": the same as DetachVolume on the mount path.
bool EjectVolume(const std::string& mount_path);

// "hdiutil attach" output: the device line and the volume line, whose last
// tab-separated field is the mount path.
std::string FormatAttachOutput(const AttachedImage& image);

// "hdiutil info" output: a header, then one block per image after a line of "=".
std::string FormatInfoOutput(const std::vector<AttachedImage>& images);

// The mount path from "hdiutil attach" output: the last tab-separated field with white
// space and line ends trimmed from both sides.
std::string ParseAttachMountPath(std::string_view output);

struct ImageInfoBlock {
  std::string image_path;
  std::vector<std::string> mount_paths;
};

// The image blocks of "hdiutil info" output, in order.
std::vector<ImageInfoBlock> ParseInfoOutput(std::string_view output);

}  // namespace platform
