/*
 * Wraps libuuid; the text buffer holds 36 characters and a NUL.
 */
#include "util/uuid.h"

#include <uuid/uuid.h>

namespace kivo {

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace kivo
