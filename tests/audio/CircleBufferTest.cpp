// The byte ring buffer under the audio sources and the mixer's window queue.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "CircleBuffer.h"

namespace {

// Copies every held byte through PeekFront, which leaves the buffer unchanged, so a test can
// compare the whole content at once.
std::vector<uint8_t> Contents(const CircleBuffer& buffer) {
    std::vector<uint8_t> bytes(buffer.Size());
    buffer.PeekFront(bytes.data(), bytes.size());
    return bytes;
}

TEST(CircleBuffer, PlaceBehindTheEndFillsTheGapWithZeros) {
    CircleBuffer buffer;
    const uint8_t four[4] = {1, 2, 3, 4};
    // Placing 4 bytes at offset 8 of an empty buffer grows it to 8 + 4 = 12 bytes, with offsets 0
    // to 7 zero-filled.
    buffer.Place(8, four, 4);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), Contents(buffer));
    // Placing inside what is held overwrites and does not grow.
    const uint8_t two[2] = {9, 9};
    buffer.Place(3, two, 2);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 9, 9, 0, 0, 0, 1, 2, 3, 4}), Contents(buffer));
}

TEST(CircleBuffer, EmptyingResetsPositions) {
    CircleBuffer buffer;
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    buffer.PushBack(bytes, 6);
    // A null destination discards the bytes; 4 from the front plus 2 from the back leaves 0 of 6.
    buffer.PopFront(nullptr, 4);
    buffer.PopBack(nullptr, 2);
    EXPECT_EQ(0u, buffer.Size());
    // Pushing at the front of an emptied buffer must still read back in order.
    buffer.PushFront(bytes, 3);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Contents(buffer));
}

// Every operation against a plain deque, with sizes that make the data wrap around the
// end of the storage and grow while wrapped.
TEST(CircleBuffer, MatchesADequeUnderRandomOperations) {
    // A fixed seed makes a failing step number reproducible across runs.
    std::mt19937 random(12345);
    CircleBuffer buffer;
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        int op = random() % 6;
        size_t n = random() % 97;
        std::vector<uint8_t> bytes(n);
        // Each byte takes the next value of a running counter that wraps at 256, so a byte read
        // from the wrong place rarely matches.
        for (auto& b : bytes) b = next++;
        switch (op) {
            case 0:
                buffer.PushBack(bytes.data(), n);
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            case 1:
                buffer.PushFront(bytes.data(), n);
                model.insert(model.begin(), bytes.begin(), bytes.end());
                break;
            case 2: {
                // Pops are clamped to what the model holds, so the buffer is never asked for more
                // bytes than it has.
                n = std::min(n, model.size());
                std::vector<uint8_t> out(n);
                buffer.PopFront(out.data(), n);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin())) << "step " << step;
                model.erase(model.begin(), model.begin() + n);
                break;
            }
            case 3: {
                n = std::min(n, model.size());
                std::vector<uint8_t> out(n);
                buffer.PopBack(out.data(), n);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), model.end() - n)) << "step " << step;
                model.erase(model.end() - n, model.end());
                break;
            }
            case 4: {
                // The position can lie up to 19 bytes past the end, which exercises zero-filled
                // gaps; an empty model always gets 0.
                size_t position = model.empty() ? 0 : random() % (model.size() + 20);
                buffer.Place(position, bytes.data(), n);
                // The model mirrors Place: it grows with zeros only when the write runs past the
                // end, and otherwise overwrites in place.
                if (model.size() < position + n) model.resize(position + n, 0);
                std::copy(bytes.begin(), bytes.end(), model.begin() + position);
                break;
            }
            case 5: {
                n = std::min(n, model.size());
                std::vector<uint8_t> out(n);
                buffer.PeekBack(out.data(), n);
                ASSERT_TRUE(std::equal(out.begin(), out.end(), model.end() - n)) << "step " << step;
                break;
            }
        }
        ASSERT_EQ(model.size(), buffer.Size()) << "step " << step;
        // Keep the model small enough that the buffer wraps often.
        if (model.size() > 3000) {
            // Dropping 2000 bytes from the front moves the start forward, so later pushes wrap
            // past the end of the storage.
            buffer.PopFront(nullptr, 2000);
            model.erase(model.begin(), model.begin() + 2000);
        }
    }
    // A final full comparison also covers bytes that no Pop or Peek ever read.
    std::vector<uint8_t> all = Contents(buffer);
    ASSERT_TRUE(std::equal(all.begin(), all.end(), model.begin()));
}

}  // namespace
