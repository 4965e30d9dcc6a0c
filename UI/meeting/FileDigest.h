// The SHA-256 of a file's bytes as 64 lower-case hex digits: what a file offer names, so
// that a viewer keeps only the bytes the host meant, whoever served them.
#pragma once

#include <atomic>
#include <string>

namespace FileDigest {

constexpr size_t kHexChars = 64;

// Empty when the file cannot be read whole, or when stop turned true meanwhile.
std::string Sha256OfFile(const std::string& path, const std::atomic<bool>* stop = nullptr);
// Whether text is a digest as written above (64 hex digits, lower case).
bool IsSha256Hex(const std::string& text);

}  // namespace FileDigest
