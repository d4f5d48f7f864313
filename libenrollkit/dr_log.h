// Console log and the relay of step messages to the caller's on_log.
//
// The console threshold is process-wide; it is atomic so that registrations on several
// threads (each owning its own records) do not race on it.
#pragma once

#include <cstddef>

#include "enrollkit.h"

// Formats into a 1024-byte buffer (at most 1023 characters) and hands the text to
// callback->on_log. Does nothing without a callback record or on_log.
void g_callback(const dr_callback* callback, void* user_data, const char* format, ...)
    KX_UG_DR_PRINTF(3, 4);

// Hands a fixed text to callback->on_log unchanged. Does nothing without on_log.
void dr_report(const dr_callback* callback, void* user_data, const char* text);

// The current console threshold.
int32_t dr_log_threshold();

// Room for an identifier shown by dr_shown_identifier, terminator included.
constexpr size_t kDrShownIdentifierSize = 256;

// The form of a hardware identifier (serial number, platform UUID, MAC address) for a log
// line, written into `out` (kDrShownIdentifierSize bytes) and returned. Whole only when
// the console prints every line (threshold at progress or below): an ordinary log names
// the machine to anyone who reads it. Otherwise the first and last two characters stay and
// the rest becomes '*'; an identifier of four characters or fewer is all '*'.
const char* dr_shown_identifier(const char* value, char* out);
