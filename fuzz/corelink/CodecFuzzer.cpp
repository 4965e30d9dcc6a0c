#include <cstdint>
#include <cstdlib>
#include <string>

#include "CodecImpl.h"

// Properties: decoding never crashes; whatever decodes re-encodes to text
// that decodes to the same bytes; arbitrary text never opens as a sealed text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bg::CodecImpl codec;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string decoded;
    if (codec.Base64Decode(text, &decoded)) {
        std::string again;
        if (!codec.Base64Decode(codec.Base64Encode(decoded), &again) || again != decoded)
            std::abort();
    }
    std::string opened;
    if (codec.Decrypt(text, "0123456789abcdef", &opened))
        std::abort();  // forging a tag by chance is not a thing a fuzzer can do
    if (!opened.empty())
        std::abort();
    return 0;
}
