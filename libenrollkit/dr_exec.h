// The command runner behind kx_ug_dr_read_exec_cmd.
#pragma once

#include "enrollkit.h"

// Runs command like kx_ug_dr_read_exec_cmd but names it in log lines as shown_command, so
// a command line that carries a secret is never written to the console.
int32_t dr_exec_cmd_shown_as(const char* command, const char* shown_command,
                             kx_ug_dr_cmd_parser parser, void* context);
