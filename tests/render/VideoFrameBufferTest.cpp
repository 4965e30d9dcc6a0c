// The hand-over of a view's latest picture: the painter draws from a block no producer
// touches, so a producer storing pictures while a view draws neither waits for it nor
// changes what it draws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "VideoFrameBuffer.h"

namespace {

// A grey picture of one brightness.
struct Grey {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Grey(int w, int h, uint8_t level) : width(w), height(h), y(w * h, level), u((w / 2) * (h / 2), 128), v(u) {}
    I420Frame Frame() const {
        I420Frame f;
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.strideY = width;
        f.strideU = width / 2;
        f.strideV = width / 2;
        f.width = width;
        f.height = height;
        return f;
    }
};

bool ShowsLevel(const I420FrameHeader* picture, uint8_t level) {
    if (!picture) return false;
    for (uint32_t i = 0; i < picture->strideY * picture->height; ++i)
        if (picture->Y[i] != level) return false;
    return true;
}

TEST(VideoFrameBufferTest, AProducerNeverWaitsForNorChangesThePictureBeingDrawn) {
    VideoFrameBuffer buffer;
    const Grey first(320, 240, 40);
    ASSERT_TRUE(buffer.Store(first.Frame()));
    bool isNew = false;
    const I420FrameHeader* drawn = buffer.Latest(&isNew);
    EXPECT_TRUE(isNew);
    ASSERT_TRUE(ShowsLevel(drawn, 40));

    // While the painter still draws `drawn`, a producer stores pictures of other sizes
    // and brightness, and a clear, from its own thread.
    auto producer = std::async(std::launch::async, [&buffer] {
        for (int i = 0; i < 20; ++i) {
            const Grey next(160 + 16 * i, 120 + 8 * i, static_cast<uint8_t>(100 + i));
            if (!buffer.Store(next.Frame())) return false;
        }
        return buffer.Store(I420Frame{}) && buffer.Store(Grey(640, 480, 200).Frame());
    });
    ASSERT_EQ(std::future_status::ready, producer.wait_for(std::chrono::seconds(10)))
        << "the producer waited for the painter";
    EXPECT_TRUE(producer.get());
    EXPECT_TRUE(ShowsLevel(drawn, 40)) << "the picture being drawn changed under the painter";
    EXPECT_EQ(320u, drawn->width);

    // The painter's next turn takes the newest picture, once.
    const I420FrameHeader* latest = buffer.Latest(&isNew);
    EXPECT_TRUE(isNew);
    ASSERT_TRUE(ShowsLevel(latest, 200));
    EXPECT_EQ(640u, latest->width);
    EXPECT_EQ(latest, buffer.Latest(&isNew));
    EXPECT_FALSE(isNew);

    ASSERT_TRUE(buffer.Store(I420Frame{}));
    EXPECT_EQ(nullptr, buffer.Latest(&isNew));
    EXPECT_TRUE(isNew);
}

}  // namespace
