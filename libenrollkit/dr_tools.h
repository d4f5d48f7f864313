// Command-line pieces for the external tools the library runs through the shell.
//
// The macOS command strings stay as they are; only the program is resolved to the path
// this platform runs (our stand-in tools folder), and every piece that is not a fixed word
// is shell-quoted so it stays a single argument whatever it contains.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes text as one single-quoted shell word into dest. Returns 0, or -1 when it does not
// fit into size bytes (dest then holds the empty text).
int32_t dr_shell_quote(const char* text, char* dest, size_t size);

// Writes the shell-quoted path of the program that stands for the macOS tool `tool`
// ("ioreg", "security", ...). Returns 0, or -1 when it does not fit.
int32_t dr_tool_command(const char* tool, char* dest, size_t size);
