// The command runner behind kx_ug_dr_read_exec_cmd.
#pragma once

#include <cstddef>

#include "enrollkit.h"

// The tool did not take its whole input.
constexpr int32_t KX_UG_DR_ERR_CMD_INPUT = -4;

// Runs command like kx_ug_dr_read_exec_cmd but names it in log lines as shown_command, so
// a command line that carries a secret is never written to the console.
int32_t dr_exec_cmd_shown_as(const char* command, const char* shown_command,
                             kx_ug_dr_cmd_parser parser, void* context);

// Runs command with input_length bytes of input and a newline on its standard input, the
// way to hand a tool a secret: an argument could be read from the process list by any
// local user. The tool's output goes where the caller's does. Returns the exit code, or
// KX_UG_DR_ERR_CMD_START / KX_UG_DR_ERR_CMD_WAIT as kx_ug_dr_read_exec_cmd does, or
// KX_UG_DR_ERR_CMD_INPUT when the tool exited with 0 without taking all of the input.
int32_t dr_exec_cmd_with_input(const char* command, const char* input, size_t input_length);
