// Console log and the relay of step messages to the caller's on_log.
//
// The console threshold is process-wide; it is atomic so that registrations on several
// threads (each owning its own records) do not race on it.
#pragma once

#include "enrollkit.h"

// Formats into a 1024-byte buffer (at most 1023 characters) and hands the text to
// callback->on_log. Does nothing without a callback record or on_log.
void g_callback(const dr_callback* callback, void* user_data, const char* format, ...)
    KX_UG_DR_PRINTF(3, 4);

// Hands a fixed text to callback->on_log unchanged. Does nothing without on_log.
void dr_report(const dr_callback* callback, void* user_data, const char* text);

// The current console threshold.
int32_t dr_log_threshold();
