#pragma once

#include <QString>

// Leaves two facts about this installation in the user's keychain for the target application
// to read: the name of the installer's disk image and the distribution channel the installer
// bundle was tagged with. Everything goes through the "/usr/bin/security" tool.
//
// Free functions; each call runs its own tool processes, so calls may come from any thread.
namespace installer_keychain {

inline constexpr char kWebInfoService[] = "TarnwickProWebInfoId";
inline constexpr char kWebInfoAccount[] = "WebInfoId";
inline constexpr char kTicketChannelService[] = "TarnwickProTicketChannelId";
inline constexpr char kTicketChannelAccount[] = "TicketChannelId";

// Replaces the generic password of (`service`, `account`) with `value`: an existing item is
// deleted first, and the add updates in place should that delete have failed. Returns whether
// the add succeeded; every step is logged.
bool SaveItem(const QString& service, const QString& account, const QString& value);

// Stores the disk image's base name (last path component without extension) under the
// web-info item. Nothing happens for an empty path.
void SaveWebInfo(const QString& dmg_path);

// Stores `channel` under the ticket-channel item. Nothing happens for an empty channel.
void SaveTicketChannel(const QString& channel);

// The "channel_name" extended attribute of `bundle_path` (the link itself when it is a
// symbolic link); empty when absent or longer than 512 bytes.
QString ReadBundleChannel(const QString& bundle_path);

// The installer's own application bundle: the ".app" folder around the running program when
// it sits in one, else the folder holding the program.
QString ApplicationBundlePath();

}  // namespace installer_keychain
