// The thread contract of the codec interface: one handle is used by one thread at a time, and
// different handles are fully concurrent. Threads with handles of their own decode and encode
// at once (their frames spread over the shared pool too) and get what one thread gets.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PXImage.h"
#include "kivcodec.h"
#include "kivcodec_fixtures.h"
#include "test_files.h"

using namespace kivtest;

TEST(KivcodecThreads, HandlesOfTheirOwnWorkConcurrently) {
    const Bytes jpeg = readFile(testdataPath("ijg/testorig.jpg"));
    const Decoded reference = decodeAs(jpeg, PX_FORMAT_RGB8);
    ASSERT_EQ(reference.status, KIVCODEC_OK);
    // A frame large enough to be spread over the pool when encoded.
    const int w = 960, h = 600;
    Bytes rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i * 7) ^ (i >> 11));
    kivcodec_planes planes{};
    planes.format = PX_FORMAT_RGB8;
    planes.width = w, planes.height = h, planes.stride[0] = w * 3, planes.data[0] = rgb.data();
    auto encodeOnce = [&planes](kivcodec_context* ctx) {
        void* out = nullptr;
        size_t size = 0;
        Bytes stream;
        if (kivcodec_encode(ctx, &planes, nullptr, &out, &size) == KIVCODEC_OK)
            stream.assign(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size);
        kivcodec_free(out);
        return stream;
    };
    kivcodec_context* first = kivcodec_create();
    const Bytes expectedStream = encodeOnce(first);
    kivcodec_destroy(first);
    ASSERT_FALSE(expectedStream.empty());

    constexpr int kThreads = 4;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            kivcodec_context* ctx = kivcodec_create();
            kivcodec_decode_options options;
            kivcodec_decode_options_init(&options);
            options.format = PX_FORMAT_RGB8;
            for (int round = 0; round < 3; ++round) {
                const Decoded d = decodeWith(ctx, jpeg, options);
                good[t] += d.status == KIVCODEC_OK && d.pixels == reference.pixels;
                good[t] += encodeOnce(ctx) == expectedStream;
            }
            kivcodec_destroy(ctx);
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 6) << "thread " << t;
}
