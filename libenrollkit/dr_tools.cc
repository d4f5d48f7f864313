/*
 * Builds single-quoted shell words, for any text or for a tool's resolved path, so each stays one
 * argument to the shell.
 */
#include "dr_tools.h"

#include <string>

#include "platform/paths.h"

int32_t dr_shell_quote(const char* text, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return -1;
  dest[0] = '\0';
  if (text == nullptr) text = "";
  std::string quoted = "'";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\'') {
      // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += *c;
    }
  }
  quoted += "'";
  if (quoted.size() >= size) return -1;
  quoted.copy(dest, quoted.size());
  dest[quoted.size()] = '\0';
  return 0;
}

int32_t dr_tool_command(const char* tool, char* dest, size_t size) {
  if (tool == nullptr) return -1;
  return dr_shell_quote(platform::ResolveTool(tool).c_str(), dest, size);
}
