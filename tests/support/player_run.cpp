/*
 * Builders put a small game together as JSON, and the fixture turns it into a folder, plays it
 * with the player binary in a child process and hands back what the player wrote. The path is a
 * description, then WriteGame, then RunWithInput or PlayWithScreenshot, both of which go through
 * RunPlayer and parse the state dump with ReadJsonFile. The runs share the `work` folder and its
 * fixed file names (stderr.txt, state.json, input.txt, shot.png), so a second run in one test
 * writes over the first one's files. SetUp must have set `work` before the other fixture methods
 * are used.
 */
#include "support/player_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#ifdef HAVE_GAMEWRITER
#include "gamewriter/gamewriter.h"
#endif

namespace e2e {

std::string BinaryDir() {
    const char* dir = std::getenv("ZELK_BINARY_DIR");
    // The quoted name is the environment variable, the bare one a macro fixed at compile time that
    // serves as the fallback.
    return std::string(dir ? dir : ZELK_BINARY_DIR);
}

std::string PlayerPath() { return BinaryDir() + "/zelkplayer"; }

PlayerRun RunPlayer(const std::string& args, const std::filesystem::path& work, int timeoutSeconds) {
    const std::filesystem::path err = work / "stderr.txt";
    // At the limit `timeout` sends SIGTERM, and SIGKILL five seconds later if the player still
    // runs, so a hung player cannot stall the suite.
    const std::string cmd = "timeout -k 5 " + std::to_string(timeoutSeconds) + " '" + PlayerPath() + "' " + args +
                            " 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    PlayerRun run;
    run.stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // std::system returns a wait status, not the exit code: on Linux an exit with 3 arrives as
    // 768, and WEXITSTATUS takes the 3 out.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

nlohmann::json ReadJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
    // The `false` turns exceptions off, so broken JSON comes back as a discarded value that
    // callers test with is_discarded().
    return nlohmann::json::parse(in, nullptr, false);
}

nlohmann::json MinimalGameWithItsLoaderOnly() {
    nlohmann::json desc = ReadJsonFile(std::filesystem::path(ZELK_TEST_DATA_DIR) / "minimal_game.json");
    // Indexing a discarded value with a key throws, so it is handed back before the lookups below.
    if (desc.is_discarded()) return desc;
    nlohmann::json events = nlohmann::json::array();
    for (const nlohmann::json& e : desc["maps"][0]["events"])
        if (e["name"] == "Loader") events.push_back(e);
    desc["maps"][0]["events"] = events;
    return desc;
}

nlohmann::json WalledRoomLayers(int w, int h) {
    nlohmann::json rows = nlohmann::json::array();
    for (int y = 0; y < h; ++y) {
        nlohmann::json row = nlohmann::json::array();
        // For w = 4 and h = 3 the rows are 1111, 1001, 1111.
        for (int x = 0; x < w; ++x) row.push_back(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 1 : 0);
        rows.push_back(row);
    }
    // The outer array is the list of layers, so a cell is found as [layer][y][x].
    return nlohmann::json::array({rows});
}

nlohmann::json SoundDbType(const std::string& first) {
    using nlohmann::json;
    json data = json::array();
    // With a name given, the blank rows start at data 1; without one they start at data 0. Values
    // follow the order of the items: file, volume 100, tempo 100, loop 0.
    if (!first.empty()) data.push_back({{"name", "a"}, {"values", {first, 100, 100, 0}}});
    for (int i = 0; i < 10; ++i) data.push_back({{"name", ""}, {"values", {"", 0, 0, 0}}});
    return {{"name", "Sounds"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Volume"}}, {{"name", "Tempo"}}, {{"name", "Loop"}}}},
            {"data", data}};
}

nlohmann::json SystemDbTypes(const std::vector<std::string>& mapFiles, int type14Rows) {
    using nlohmann::json;
    json mapRows = json::array();
    for (const std::string& file : mapFiles) mapRows.push_back({{"name", "m"}, {"values", {file}}});
    json types = json::array();
    types.push_back({{"name", "Maps"}, {"items", {{{"name", "File"}, {"kind", "string"}}}}, {"data", mapRows}});
    // Type 0 is already in the array, so each type's index equals its number; types[14] below
    // relies on that.
    for (int t = 1; t < 16; ++t) types.push_back({{"name", "T" + std::to_string(t)}});
    json rows = json::array();
    for (int i = 0; i < type14Rows; ++i) rows.push_back(json::object());
    types[14]["data"] = rows;
    return types;
}

nlohmann::json TextColourType(const nlohmann::json& colours) {
    using nlohmann::json;
    json rows = json::array();
    // The name is built before the row is added, so the first row is "colour 0".
    for (const json& c : colours) rows.push_back({{"name", "colour " + std::to_string(rows.size())}, {"values", c}});
    return {{"name", "Text colours"}, {"items", {{{"name", "R"}}, {{"name", "G"}}, {{"name", "B"}}}}, {"data", rows}};
}

nlohmann::json Describe(const OneMapGame& game) {
    using nlohmann::json;
    constexpr int T = 32;
    json ground = json::array();
    for (int y = 0; y < game.height; ++y) ground.push_back(std::vector<int>(static_cast<size_t>(game.width), 0));
    json flags = game.tileFlags;
    if (flags.empty()) flags = std::vector<int>(48, 0);
    json maps = json::array({{{"id", 0}, {"width", game.width}, {"height", game.height}, {"tileset", 0},
                              {"layerCount", 3}, {"layers", json::array({ground})}, {"events", game.events}}});
    json images = json::array(
        {{{"file", "Data/MapChip/chips.png"}, {"style", "chips"}, {"columns", 8}, {"rows", 2}, {"cellWidth", T},
          {"cellHeight", T}, {"colors", json::array({{0, 0, 10}})}},
         {{"file", "Data/CharaChip/k.png"}, {"style", "chips"}, {"sheetKind", 0}, {"directions", 4}, {"cellWidth", T},
          {"cellHeight", T}, {"colors", json::array({{0, 0, 200}})}}});
    for (const json& image : game.moreImages) images.push_back(image);
    // The defaults go in first and the test's bytes after them, so a test that gives its own "36"
    // replaces the 3.
    json bytes = {{"36", 3}};
    for (auto it = game.bytes.begin(); it != game.bytes.end(); ++it) bytes[it.key()] = it.value();
    // The zeros belong together: the start map, the id of the only map, and row 0 of the "Maps"
    // type, which holds Map000.mps.
    return {{"basic", {{"title", game.title}, {"dataVersion", 358}, {"screenWidth", 320}, {"screenHeight", 240},
                       {"bytes", bytes}, {"start", {{"map", 0}, {"x", 1}, {"y", 1}, {"direction", 2}}}}},
            {"tilesets",
             {{"format", 4},
              {"sets", json::array({{{"name", "A"}, {"images", {"MapChip/chips.png"}}, {"flags", flags}}})}}},
            {"maps", maps},
            {"images", images},
            {"commonEvents", game.commonEvents},
            {"databases", {{"system", {{"types", SystemDbTypes({"MapData/Map000.mps"}, 60)}}},
                           {"user", {{"types", json::array({{{"name", "U"}}})}}},
                           {"variable", {{"types", json::array({{{"name", "V"}}})}}}}}};
}

void PlayerTest::SetUp() {
    player = PlayerPath();
    // The skip leaves SetUp with `work` still empty. GoogleTest calls TearDown even so, which is
    // why that checks for an empty path.
    if (!std::filesystem::exists(player)) GTEST_SKIP() << "zelkplayer is not built";
    work = std::filesystem::temp_directory_path() /
           ("zelk-e2e-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run, or one with ZELK_KEEP_WORK set, leaves its folder behind; old files must not
    // pass for this run's output.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
}

void PlayerTest::TearDown() {
    if (!work.empty() && !std::getenv("ZELK_KEEP_WORK")) std::filesystem::remove_all(work);
}

void PlayerTest::CopySample(const std::string& name) {
    const std::filesystem::path sample = std::filesystem::path(BinaryDir()) / "samples" / "sample";
    if (!std::filesystem::exists(sample / "Data")) GTEST_SKIP() << "the sample game is not built";
    // No overwrite option is given, so copying onto files that already exist throws.
    std::filesystem::copy(sample, work / name, std::filesystem::copy_options::recursive);
}

#ifdef HAVE_GAMEWRITER
std::filesystem::path PlayerTest::WriteGame(const nlohmann::json& description, const std::string& name) {
    const std::filesystem::path game = work / name;
    std::string error;
    // ASSERT_TRUE needs a function returning void, so a failure is recorded here and the test goes
    // on with the returned path.
    EXPECT_TRUE(gamewriter::WriteGameFolder(description, game.string(), &error)) << error;
    return game;
}
#endif

nlohmann::json PlayerTest::RunWithInput(const std::filesystem::path& game, int frames, const std::string& input) {
    const std::filesystem::path dump = work / "state.json", in = work / "input.txt";
    // The stream is a temporary that closes at the end of this statement, so the script is fully
    // on disk before the player starts. The header line is added here; callers pass only the lines
    // after it.
    std::ofstream(in) << "zelk-input 1\n" << input;
    const PlayerRun run = RunPlayer("--headless --frames " + std::to_string(frames) + " --input '" + in.string() +
                                        "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                    work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    nlohmann::json d = ReadJsonFile(dump);
    // Looking up a key in an empty object gives null, where a discarded value would throw and hide
    // the failures recorded above.
    return d.is_discarded() ? nlohmann::json::object() : d;
}

nlohmann::json PlayerTest::PlayWithScreenshot(const std::filesystem::path& game, int frames,
                                              kitgfx::DecodedImage* shot) {
    const std::filesystem::path dump = work / "state.json", png = work / "shot.png";
    // Without these removals, a player that wrote nothing would leave an earlier run's dump and
    // picture to be read as its own.
    std::filesystem::remove(dump);
    std::filesystem::remove(png);
    const PlayerRun run = RunPlayer("--headless --frames " + std::to_string(frames) + " --screenshot '" + png.string() +
                                        "' --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                    work);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(kitgfx::ReadWholeFile(png.string(), &bytes));
    EXPECT_TRUE(kitgfx::DecodeImage(bytes.data(), bytes.size(), shot));
    nlohmann::json d = ReadJsonFile(dump);
    return d.is_discarded() ? nlohmann::json::object() : d;
}

}  // namespace e2e
