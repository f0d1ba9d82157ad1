// The one process logger: lines on standard error, each prefixed with the
// local date and time as "2006/01/02 15:04:05 ".
#pragma once

#include <string_view>

namespace kivo {

void LogLine(std::string_view message);

// Logs the message, then ends the process at once with status 1, running no
// clean-up (no destructors, no atexit handlers).
[[noreturn]] void LogFatal(std::string_view message);

}  // namespace kivo
