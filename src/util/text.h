// Text helpers over UTF-8 strings.
//
// None of them looks at the process locale. Bytes that are not valid UTF-8 are kept as they are;
// where characters are counted, such a byte counts as one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace trevix {

// Letter case of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters, one character for
// one character; all others stay. The result has as many bytes as `text`.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

bool EqualsNoCase(std::string_view left, std::string_view right);

// Whether `part` occurs in `text`. An empty part occurs in every text but the empty one.
bool ContainsNoCase(std::string_view text, std::string_view part);

// Cuts blanks (U+0020 only, no tabs or line ends) off both ends.
std::string TrimBlanks(std::string_view text);

// The pieces between separators: "a;" gives "a" and "", the empty text gives no piece.
StringArray Split(std::string_view text, std::string_view separator);

// The number of bytes of the valid UTF-8 character at `at`; 0 when there is none. `at` is inside.
std::size_t Utf8CharacterBytes(std::string_view text, std::size_t at);

// The number of UTF-16 units that `text` would have.
std::size_t Utf16Length(std::string_view text);

// An address ("scheme://user:password@host") with stars for the password; any other text as it is.
std::string WithoutPassword(std::string_view text);

// The beginning of `text`, at most `units` UTF-16 units long, never cut inside a character.
std::string Utf16Left(std::string_view text, std::size_t units);

}  // namespace trevix
