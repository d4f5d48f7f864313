#pragma once

#include <QString>

// Finds the disk image the installer was started from, through the disk-image tool's "info"
// listing.
//
// Free functions; safe from any thread (the tool runs as a child process of the caller).
namespace installer_image {

// The volume name the installer's own disk image mounts under.
QString VolumeName();

// The image path of the block in `info_output` (the output of "hdiutil info") that mounts a
// volume whose line contains `volume_name`; empty when no block does.
QString FindImagePath(const QString& info_output, const QString& volume_name);

// Runs "/usr/bin/hdiutil info" and returns the path of the installer's image, or an empty text
// (logged either way).
QString GetDMGFullPath();

}  // namespace installer_image
