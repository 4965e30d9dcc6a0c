// Command bytes from a phone, framed as the command server frames them: no request may
// crash the parser, a parsed request has a known type or a known error, and what the
// server would write of a parsed body reads back with the same type.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "NamedPipeCallback.h"
#include "PipeFrameReader.h"
#include "command.h"

namespace {

class Requests : public NamedPipeCallback {
public:
    void OnMessage(const char* payload, int length) override {
        mirror::RequestCommand request;
        const bool ok = request.Parse(payload, size_t(length));
        if (ok != (request.errorCode == mirror::Command::kNoError)) std::abort();
        if (ok && (request.type < mirror::RequestCommand::kUnknown || request.type > mirror::RequestCommand::kDisconnect))
            std::abort();
        if (!ok && request.errorCode != mirror::Command::kJsonError && request.errorCode != mirror::Command::kTypeError)
            std::abort();
        if (!ok) return;

        // The connect request's texts, read as the server reads them.
        try {
            const Json::Value& body = request.value;
            const Json::Value& data = body[mirror::Command::kDataMember];
            data["serial"].asString();
            data["name"].asString();
        } catch (const std::exception&) {
        }

        mirror::ResponseCommand reply;
        reply.value = request.value;
        reply.type = request.type;
        const std::string written = reply.Serialize();
        mirror::ResponseCommand again;
        if (!again.Parse(written.data(), written.size()) || again.type != request.type) std::abort();
        if (again.Serialize() != written) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // As one body, and as a stream of length-prefixed bodies.
    Requests requests;
    requests.OnMessage(reinterpret_cast<const char*>(data), int(size));
    PipeFrameReader reader;
    size_t at = 0;
    while (at < size) {
        size_t n = size - at;
        if (n > reader.FreeSpace()) n = reader.FreeSpace();
        if (n == 0 || reader.Feed(data + at, n, &requests) != PipeFrameReader::Result::kOk) break;
        at += n;
    }
    return 0;
}
