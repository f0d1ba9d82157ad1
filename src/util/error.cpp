#include "util/error.h"

#include <cctype>
#include <cstring>

namespace kivo {

Error ErrnoError(int err, std::string_view context) {
  // Lower-case the first letter so the system's words read like the rest of
  // our messages: "open data/kivo.db: no such file or directory".
  std::string text = std::strerror(err);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  if (!context.empty()) text = std::string(context) + ": " + text;
  return Error(std::move(text), err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther, err);
}

}  // namespace kivo
