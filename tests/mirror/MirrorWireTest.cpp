// What a phone sends, read byte for byte: command bodies with their types and errors,
// the replies' exact text, and media frame streams whole, in pieces and broken.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ScriptedPhone.h"
#include "command.h"
#include "corelink.h"
#include "guidkey.h"
#include "mediaframereader.h"
#include "mirrorcallback.h"

using mirror::Command;
using mirror::MediaFrameReader;
using mirror::RequestCommand;
using mirror::ResponseCommand;
using mirrortest::Be32;
using mirrortest::MediaFrame;

namespace {

// One table row: the request body, whether Parse should return true, and the type and error code
// the command should hold afterwards.
struct RequestCase {
    const char* label;
    std::string body;
    bool ok;
    int type;
    int errorCode;
};

class RequestParseTest : public ::testing::TestWithParam<RequestCase> {};

// Parse's return value, the type and the error code are checked separately, because a body can
// parse as JSON and still be given the unknown type -2 with Parse returning true.
TEST_P(RequestParseTest, ReadsTypeOrError) {
    const RequestCase& c = GetParam();
    RequestCommand request;
    EXPECT_EQ(request.Parse(c.body.data(), c.body.size()), c.ok);
    EXPECT_EQ(request.type, c.type);
    EXPECT_EQ(request.errorCode, c.errorCode);
    if (c.errorCode == Command::kJsonError) {
        EXPECT_EQ(request.errorText, "json parse error!");
    }
    if (c.errorCode == Command::kTypeError) {
        EXPECT_FALSE(request.errorText.empty());
    }
}

// Types -1 to 2 are kept as sent, while any other number becomes -2 and still counts as a success.
// A body without a type reads as 0, and comments inside the JSON are accepted. A body that is not
// JSON leaves the type at 0 with kJsonError. A type that is text, too large, or under an array
// root gives -2 with kTypeError.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestParseTest,
    ::testing::Values(
        RequestCase{"Heartbeat", R"({"version":"1.0","type":-1})", true, -1, 0},
        RequestCase{"Connect", R"({"type":0,"data":{"serial":"s","name":"n"}})", true, 0, 0},
        RequestCase{"Accepted", R"({"type":1})", true, 1, 0},
        RequestCase{"Disconnect", R"({"type":2})", true, 2, 0},
        RequestCase{"OtherTypeIsUnknown", R"({"type":3})", true, -2, 0},
        RequestCase{"BelowRangeIsUnknown", R"({"type":-3})", true, -2, 0},
        RequestCase{"MissingTypeIsConnect", R"({"data":{}})", true, 0, 0},
        RequestCase{"CommentsAllowed", "{/* phone */ \"type\": -1 // beat\n}", true, -1, 0},
        RequestCase{"NotJson", "type:-1", false, 0, Command::kJsonError},
        RequestCase{"Empty", "", false, 0, Command::kJsonError},
        RequestCase{"TypeAsText", R"({"type":"-1"})", false, -2, Command::kTypeError},
        RequestCase{"RootIsArray", R"([{"type":-1}])", false, -2, Command::kTypeError},
        RequestCase{"TypeTooLarge", R"({"type":1e30})", false, -2, Command::kTypeError}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.label); });

// Serialize writes compact JSON with its keys in sorted order and adds "version":"1.0" when no
// version is present. For example, the connect reply puts bite_rate, key and port in that order
// inside data, and every reply ends with "\n".
TEST(ResponseTest, RepliesAreCompactSortedAndEndInALineFeed) {
    ResponseCommand heartbeat;
    heartbeat.type = ResponseCommand::kHeartbeatReply;
    EXPECT_EQ(heartbeat.Serialize(), "{\"type\":-1,\"version\":\"1.0\"}\n");

    ResponseCommand connect;
    connect.type = ResponseCommand::kReply;
    connect.value["data"]["port"] = 20001;
    connect.value["data"]["key"] = "K";
    connect.value["data"]["bite_rate"] = 4;
    EXPECT_EQ(connect.Serialize(), "{\"data\":{\"bite_rate\":4,\"key\":\"K\",\"port\":20001},\"type\":0,\"version\":\"1.0\"}\n");

    // A version already there is kept; the type is always the command's own.
    ResponseCommand given;
    given.value["version"] = "2.0";
    given.value["type"] = 7;
    given.type = 0;
    EXPECT_EQ(given.Serialize(), "{\"type\":0,\"version\":\"2.0\"}\n");
}

// Each of 50 keys must be 36 characters long and match the grouped hex pattern. Because the set
// ends up holding 50 entries, no two calls returned the same key.
TEST(GuidKeyTest, KeysAreFreshGuidTexts) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string key = mirror::MakeGuidKey();
        ASSERT_EQ(key.size(), 36u);
        EXPECT_TRUE(std::regex_match(key, form)) << key;
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// ---- media frames ----

struct Seen {
    // In every case below, kind is -1 when the frame carried no extension.
    uint32_t type;
    int64_t kind;
    // Holds a copy of the payload, since the frame's own pointer belongs to the reader.
    std::string data;
    bool operator==(const Seen& o) const { return type == o.type && kind == o.kind && data == o.data; }
};

// Prints only the payload's length, so a failing comparison of a 3000-byte frame stays readable.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{type " << s.type << ", kind " << s.kind << ", " << s.data.size() << " bytes}";
}

// pool_ is declared before reader, so the pool already exists when the reader is built from it.
class PooledReader {
public:
    PooledReader() : pool_(pp::create_mempool(nullptr, nullptr)), reader(pool_) {}
    ~PooledReader() {
        // The reader is reset before the pool is destroyed, so that it can give back what it took
        // from the pool while the pool still exists.
        reader.Reset();
        pp::destroy_mempool(&pool_);
    }

    // Feeds the stream in pieces of at most `piece` bytes (0: all at once).
    MediaFrameReader::Status Feed(const std::string& stream, size_t piece = 0) {
        // With an empty stream the loop never runs, and kNeedMore is returned.
        MediaFrameReader::Status status = MediaFrameReader::Status::kNeedMore;
        // For example, a 13-byte stream fed with piece 5 goes in as 5, 5 and 3 bytes.
        const size_t step = piece == 0 ? stream.size() : piece;
        // Feeding stops at the first kError. The status returned is the one from the last Feed
        // call.
        for (size_t at = 0; at < stream.size() && status != MediaFrameReader::Status::kError; at += step) {
            const std::string part = stream.substr(at, step);
            status = reader.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(),
                                 [this](const MediaFrameReader::Frame& frame) { Take(frame); });
        }
        return status;
    }

    void Take(const MediaFrameReader::Frame& frame) {
        seen.push_back({frame.type, frame.kind, std::string(reinterpret_cast<const char*>(frame.data), frame.size)});
        // Checks that the kMirrorDataPadding bytes after each payload are zero. The check is
        // skipped when data is null.
        for (size_t i = 0; frame.data && i < mirror::kMirrorDataPadding; ++i) {
            if (frame.data[frame.size + i] != 0) unpadded = true;
        }
    }

    pp::PoolInterface* pool_;
    MediaFrameReader reader;
    std::vector<Seen> seen;
    bool unpadded = false;
};

// Frames lists every frame the callback should see, in order. Error is what LastError should
// report once the whole stream has been fed.
struct StreamCase {
    const char* label;
    std::string stream;
    std::vector<Seen> frames;
    MediaFrameReader::Error error;  // kNone: the stream is good
};

// Filler payload of n copies of one non-zero byte.
std::string Padded(size_t n) { return std::string(n, '\x5A'); }

class MediaStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Whole, in single bytes and in 5-byte pieces: the same frames, then the same end.
TEST_P(MediaStreamTest, FramesAndErrorsDoNotDependOnHowBytesArrive) {
    const StreamCase& c = GetParam();
    // Uses a fresh reader for each way of cutting the stream, so that no state carries over from
    // one run to the next.
    for (size_t piece : {size_t(0), size_t(1), size_t(5)}) {
        PooledReader reader;
        const auto status = reader.Feed(c.stream, piece);
        EXPECT_EQ(reader.seen, c.frames) << "piece " << piece;
        EXPECT_FALSE(reader.unpadded);
        EXPECT_EQ(reader.reader.LastError(), c.error) << "piece " << piece;
        // Feed returns kError exactly when an error is expected. A good stream ends in kFrame or
        // kNeedMore instead.
        EXPECT_EQ(status == MediaFrameReader::Status::kError, c.error != MediaFrameReader::Error::kNone);
    }
}

// Built with an explicit length because the bytes include zeros.
const std::string kNal = std::string("\x00\x00\x00\x01\x65\x88\x84", 7);

// From these rows, the layout is Be32 type, Be32 extension length, the extension, Be32 payload
// length, then the payload. The extension is Be32(1) then Be32(kind), and extra bytes are skipped.
// An extension of 0 bytes gives kind -1, while lengths of 1 or 4 give kShortExtension. A first
// extension word other than 1 gives kBadExtension. A length word above kMaxPayload is rejected
// before any payload arrives, as 0xFFFFFFFF followed by "abc" shows.
INSTANTIATE_TEST_SUITE_P(
    Streams, MediaStreamTest,
    ::testing::Values(
        StreamCase{"KeyWithoutExtension", MediaFrame(0, "KEY"), {{0, -1, "KEY"}}, MediaFrameReader::Error::kNone},
        StreamCase{"KeyFrameKind", MediaFrame(1, kNal, 2), {{1, 2, kNal}}, MediaFrameReader::Error::kNone},
        StreamCase{"LongerExtensionIsSkipped",
                   Be32(1) + Be32(16) + Be32(1) + Be32(2) + "XXXXXXXX" + Be32(3) + "abc",
                   {{1, 2, "abc"}},
                   MediaFrameReader::Error::kNone},
        StreamCase{"EmptyPayload", MediaFrame(1, "") + MediaFrame(1, "x"), {{1, -1, ""}, {1, -1, "x"}},
                   MediaFrameReader::Error::kNone},
        StreamCase{"OtherTypeIsReadToo", MediaFrame(7, "zz") + MediaFrame(0, "k"), {{7, -1, "zz"}, {0, -1, "k"}},
                   MediaFrameReader::Error::kNone},
        StreamCase{"Pipelined", MediaFrame(0, "k") + MediaFrame(1, kNal, 2) + MediaFrame(1, Padded(3000), 1),
                   {{0, -1, "k"}, {1, 2, kNal}, {1, 1, Padded(3000)}},
                   MediaFrameReader::Error::kNone},
        StreamCase{"LargestKind", MediaFrame(1, "a", 0xFFFFFFFFll), {{1, 0xFFFFFFFFll, "a"}},
                   MediaFrameReader::Error::kNone},
        StreamCase{"ExtensionOfFourBytes", MediaFrame(1, "a") + Be32(1) + Be32(4) + Be32(1) + Be32(1) + "b",
                   {{1, -1, "a"}},
                   MediaFrameReader::Error::kShortExtension},
        StreamCase{"ExtensionOfOneByte", Be32(1) + Be32(1) + "\x01" + Be32(1) + "b", {},
                   MediaFrameReader::Error::kShortExtension},
        StreamCase{"FirstWordNotOne", Be32(1) + Be32(8) + Be32(0) + Be32(2) + Be32(1) + "b", {},
                   MediaFrameReader::Error::kBadExtension},
        StreamCase{"HugeExtension", Be32(1) + Be32(0xFFFFFFF0u) + Be32(1), {},
                   MediaFrameReader::Error::kExtensionTooLong},
        StreamCase{"HugePayload", Be32(1) + Be32(0) + Be32(0xFFFFFFFFu) + "abc", {},
                   MediaFrameReader::Error::kPayloadTooLarge},
        StreamCase{"JustOverTheBound", Be32(1) + Be32(0) + Be32(MediaFrameReader::kMaxPayload + 1), {},
                   MediaFrameReader::Error::kPayloadTooLarge}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.label); });

// Exactly kMaxPayload bytes is accepted, fed here in 65536-byte pieces, and the payload still
// arrives padded.
TEST(MediaFrameReaderTest, TheLargestAllowedPayloadComesWhole) {
    PooledReader reader;
    const std::string big(MediaFrameReader::kMaxPayload, '\x11');
    EXPECT_EQ(reader.Feed(MediaFrame(1, big, 2), 1 << 16), MediaFrameReader::Status::kFrame);
    ASSERT_EQ(reader.seen.size(), 1u);
    EXPECT_EQ(reader.seen[0].data.size(), big.size());
    EXPECT_FALSE(reader.unpadded);
}

TEST(MediaFrameReaderTest, AfterAnErrorNothingIsReadUntilReset) {
    PooledReader reader;
    // An extension length of 3 is too short, so the reader fails before reaching the payload.
    EXPECT_EQ(reader.Feed(Be32(1) + Be32(3) + "abc"), MediaFrameReader::Status::kError);
    // After an error, the reader asks for no more bytes.
    EXPECT_EQ(reader.reader.Wanted(), 0u);
    EXPECT_EQ(reader.Feed(MediaFrame(0, "k")), MediaFrameReader::Status::kError);
    EXPECT_TRUE(reader.seen.empty());
    // Reset clears both the error and the reader's state, so the same reader can parse a good
    // frame again.
    reader.reader.Reset();
    EXPECT_EQ(reader.reader.LastError(), MediaFrameReader::Error::kNone);
    EXPECT_EQ(reader.Feed(MediaFrame(0, "k")), MediaFrameReader::Status::kFrame);
    EXPECT_EQ(reader.seen, (std::vector<Seen>{{0, -1, "k"}}));
}

// Reading straight into the reader, as the server does: each part is asked for exactly.
TEST(MediaFrameReaderTest, AsksForEachPartExactly) {
    PooledReader reader;
    MediaFrameReader& r = reader.reader;
    std::vector<size_t> wanted;
    const std::string stream = MediaFrame(1, "payload", 2);
    size_t at = 0;
    MediaFrameReader::Status status = MediaFrameReader::Status::kNeedMore;
    // Each round copies exactly Wanted() bytes into WritePointer() and commits them, until a frame
    // is complete.
    while (status == MediaFrameReader::Status::kNeedMore) {
        const size_t n = r.Wanted();
        wanted.push_back(n);
        std::memcpy(r.WritePointer(), stream.data() + at, n);
        at += n;
        status = r.Commit(n);
    }
    // 8 bytes for the type and extension length, 8 for the extension, 4 for the payload length,
    // and 7 for "payload".
    EXPECT_EQ(wanted, (std::vector<size_t>{8, 8, 4, 7}));
    ASSERT_EQ(status, MediaFrameReader::Status::kFrame);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Current().data), r.Current().size), "payload");
    // Committing more bytes than were asked for is reported as kOverrun.
    EXPECT_EQ(r.Commit(r.Wanted() + 1), MediaFrameReader::Status::kError);
    EXPECT_EQ(r.LastError(), MediaFrameReader::Error::kOverrun);
}

// A pool that has nothing to give.
class EmptyPool : public pp::PoolInterface {
public:
    // Every allocation fails.
    pp::FLMemNode* Alloc(size_t) override { return nullptr; }
    void Free(pp::FLMemNode*, int) override {}
    void Lock() override {}
    void Unlock() override {}
};

TEST(MediaFrameReaderTest, NoBufferForThePayloadIsAnErrorNotACrash) {
    EmptyPool pool;
    MediaFrameReader reader(&pool);
    const std::string frame = MediaFrame(1, "abc");
    int frames = 0;
    EXPECT_EQ(reader.Feed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                          [&](const MediaFrameReader::Frame&) { ++frames; }),
              MediaFrameReader::Status::kError);
    // The missing buffer is reported as kNoMemory, and no frame reaches the callback.
    EXPECT_EQ(reader.LastError(), MediaFrameReader::Error::kNoMemory);
    EXPECT_EQ(frames, 0);
}

TEST(MediaFrameReaderTest, PayloadsAboveTheAllocationLimitAreReadThroughAndDropped) {
    // Whole, in single bytes and in pieces larger than the scratch area: frames over the
    // limit leave no trace and no error; the frames around them come whole.
    const std::string big(10000, '\x33');
    const std::string stream = MediaFrame(1, "before") + MediaFrame(1, big, 2) + MediaFrame(0, big) +
                               MediaFrame(0, "KEY") + MediaFrame(1, Padded(16));
    for (size_t piece : {size_t(0), size_t(1), size_t(5000)}) {
        PooledReader reader;
        // With a limit of 16, the 16-byte frame passes while both 10000-byte frames are read and
        // then dropped. Skipped() counts those two frames.
        reader.reader.SetAllocationLimit(16);
        // The last frame is complete, so the final status is kFrame.
        EXPECT_EQ(reader.Feed(stream, piece), MediaFrameReader::Status::kFrame) << "piece " << piece;
        EXPECT_EQ(reader.seen, (std::vector<Seen>{{1, -1, "before"}, {0, -1, "KEY"}, {1, -1, Padded(16)}}))
            << "piece " << piece;
        EXPECT_EQ(reader.reader.Skipped(), 2u);
        EXPECT_EQ(reader.reader.LastError(), MediaFrameReader::Error::kNone);
    }
}

}  // namespace
