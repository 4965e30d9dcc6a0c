// The key a phone proves itself with on the media connection.
#pragma once

#include <string>

namespace mirror {

// A fresh random GUID as text, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (the
// third group in lower case), 36 characters; empty when the system has no randomness
// to give, and then no phone can authenticate.
std::string MakeGuidKey();

}  // namespace mirror
