// Timestamps as the catalogue stores them: RFC 3339, UTC, whole seconds and
// a "Z" suffix ("2024-05-01T12:34:56Z"). Such texts sort in time order.
#pragma once

#include <ctime>
#include <string>

namespace kivo {

std::string FormatTimestamp(std::time_t t);

// The current time, read once; a catalogue write calls this once and uses
// the same text for every column it sets.
std::string NowTimestamp();

}  // namespace kivo
