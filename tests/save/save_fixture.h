// A game folder built from the bundled sample description, loaded into fresh
// globals, with the save layer's boxes and the store's errors caught.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/globals.h"
#include "core/loader.h"
#include "data/run_state.h"
#include "data/database.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "data/xy_arrays.h"
#include "gamewriter/gamewriter.h"
#include "platform/kit_file.h"

namespace savetest {

// One caught message: the three text lines handed to the save layer's box hook or to the variable
// store's error hook. The box hook's leading bool is dropped, so the two sources look alike here.
struct Box {
    std::string l1, l2, l3;
};
// The list lives in a function-local static of an inline function, so every file that includes
// this header shares one. It outlasts a test, which is why SetUp empties it.
inline std::vector<Box>& Boxes() {
    static std::vector<Box> boxes;
    return boxes;
}
// Whether a caught box holds `text` in any of its lines.
inline bool HasBox(const std::string& text) {
    // Each line is searched on its own: text that runs from one line into the next is not found.
    for (const auto& b : Boxes())
        if (b.l1.find(text) != std::string::npos || b.l2.find(text) != std::string::npos ||
            b.l3.find(text) != std::string::npos)
            return true;
    return false;
}

class SampleGame : public testing::Test {
protected:
    void SetUp() override {
        // (A parameterised test's name holds a "/".)
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id and test name keep tests running side by side out of each other's
        // folders.
        root = std::filesystem::temp_directory_path() / ("zelk-save-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(root);
        std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
        nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
        desc["commonEvents"] = nlohmann::json::array();
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, root.string(), &error)) << error;
        // Taken before the switch below. If writing the game fails first, it stays empty and
        // TearDown leaves the game folder alone.
        keptFolder = GameFolder();
        ASSERT_TRUE(SetGameFolder(root.string()));
        InitGlobals();
        ASSERT_TRUE(LoadStartupData());
        UiLanguage = 0;  // boxes in their key texts
        Boxes().clear();
        SaveHooks().box = [](bool, const std::string& a, const std::string& b, const std::string& c) {
            Boxes().push_back({a, b, c});
        };
        // 0 stands for memory unknown, so the machine's real free memory decides no load; tests
        // that need a shortage put in their own probe.
        SaveHooks().usableMemory = [] { return uint64_t{0}; };
        varenv::SetErrorHook([](const std::string& a, const std::string& b, const std::string& c) {
            Boxes().push_back({a, b, c});
        });
    }
    void TearDown() override {
        varenv::SetErrorHook(nullptr);
        // A test that stops at a failed ASSERT may leave a fault set, which would hit the next
        // test's file writes.
        KitInjectFileFault(KitFileFault::None);
        ShutdownGlobals();
        if (!keptFolder.empty()) SetGameFolder(keptFolder);
        std::filesystem::remove_all(root);
    }

    static std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
        // A file that cannot be opened gives an empty vector, not a failure.
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Sets a recognisable state in every saved part the file layer owns.
    static void SetState(int v) {
        // Most parts get a value of their own, so a mixed-up restore shows: 6 gives 6, 7, "text6",
        // 8, then 6 and 12 in the arrays and 18 in value9.
        Game_Variables& vars = LiveVariables();
        vars.SetNumber(2000010, v);
        vars.SetNumber(2100003, v + 1);
        vars.SetString(3000002, "text" + std::to_string(v));
        vars.SetNumber(1100000000, v + 2);  // variable database: type 0, data 0, Level
        // Drops arrays a test filled itself, so only the two set below remain.
        LiveXyArrays().Clear();
        SetXyArrayValue(7, 2, 3, v);
        SetNamedXyArrayValue("table", 0, 1, v * 2);
        LiveGameState().value9 = v * 3;
    }
    static void ExpectState(int v) {
        Game_Variables& vars = LiveVariables();
        EXPECT_EQ(vars.GetNumber(2000010), v);
        EXPECT_EQ(vars.GetNumber(2100003), v + 1);
        EXPECT_EQ(vars.GetString(3000002), "text" + std::to_string(v));
        EXPECT_EQ(vars.GetNumber(1100000000), v + 2);
        EXPECT_EQ(GetXyArrayValue(7, 2, 3), v);
        EXPECT_EQ(GetNamedXyArrayValue("table", 0, 1), v * 2);
        // The cell written at x = 2 makes the first dimension 3 long.
        EXPECT_EQ(XyArrayXSize(7), 3);
        EXPECT_EQ(LiveGameState().value9, v * 3);
    }
    std::filesystem::path SavePath(int slot) const {
        char name[32];
        // At least two digits: slot 1 gives SaveData01.sav, slot 300 SaveData300.sav.
        std::snprintf(name, sizeof name, "SaveData%.2i.sav", slot);
        return root / "Save" / name;
    }

    std::filesystem::path root;
    std::string keptFolder;
};

}  // namespace savetest
