// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4): one encoder,
// and the two readings the program's peers need.
#pragma once

#include <string>

namespace Base64 {

std::string Encode(const std::string& bytes);

// Strict, for envelopes the program's own parts write: padding is required; CR and LF
// are skipped (wrapped lines); any other character outside the alphabet, padding
// before the end, or a length that is not a multiple of four fails (false, out untouched).
bool DecodeStrict(const std::string& text, std::string* out);

// Lenient, for what other programs write (names on the LAN, join addresses, module
// requests): blanks, tabs, CR and LF anywhere are skipped and padding may be left off,
// but a foreign character, data after padding, a lone digit in the last group or
// padding that does not complete its group fails (false, out untouched).
bool DecodeLenient(const std::string& text, std::string* out);
// The same, "" for text that is not Base64.
std::string DecodeLenient(const std::string& text);

}  // namespace Base64
