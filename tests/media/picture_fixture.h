// Shared fixture of the picture tests: a headless kit on a 640 x 480 back
// buffer, the globals, a game folder with generated images, and helpers to
// run the picture layer's frame (update, then draw band 0 over a background).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/save_blocks.h"
#include "data/save_stream.h"
#include "gamewriter/gamewriter.h"
#include "media/masks.h"
#include "media/picture.h"
#include "platform/gfx_internal.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"
#include "platform/kit_system.h"
#include "support/headless_game.h"

namespace pictest {

struct Rgb {
    int r, g, b;
};

inline testing::AssertionResult Near(Rgb a, Rgb e, int tol = 1) {
    if (std::abs(a.r - e.r) <= tol && std::abs(a.g - e.g) <= tol && std::abs(a.b - e.b) <= tol)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << a.r << "," << a.g << "," << a.b << ") vs (" << e.r << "," << e.g
                                       << "," << e.b << ")";
}

// The picture block written by the save registry, read back and applied, as a
// load does (the live layer and its images are dropped in between).
inline void SaveAndLoad() {
    const SaveBlockHandlers* h = FindSaveBlock(SaveBlockId::Pictures);
    ASSERT_NE(h, nullptr);
    std::unique_ptr<SavePart> captured = h->capture();
    SaveStream& s = GetSaveStream();
    s.measureOnly = 1;
    s.cursor = 0;
    captured->WriteSave();
    const int32_t size = s.cursor;
    s.measureOnly = 0;
    ASSERT_TRUE(s.Open(size));
    captured->WriteSave();
    std::vector<uint8_t> bytes = s.Buffer();
    s.Release();
    ResetPictureLayer();
    s.AdoptBuffer(bytes, 0);
    std::unique_ptr<SavePart> loaded = h->makeEmpty();
    ASSERT_TRUE(loaded->ReadSave());
    h->apply(*loaded);
}

class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zelk-pictures-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Data" / "Picture");
        ASSERT_TRUE(SetGameFolder(dir.string()));
        InitGlobals();
        ASSERT_TRUE(testsupport::StartHeadlessKit());
    }
    void TearDown() override {
        ResetPictureLayer();
        KitShutdown();
        ShutdownGlobals();
        std::filesystem::remove_all(dir);
    }
    // A solid w x h PNG under Data/ (opaque unless alpha is given).
    void Image(const std::string& name, int w, int h, Rgb c, int alpha = 255) {
        std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = static_cast<uint8_t>(c.r);
            rgba[i + 1] = static_cast<uint8_t>(c.g);
            rgba[i + 2] = static_cast<uint8_t>(c.b);
            rgba[i + 3] = static_cast<uint8_t>(alpha);
        }
        ASSERT_TRUE(gamewriter::WriteFileBytes((dir / "Data" / name).string(), gamewriter::EncodePng(w, h, rgba)));
    }
    // Shows an image picture with the usual defaults.
    void ShowImage(int number, const std::string& name, int x, int y, int anchor = 0, int zoom = 100, int angle = 0,
                   int blend = 0, int opacity = 255, int colour = 0x646464) {
        ShowPictureRange(number, number, name, 1, 1, x, y, 1, opacity, blend, 0, zoom, zoom, angle, anchor, colour, 0,
                         0, 0);
    }
    // One frame of the picture layer: update, background, band 0.
    void Frame(Rgb background = {0, 0, 0}) {
        UpdatePictures();
        Draw(background);
    }
    void Draw(Rgb background = {0, 0, 0}) {
        KitSetDrawTarget(kKitBackBuffer);
        KitUseMaskScreen(0);
        KitSetDrawBlendMode(KIT_BLEND_NONE, 255);
        KitSetDrawBrightness(255, 255, 255);
        KitDrawBox(0, 0, 640, 480, KitMakeColor(background.r, background.g, background.b), 1);
        DrawPictureBand(0);
        KitUseMaskScreen(0);
    }
    static Rgb At(int x, int y) {
        kitgfx::Surface s = kitgfx::BackBuffer();
        const uint32_t p = s.pixels[static_cast<size_t>(y) * s.stride + static_cast<size_t>(x)];
        return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
    }
    // Lines of the error log since the start of the test.
    std::string ErrorLog() const {
        std::ifstream in(dir / "Game_ErrorLog.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir;
};

}  // namespace pictest
