// Helpers for the graphics tests: a running graphics module on a small back
// buffer, pixel access and colour comparisons with the blend tolerance.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/gfx_internal.h"
#include "platform/kit_graph.h"
#include "platform/kit_handles.h"

namespace gfxtest {

// Starts graphics on a w x h back buffer and stops them at the end of the test.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kitgfx::InitGraphics(kW, kH)); }
    void TearDown() override { kitgfx::ShutdownGraphics(); }
    static constexpr int kW = 64;
    static constexpr int kH = 48;
};

// Premultiplied ARGB of the back buffer at (x, y).
inline uint32_t Back(int x, int y) {
    kitgfx::Surface s = kitgfx::BackBuffer();
    return s.pixels[static_cast<size_t>(y) * s.stride + x];
}
inline void SetBack(int x, int y, uint32_t p) {
    kitgfx::Surface s = kitgfx::BackBuffer();
    s.pixels[static_cast<size_t>(y) * s.stride + x] = p;
}
inline uint32_t Argb(int a, int r, int g, int b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
// A graph of w x h filled with one premultiplied pixel value.
inline int SolidGraph(int w, int h, uint32_t premul) {
    int g = KitMakeGraph(w, h);
    kitgfx::Surface s;
    if (!kitgfx::GetGraphSurface(g, &s)) return -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.pixels[static_cast<size_t>(y) * s.stride + x] = premul;
    return g;
}
inline void SetGraphPixel(int g, int x, int y, uint32_t premul) {
    kitgfx::Surface s;
    ASSERT_TRUE(kitgfx::GetGraphSurface(g, &s));
    s.pixels[static_cast<size_t>(y) * s.stride + x] = premul;
}
inline uint32_t GraphPixel(int g, int x, int y) {
    kitgfx::Surface s;
    if (!kitgfx::GetGraphSurface(g, &s)) return 0xDEADBEEF;
    return s.pixels[static_cast<size_t>(y) * s.stride + x];
}

// Each channel within tol.
inline ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tol = 1) {
    for (int sh = 0; sh < 32; sh += 8) {
        int a = int((actual >> sh) & 255), e = int((expected >> sh) & 255);
        if (std::abs(a - e) > tol) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "actual %08X, expected %08X (tolerance %d)", actual, expected, tol);
            return ::testing::AssertionFailure() << buf;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace gfxtest
