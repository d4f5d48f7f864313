// The commands of fetchkit-release. Each prints its result on standard output, its
// complaints on standard error, and returns the exit status: 0 done, 1 refused (verify), 2
// bad usage or a file that cannot be used.
#pragma once

#include "release_options.h"

namespace release_tool {

// keygen KEYFILE: writes a new Ed25519 private key (PEM, mode 0600, never over an existing
// file) and prints its public key in the form FETCHKIT_RELEASE_KEYS takes.
int Keygen(const CommandLine& line);

// sign --key FILE --aid A --version V [--install-dir D] --expires-in DURATION PACKAGE:
// prints a JSON object with the members md5, sha256, size, expires and signature to merge
// into the settings answer next to "url".
int Sign(const CommandLine& line);

// verify --aid A [--keys LIST] [--installed-version V] [--settings-key K] ANSWER PACKAGE:
// checks an answer (a whole settings answer or just its dictionary) against the package
// and the trusted keys (LIST, else those the installer would trust), as the installer does.
int Verify(const CommandLine& line);

}  // namespace release_tool
