// Events made at run time are made again by a live load from their
// templates' records: what those copies take is known from the map file
// before the apply, and a load whose copies pass the ceiling is refused
// there, with the running game untouched and nothing of the copies built.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "core/frame_update.h"
#include "data/save_cache.h"
#include "map/game_map.h"
#include "map/scene.h"
#include "platform/kit_system.h"
#include "save_fixture.h"
#include "support/headless_game.h"

namespace ZELK_TEST_FILE {

using savetest::Boxes;
using savetest::HasBox;
using savetest::SampleGame;

namespace {

// The sample game with its map's first event given `pages` pages (each with
// a message), written over the fixture's folder before the game starts.
void WriteTemplateOfPages(const std::filesystem::path& root, int pages) {
    std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
    nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
    desc["commonEvents"] = nlohmann::json::array();
    nlohmann::json& event = desc["maps"][0]["events"][0];
    const nlohmann::json page = event["pages"][0];
    event["pages"] = nlohmann::json::array();
    for (int i = 0; i < pages; ++i) event["pages"].push_back(page);
    std::string error;
    ASSERT_TRUE(gamewriter::WriteGameFolder(desc, root.string(), &error)) << error;
}

}  // namespace

class MadeCopies : public SampleGame {
protected:
    // The graphics and the kit the large game took go with it (the tests after
    // these start a kit of their own).
    void TearDown() override {
        ReleaseCachedGraphics();
        KitShutdown();
        SampleGame::TearDown();
    }
    // Slot 1: 300 events made from a template of 400 pages; slot 2: the small
    // game without them, loaded. The events of each (the small game's, the large one's).
    std::pair<size_t, size_t> SmallAndLargeGames();
};

std::pair<size_t, size_t> MadeCopies::SmallAndLargeGames() {
    WriteTemplateOfPages(root, 400);
    EXPECT_TRUE(testsupport::StartHeadlessKit());
    for (int i = 0; i < 3; ++i) UpdateFrame();
    const Game_Event& templ = *GameMap().Events.front();
    EXPECT_EQ(templ.Data.pages.size(), 400u);
    const int32_t templateId = templ.Id;
    SetState(6);
    EXPECT_TRUE(SaveGame(2, "Save/SaveData"));
    SetState(3);
    for (int i = 0; i < 300; ++i) {
        RuntimeEventRequest rq;
        rq.mapId = GameMap().MapId;
        rq.x = i % 10;
        rq.y = i / 10 % 10;
        rq.templateId = templateId;
        CreateRuntimeMapEvent(rq);
    }
    const size_t largeEvents = GameMap().Events.size();
    EXPECT_TRUE(SaveGame(1, "Save/SaveData"));
    EXPECT_EQ(SaveCache().LoadSaveFile(2, true, false, "Save/SaveData"), 1);
    UpdateFrame();
    return {GameMap().Events.size(), largeEvents};
}

// Counts the applies begun (a put-back is one more) while it stands.
namespace {

struct CountApplies {
    int applies = 0;
    std::function<void()> real = SaveHooks().beforeApply;
    std::function<void()> also;
    CountApplies() {
        SaveHooks().beforeApply = [this] {
            ++applies;
            if (real) real();
            if (also) also();
        };
    }
    ~CountApplies() { SaveHooks().beforeApply = real; }
};

}  // namespace

// 300 events made from a template of 400 pages, loaded over a small game: at
// a ceiling the parse fits in but the copies do not, the load is refused
// before its apply began (the running game untouched, the memory box, a
// second load refused without a parse); at the usual ceiling it loads, every
// copy with the template's pages.
TEST_F(MadeCopies, MadeEventsWhoseCopiesPassTheCeilingAreRefusedBeforeTheApply) {
    const auto [smallEvents, largeEvents] = SmallAndLargeGames();
    ASSERT_LT(smallEvents, 100u);
    ASSERT_GE(largeEvents, 301u);
    CountApplies count;
    // The copies take some 115 KB each (35 MB), the rest of the load a few.
    struct Ceiling {
        ~Ceiling() { SetSaveLoadCeilingForTests(0); }
    } keepCeiling;
    SetSaveLoadCeilingForTests(int64_t{16} << 20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first load" : "second load");
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        EXPECT_EQ(count.applies, 0) << "the apply began";
        EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
        EXPECT_EQ(GameMap().Events.size(), smallEvents);
        ExpectState(6);
        EXPECT_EQ(RunState().runState, RUN_STATE_RUNNING);
    }
    EXPECT_EQ(SaveCache().refusedReads.size(), 1u) << "the refusal is not remembered";
    // A save menu's reads and writes of the file need no copies: they go on.
    Boxes().clear();
    EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 3);
    WriteSaveFileNumber(1, 2000010, 77, "Save/SaveData");
    EXPECT_TRUE(FlushPendingSaves());
    SaveCache().Clear();
    EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 77);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().l1;
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0) << "a live load is still refused";
    EXPECT_EQ(count.applies, 0);
    ExpectState(6);

    SetSaveLoadCeilingForTests(0);
    SaveCache().refusedReads.clear();
    Boxes().clear();
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(count.applies, 1);
    EXPECT_EQ(GameMap().Events.size(), largeEvents);
    EXPECT_EQ(GameMap().Events.back()->Data.pages.size(), 400u);
    EXPECT_EQ(LiveVariables().GetNumber(2000010), 77);
}

// A stop signal that comes while a live load applies ends the apply where it
// is: the game ends at once, without the put-back (which would take as long
// again) and without a box. In a child process: the signal stays noted there.
TEST_F(MadeCopies, AStopSignalEndsALiveLoadsApplyWithoutThePutBack) {
    SmallAndLargeGames();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KitCatchStopSignals();
        CountApplies count;
        count.also = [] { raise(SIGTERM); };
        Boxes().clear();
        const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        if (result != 0) _exit(10);
        if (count.applies != 1) _exit(11);
        if (RunState().runState != RUN_STATE_END) _exit(12);
        if (!Boxes().empty()) _exit(13);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 the load went on, 11 the game was put back, 12 the game goes on, 13 a box";
}

}  // namespace ZELK_TEST_FILE

namespace ZELK_TEST_FILE {

// A map file that lost events since the save warns the player to reload the
// map once the load goes ahead; a load then refused for its made events'
// copies, or refused inside its apply and put back, shows the memory box only
// (it warned of a map it never showed).
TEST_F(MadeCopies, TheWarningOfAMapWithFewerEventsShowsOnlyForALoadThatGoesAhead) {
    SmallAndLargeGames();
    // The map file as the editor left it after the save: its last event gone.
    {
        std::ifstream in(std::string(ZELK_SOURCE_DIR) + "/samples/sample.json");
        nlohmann::json desc = nlohmann::json::parse(in, nullptr, true, true);
        desc["commonEvents"] = nlohmann::json::array();
        nlohmann::json& events = desc["maps"][0]["events"];
        const nlohmann::json page = events[0]["pages"][0];
        events[0]["pages"] = nlohmann::json::array();
        for (int i = 0; i < 400; ++i) events[0]["pages"].push_back(page);
        events.erase(events.size() - 1);
        std::string error;
        ASSERT_TRUE(gamewriter::WriteGameFolder(desc, root.string(), &error)) << error;
    }
    const char* warning = "マップのイベント数が、セーブ時より少なく";
    // The game's own boxes are caught beside the save layer's.
    ErrorBoxHooks hooks;
    hooks.showBox = [](bool, std::string_view a, std::string_view b, std::string_view c) {
        Boxes().push_back({std::string(a), std::string(b), std::string(c)});
    };
    SetErrorBoxHooks(hooks);
    struct Ceiling {
        ~Ceiling() {
            SetSaveLoadCeilingForTests(0);
            SetErrorBoxHooks(ErrorBoxHooks());
        }
    } keepCeiling;
    SetSaveLoadCeilingForTests(int64_t{16} << 20);
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
    EXPECT_FALSE(HasBox(warning)) << "the refused load warned of its map";
    EXPECT_EQ(Boxes().size(), 1u);
    ExpectState(6);

    // Refused inside its apply (an allocation the system refuses once the
    // loaded map is in) and put back: the memory box only, again.
    SetSaveLoadCeilingForTests(0);
    SaveCache().refusedReads.clear();
    Boxes().clear();
    SetSaveApplyFailureForTests(true);
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    SetSaveApplyFailureForTests(false);
    EXPECT_TRUE(HasBox("メモリが不足")) << "no memory box";
    EXPECT_FALSE(HasBox(warning)) << "the load put back warned of its map";
    ExpectState(6);

    SaveCache().refusedReads.clear();
    Boxes().clear();
    ASSERT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_TRUE(HasBox(warning)) << "the load went ahead without the warning";
    EXPECT_FALSE(HasBox("メモリが不足"));
}

}  // namespace ZELK_TEST_FILE
