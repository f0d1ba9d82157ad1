// The small piece of Unicode that tag normalisation and the search index
// need: white space, the simple lower-case mapping and well-formedness, over
// UTF-8 text. Bytes that are not valid
// UTF-8 pass through unchanged and count as neither space nor letter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::db {

// True for the code points with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t c);

// The simple (one to one) lower-case mapping of c, or c itself when it has
// none. Covers ASCII, Latin-1, Latin Extended-A, -B and Additional, Greek
// and Greek Extended, Cyrillic, Armenian, Georgian, Glagolitic, the
// letterlike symbols (KELVIN SIGN gives "k"), Roman numerals, circled and
// full-width Latin letters. U+0130 gives "i" (simple mapping, no dot).
char32_t SimpleLower(char32_t c);

// s without the white space (IsUnicodeSpace) at both ends.
std::string_view TrimUnicodeSpace(std::string_view s);

// s with every code point replaced by SimpleLower of it.
std::string LowerSimple(std::string_view s);

// True when s is well-formed UTF-8: no stray or missing continuation byte,
// no overlong form, no surrogate, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view s);

// The number of code points in s, each byte that is not part of a
// well-formed sequence counting as one.
size_t CodePointCount(std::string_view s);

}  // namespace kivo::db
