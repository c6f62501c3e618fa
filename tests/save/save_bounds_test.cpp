// What a save body may build is bounded by what it holds. Each row puts one
// claim of one block at its bound (as many of a thing as the running player
// can make, which must load) or just past it (which no save of this player
// holds: damage), in a body of up to 2 GB that a file of a few megabytes
// holds. Every file is sound as a file. Each is loaded into the running game
// in a child process under an address-space cap: the load ends with the
// expected result, and a refused load leaves the running game as it was. A
// claim the cap cannot hold is refused for memory before anything of the
// running game changed, the file is kept, and a later load of the same file
// is refused without reading it again.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "data/database.h"
#include "input/replay.h"
#include "map/character.h"
#include "map/game_map.h"
#include "map/player.h"
#include "map/scene.h"
#include "media/masks.h"
#include "media/picture.h"
#include "save_body_maker.h"
#include "save_fixture.h"
#include "support/headless_game.h"
#include "support/memory_limit.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using savetest::Body;
using savetest::Boxes;
using savetest::HasBox;
using savetest::LzBody;
using savetest::PutI16;
using savetest::PutI32;
using savetest::SampleGame;

namespace {

enum class Outcome { Loads, Damaged, MemoryShort, TooLarge, Other };

const char* Name(Outcome o) {
    switch (o) {
    case Outcome::Loads: return "loads";
    case Outcome::Damaged: return "damaged";
    case Outcome::MemoryShort: return "refused for memory";
    case Outcome::TooLarge: return "refused as too large";
    case Outcome::Other: return "refused without a box";
    }
    return "?";
}

std::vector<uint8_t> I32(int32_t v) {
    std::vector<uint8_t> out;
    PutI32(out, v);
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
    return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

// `record` written `times` times.
void Records(LzBody& z, const std::vector<uint8_t>& record, uint64_t times) {
    if (times == 0) return;
    z.Literal(record);
    if (times > 1) z.Repeat(record.size(), times - 1);
}

// A variables block: the seed, then `maps` (the self variables, from the map
// count on), then the rest given as raw pieces, each an empty list by default.
struct VariablesBlock {
    std::function<void(LzBody&)> maps = [](LzBody& z) { z.Literal(I32(0)); };
    std::function<void(LzBody&)> tables = [](LzBody& z) { z.Literal(I32(0)); };
    std::function<void(LzBody&)> strings = [](LzBody& z) { z.Literal(I32(0)); };
    std::function<void(LzBody&)> commonNumbers = [](LzBody& z) { z.Literal(I32(0)); };
    std::function<void(LzBody&)> commonTexts = [](LzBody& z) { z.Literal(I32(0)); };
    std::function<void(LzBody&)> deferred = [](LzBody& z) { z.Literal(I32(0)); };
    void Write(LzBody& z) const {
        z.Literal(I32(0));  // seed
        maps(z);
        tables(z);
        strings(z);
        commonNumbers(z);
        commonTexts(z);
        deferred(z);
    }
};

// The sound save with one block replaced.
std::vector<uint8_t> ReplacingOne(const Body& b, savetest::Block block, const std::function<void(LzBody&)>& write,
                                  uint64_t* bodyBytes) {
    LzBody z;
    z.Literal(Slice(b.bytes, kSaveBodyStart, static_cast<size_t>(b.starts[block])));
    write(z);
    z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[block + 1]), b.bytes.size()));
    *bodyBytes = z.Size();
    return z.File();
}

// What a child under an address-space cap may take beyond what it holds.
constexpr unsigned long long kCap = 1200ull << 20;

// The memory left under the child's cap (the runtime's probe does the same).
uint64_t MemoryLeftUnderCap() {
#ifdef ZELK_TEST_ASAN
    // No cap under the sanitizer: the same amount is what the load may take.
    static const uint64_t left = kCap;
    return left;
#else
    return zelktest::AddressSpaceLeft();
#endif
}

// The bytes of the player's own character block, of one follower's and the
// rest of the player block, as the sound save holds them.
struct PlayerPieces {
    std::vector<uint8_t> own, follower, rest;
};
PlayerPieces SplitPlayerBlock(const Body& b) {
    PlayerPieces p;
    const std::vector<uint8_t> block =
        Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kPlayer]), static_cast<size_t>(b.starts[savetest::kPlayer + 1]));
    SaveStreamStateGuard guard;
    SaveStream& s = GetSaveStream();
    s.AdoptBuffer(block, 0);
    s.saveVersion = SaveFormatVersion;
    Game_Character own;
    own.ReadSave(false);
    const size_t ownEnd = static_cast<size_t>(s.cursor);
    s.cursor += 4;  // the follower count
    Game_Character first;
    first.ReadSave(false);
    const size_t firstEnd = static_cast<size_t>(s.cursor);
    for (int i = 1; i < kFollowerCount; ++i) {
        Game_Character f;
        f.ReadSave(false);
    }
    p.own = Slice(block, 0, ownEnd);
    p.follower = Slice(block, ownEnd + 4, firstEnd);
    p.rest = Slice(block, static_cast<size_t>(s.cursor), block.size());
    return p;
}

// The game-state block of the running game with `change` made to a copy.
std::vector<uint8_t> GameStateBlock(const std::function<void(Game_State&)>& change) {
    Game_State state = LiveGameState();
    state.value9 = 9;  // the saved state's (SetState(3))
    change(state);
    return savetest::Written([&] { state.WriteSave(); });
}

// The game-state block whose party-text-map list (the fourth-last row group,
// 28 bytes before the block's end when the list and the global text map are
// empty) is `maps` empty maps.
void GameStateWithEmptyTextMaps(LzBody& z, int32_t maps) {
    const std::vector<uint8_t> block = GameStateBlock([](Game_State& s) { s.partyTextMaps.clear(); });
    z.Literal(Slice(block, 0, block.size() - 28));
    z.Literal(I32(maps));
    z.Zeros(uint64_t{4} * static_cast<uint64_t>(maps));
    z.Literal(Slice(block, block.size() - 24, block.size()));
}

// A map event record whose kind-0 links are pictures 1..n (values 0..n-1),
// and one whose overlay layers 1..n are each named "a".
std::vector<uint8_t> LinkedEvent(int links) {
    return savetest::Written([links] {
        Game_Event ev(-1, Data_MapEvent(-1));
        for (int i = 0; i < links; ++i) ev.LinkedPictures[1][i + 1] = i;
        ev.WriteSave();
    });
}
std::vector<uint8_t> LayerEvent(int layers, const char* graphic = "b", const char* layer = "a") {
    return savetest::Written([layers, graphic, layer] {
        Game_Event ev(-1, Data_MapEvent(-1));
        ev.SetGraphic(graphic);
        for (int i = 0; i < layers; ++i) ev.LayerGraphics[i + 1] = layer;
        ev.WriteSave();
    });
}
// A map event record of an event made at run time, under `id`, copied from
// the event with id 0.
std::vector<uint8_t> MadeEvent(int32_t id) {
    return savetest::Written([id] {
        Game_Event ev(-1, Data_MapEvent(id));
        ev.Id = id;
        ev.EventExtraSaved = 1;
        ev.TemplateId = 0;
        ev.WriteSave();
    });
}
// A character sheet of the sample game: a sprite builds the overlay layers
// of a character whose graphic loads.
constexpr const char* kChip = "CharaChip/npc.png";
// A follower record whose overlay layers 1..n are each named "a".
std::vector<uint8_t> LayerFollower(int layers) {
    return savetest::Written([layers] {
        Game_Character c;
        c.IsFollower = 1;
        c.SetGraphic("b");
        for (int i = 0; i < layers; ++i) c.LayerGraphics[i + 1] = "a";
        c.WriteSave();
    });
}
// The loaded map holds `count` events and the last passes `check`.
bool LastEventHolds(size_t count, bool (*check)(const Game_Event&)) {
    const auto& events = GameMap().Events;
    return events.size() == count && check(*events.back());
}

// The pieces of the sound save the rows build from.
struct Pieces {
    Body body;
    int32_t eventCountAt = 0;  // the map block's event count
    PlayerPieces player;
    std::vector<uint8_t> mapEvent, picture;
};

struct Row {
    const char* id;  // the test's name
    const char* name;
    savetest::Block block;
    // Writes the block in place of the sound save's own.
    std::function<void(const Pieces&, LzBody&)> write;
    Outcome expect;
    // What the loaded game holds beyond the sound save's state (rows that load).
    std::function<bool()> loaded;
    int64_t xyLimit = 0;
    // A change to the saved game state (its block is written again with it).
    std::function<void(Game_State&)> state = nullptr;
    // The most the load may take, in MB above what the game held before.
    int mostMB = 300;
    // The most the load may hold (its counted memory), in MB; 0: the usual
    // ceiling. A row that shows a refusal at the ceiling lowers it, so that
    // the refusal comes early.
    int ceilingMB = 0;
    // The map scene is built after a load that passes, as the first frame
    // after it builds it (every character's sprite and its layers).
    bool frame = false;
};

// The sound save with one block (and the game state, when the row changes it) replaced.
std::vector<uint8_t> Replacing(const Pieces& p, const Row& row, uint64_t* bodyBytes) {
    const Body& b = p.body;
    LzBody z;
    z.Literal(Slice(b.bytes, kSaveBodyStart, static_cast<size_t>(b.starts[0])));
    for (int block = 0; block < savetest::kBlocks; ++block) {
        if (block == row.block) row.write(p, z);
        else if (block == savetest::kGameState && row.state) z.Literal(GameStateBlock(row.state));
        else z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[block]), static_cast<size_t>(b.starts[block + 1])));
    }
    z.Literal(Slice(b.bytes, static_cast<size_t>(b.starts[savetest::kBlocks]), b.bytes.size()));
    *bodyBytes = z.Size();
    return z.File();
}

std::vector<uint8_t> MapBlockHead(const Pieces& p) {
    return Slice(p.body.bytes, static_cast<size_t>(p.body.starts[savetest::kMap]), static_cast<size_t>(p.eventCountAt));
}
std::vector<uint8_t> MapBlockTail(const Pieces& p) {
    return Slice(p.body.bytes, static_cast<size_t>(p.eventCountAt) + 4,
                 static_cast<size_t>(p.body.starts[savetest::kGameState]));
}

// A player block of `count` copies of the follower record `follower`.
void FollowerBlocks(const Pieces& p, LzBody& z, const std::vector<uint8_t>& follower, int32_t count) {
    z.Literal(p.player.own);
    z.Literal(I32(count));
    Records(z, follower, static_cast<uint64_t>(count));
    z.Literal(p.player.rest);
}

// A map block of `count` copies of the event record `event`.
void MapOfEvents(const Pieces& p, LzBody& z, const std::vector<uint8_t>& event, int32_t count) {
    z.Literal(MapBlockHead(p));
    z.Literal(I32(count));
    Records(z, event, static_cast<uint64_t>(count));
    z.Literal(MapBlockTail(p));
}

// A map block of the plain event 0 and `made` events made at run time, each
// under an id of its own (1, 2, ...), or all under id 1 when `sameId`.
void MapOfMadeEvents(const Pieces& p, LzBody& z, int32_t made, bool sameId = false) {
    z.Literal(MapBlockHead(p));
    z.Literal(I32(made + 1));
    z.Literal(savetest::Written([] {
        Game_Event plain(-1, Data_MapEvent(0));
        plain.Id = 0;
        plain.WriteSave();
    }));
    if (sameId) {
        Records(z, MadeEvent(1), static_cast<uint64_t>(made));
    } else {
        for (int32_t id = 1; id <= made; ++id) z.Literal(MadeEvent(id));
    }
    z.Literal(MapBlockTail(p));
}
// The loaded map holds the plain event and `made` events made again from it
// (its commands, those of the map file's first event, are theirs), each found
// under its own id.
bool MadeEventsHold(int32_t made) {
    const Game_Map& map = GameMap();
    if (map.Events.size() != static_cast<size_t>(made) + 1) return false;
    const size_t commands = map.Events[0]->Data.pages.front().commands.size();
    if (commands < 2) return false;
    for (size_t i = 0; i < map.Events.size(); ++i) {
        const Game_Event& e = *map.Events[i];
        if (e.Id != static_cast<int>(i) || map.FindEventIndex(e.Id) != static_cast<int>(i)) return false;
        if (i > 0 && (e.EventExtraSaved != 1 || e.TemplateId != 0 || e.Data.pages.size() != 1 ||
                      e.Data.pages.front().commands.size() != commands))
            return false;
    }
    return true;
}

// A numbered XY array of 65,535 empty rows.
void EmptyRows(LzBody& z, int32_t arrays) {
    z.Literal(I32(arrays));
    for (int32_t i = 0; i < arrays; ++i) {
        std::vector<uint8_t> head = I32(i);
        PutI16(head, -1);
        z.Literal(head);
        z.Zeros(2 * 65535);
    }
    z.Literal(I32(0));  // no named arrays
}
// Arrays of 65,535 empty rows count 64 + 65,535 × 24 bytes each.
constexpr int64_t kXyLimit = int64_t{64} << 20;
constexpr int32_t kXyArraysAtLimit = static_cast<int32_t>(kXyLimit / (64 + 65535 * 24));

std::function<void(const Pieces&, LzBody&)> Variables(std::function<void(VariablesBlock&)> set) {
    return [set](const Pieces&, LzBody& z) {
        VariablesBlock v;
        set(v);
        v.Write(z);
    };
}

// A replay block of `count` entries of no frames.
void ReplayWithoutFrames(LzBody& z, int32_t count) {
    z.Literal(Cat({{1}, I32(count)}));
    z.Zeros(uint64_t{2} * static_cast<uint64_t>(count));
}
// An XY-array block whose numbered array 0 holds rows of zeros, so that the
// body is `bodyBytes` long or a little longer.
void XyZerosOfBody(LzBody& z, int64_t bodyBytes) {
    // A row: an int16 length of 10,000, then its values.
    constexpr int64_t kRowBytes = 2 + 4 * 10000;
    const int64_t rows = bodyBytes / kRowBytes + 1;
    z.Literal(I32(1));
    std::vector<uint8_t> head = I32(0);
    PutI16(head, static_cast<int16_t>(std::min<int64_t>(rows, INT16_MAX)));
    z.Literal(head);
    std::vector<uint8_t> row;
    PutI16(row, 10000);
    row.resize(row.size() + 4 * 10000, 0);
    Records(z, row, static_cast<uint64_t>(rows));
    z.Literal(I32(0));  // no named arrays
}
// A replay block of `count` entries of one frame each, with nothing pressed.
void ReplayOfFrames(LzBody& z, int32_t count) {
    z.Literal(Cat({{1}, I32(count)}));
    z.Literal({1, 0});
    z.Repeat(2, static_cast<uint64_t>(count) - 1);
}
// The least play time that makes `frames` frames.
int32_t PlaySecondsFor(int64_t frames) {
    int64_t seconds = 0;
    while (Game_Replay::MostRecordedFrames(seconds) < frames) seconds = seconds * 2 + 1;
    int64_t low = 0;
    while (low < seconds) {
        const int64_t mid = (low + seconds) / 2;
        if (Game_Replay::MostRecordedFrames(mid) >= frames) seconds = mid;
        else low = mid + 1;
    }
    return static_cast<int32_t>(seconds);
}

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // ---- the variables block
        {"SelfEventsWithoutSlots", "10,000 maps of 10,000 self-variable events without slots", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.maps = [](LzBody& z) {
                 z.Literal(I32(10000));
                 z.Literal(I32(10000));
                 z.Zeros(10000);
                 z.Repeat(10004, 9999);
             };
         }),
         Outcome::Loads, [] { return LiveVariables().mapSelfValues.empty(); }},
        {"SelfLastEventOfEachMap", "10,000 maps whose event 9,999 alone holds ten slots", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.maps = [](LzBody& z) {
                 z.Literal(I32(10000));
                 std::vector<uint8_t> map = I32(10000);
                 map.resize(map.size() + 9999, 0);
                 map.push_back(10);
                 for (int k = 0; k < 10; ++k) PutI32(map, 7);
                 Records(z, map, 10000);
             };
         }),
         Outcome::Loads,
         [] {
             Game_Variables& vars = LiveVariables();
             vars.oneShotMapId = 9999;
             return vars.mapSelfValues.size() == 10000 && vars.GetNumber(1000000 + 99990 + 9) == 7;
         }},
        {"SelfEventOfElevenSlots", "an event of eleven slots", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.maps = [](LzBody& z) {
                 std::vector<uint8_t> c = Cat({I32(1), I32(1)});
                 c.push_back(11);
                 c.resize(c.size() + 44, 0);
                 z.Literal(c);
             };
         }),
         Outcome::Damaged, nullptr},
        {"SelfEventsOfOneSlot", "10,000 maps of 10,000 events of one slot (a 0.5 GB body)", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.maps = [](LzBody& z) {
                 z.Literal(Cat({I32(10000), I32(10000), {1}, I32(5)}));
                 z.Repeat(5, 9999);
                 z.Repeat(4 + 5 * 10000, 9999);
             };
         }),
         Outcome::Loads,
         [] {
             Game_Variables& vars = LiveVariables();
             vars.oneShotMapId = 9999;
             return vars.mapSelfValues.size() == 10000 && vars.GetNumber(1000000 + 99990) == 5;
         },
         0, nullptr, 800},
        {"Tables", "9,999 variable tables", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.tables = [](LzBody& z) {
                 z.Literal(I32(9999));
                 z.Zeros(4 * 9999);
             };
         }),
         Outcome::Loads, [] { return LiveVariables().variableTables.size() == 9999; }},
        {"TableTooLong", "a table of 100,001 entries", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.tables = [](LzBody& z) {
                 z.Literal(Cat({I32(1), I32(100001)}));
                 z.Zeros(4 * 100001);
             };
         }),
         Outcome::Damaged, nullptr},
        {"EmptyStrings", "1,000,000 empty string variables", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.strings = [](LzBody& z) {
                 z.Literal(I32(1000000));
                 Records(z, Cat({I32(1), {0}}), 1000000);
             };
         }),
         Outcome::Loads, [] { return LiveVariables().stringVariables.size() >= 1000000; }},
        {"TooManyStrings", "1,000,001 string variables", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.strings = [](LzBody& z) {
                 z.Literal(I32(1000001));
                 Records(z, Cat({I32(1), {0}}), 1000001);
             };
         }),
         Outcome::Damaged, nullptr},
        {"LongStrings", "1,000,000 string variables of 1,500 bytes (1.5 GB)", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.strings = [](LzBody& z) {
                 z.Literal(I32(1000000));
                 std::vector<uint8_t> text = I32(1500);
                 text.push_back('a');
                 text.resize(text.size() + 1499, 0);
                 Records(z, text, 1000000);
             };
         }),
         Outcome::TooLarge, nullptr},
        // A body of real values larger than a save may hold: refused from its
        // size fields, before anything is read.
        {"SelfVariablesPastTheBodyCeiling", "3,900 maps of 5,150 events of ten self variables (0.82 GB)",
         savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.maps = [](LzBody& z) {
                 std::vector<uint8_t> event{10};
                 for (int k = 0; k < 10; ++k) PutI32(event, 1000 + k);
                 z.Literal(I32(3900));
                 for (int m = 0; m < 3900; ++m) {
                     z.Literal(I32(5150));
                     Records(z, event, 5150);
                 }
             };
         }),
         Outcome::TooLarge, nullptr},
        {"XyRowsPastTheBodyCeiling", "XY rows of zeros one byte past the largest body", savetest::kXy,
         [](const Pieces&, LzBody& z) { XyZerosOfBody(z, kSaveMaxLoadBodyBytes + 1); }, Outcome::TooLarge, nullptr},
        {"CommonSelfNumbers", "100,000 common events of 100 self numbers", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.commonNumbers = [](LzBody& z) {
                 z.Literal(I32(100000));
                 std::vector<uint8_t> numbers{100};
                 for (int k = 0; k < 100; ++k) PutI32(numbers, k);
                 Records(z, numbers, 100000);
             };
         }),
         Outcome::Loads,
         [] {
             return LiveVariables().commonSelfNumbers.size() == 100000 &&
                    LiveVariables().GetNumber(15000000 + 999 * 100 + 42) == 42;
         }},
        {"CommonSelfNumbersTooMany", "a common event of 255 self numbers", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.commonNumbers = [](LzBody& z) {
                 z.Literal(Cat({I32(1), {255}}));
                 z.Zeros(4 * 255);
             };
         }),
         Outcome::Damaged, nullptr},
        {"CommonSelfTexts", "100,000 common events of five empty self texts", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.commonTexts = [](LzBody& z) {
                 z.Literal(I32(100000));
                 std::vector<uint8_t> texts{5};
                 for (int k = 0; k < 5; ++k) texts.insert(texts.end(), {1, 0, 0, 0, 0});
                 Records(z, texts, 100000);
             };
         }),
         Outcome::Loads, [] { return LiveVariables().commonSelfStrings.size() == 100000; }},
        {"CommonSelfTextsTooMany", "a common event of six self texts", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.commonTexts = [](LzBody& z) {
                 z.Literal(Cat({I32(1), {6}}));
                 for (int k = 0; k < 6; ++k) z.Literal({1, 0, 0, 0, 0});
             };
         }),
         Outcome::Damaged, nullptr},
        {"DeferredAddresses", "2,000,000 addresses awaiting expansion", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.deferred = [](LzBody& z) {
                 z.Literal(I32(2000000));
                 std::vector<uint8_t> entry = I32(3000002);
                 entry.push_back(1);
                 Records(z, entry, 2000000);
             };
         }),
         Outcome::Loads, [] { return LiveVariables().deferredIds.count(3000002) == 1; }},
        {"DeferredAddressesTooMany", "16,777,217 addresses awaiting expansion", savetest::kVariables,
         Variables([](VariablesBlock& v) {
             v.deferred = [](LzBody& z) {
                 z.Literal(I32((1 << 24) + 1));
                 z.Zeros(uint64_t{5} * ((1 << 24) + 1));
             };
         }),
         Outcome::Damaged, nullptr},

        // ---- the game-state block
        {"PartyTextMapsFull", "six party text maps of 32,767 entries", savetest::kGameState,
         [](const Pieces&, LzBody& z) {
             z.Literal(GameStateBlock([](Game_State& s) {
                 s.partyTextMaps.assign(6, {});
                 for (auto& m : s.partyTextMaps)
                     for (int k = 0; k < 32767; ++k) m[k] = std::string();
             }));
         },
         Outcome::Loads,
         [] { return LiveGameState().partyTextMaps.size() == 6 && LiveGameState().partyTextMaps[5].size() == 32767; }},
        {"PartyTextMaps", "256 party text maps", savetest::kGameState,
         [](const Pieces&, LzBody& z) { GameStateWithEmptyTextMaps(z, 256); }, Outcome::Loads,
         [] { return LiveGameState().partyTextMaps.size() == 256; }},
        {"PartyTextMapsTooMany", "257 party text maps", savetest::kGameState,
         [](const Pieces&, LzBody& z) { GameStateWithEmptyTextMaps(z, 257); }, Outcome::Damaged, nullptr},
        {"PartyTextMapsTenMillion", "10,000,000 party text maps", savetest::kGameState,
         [](const Pieces&, LzBody& z) { GameStateWithEmptyTextMaps(z, 10000000); }, Outcome::Damaged, nullptr},
        {"SoundChannels", "65,536 background-sound channels", savetest::kGameState,
         [](const Pieces&, LzBody& z) {
             z.Literal(GameStateBlock([](Game_State& s) {
                 for (int k = 0; k < 65536; ++k) s.bgsIds[k] = -1;
             }));
         },
         Outcome::Loads, [] { return LiveGameState().bgsIds.size() == 65536; }},
        {"SoundChannelsTooMany", "65,537 background-sound channels", savetest::kGameState,
         [](const Pieces&, LzBody& z) {
             const std::vector<uint8_t> block = GameStateBlock([](Game_State& s) { s.bgsIds.clear(); });
             // Two option bytes, play time, the int after it and the music id, then the count.
             z.Literal(Slice(block, 0, 14));
             z.Literal(I32(65537));
             z.Zeros(8 * 65537);
             z.Literal(Slice(block, 18, block.size()));
         },
         Outcome::Damaged, nullptr},
        {"GlobalTextMap", "65,536 pairs of the global text map", savetest::kGameState,
         [](const Pieces&, LzBody& z) {
             const auto kept = GlobalTextMap;
             for (int k = 0; k < 65536; ++k) GlobalTextMap[std::to_string(k)] = "x";
             z.Literal(GameStateBlock([](Game_State&) {}));
             GlobalTextMap = kept;
         },
         Outcome::Loads, [] { return GlobalTextMap.size() == 65536; }},

        // ---- the variable database
        {"DatabaseItemlessData", "10,000 variable-database types of 10,000 data without items",
         savetest::kVariableDb,
         [](const Pieces&, LzBody& z) {
             z.Literal(Cat({{111}, I32(10000)}));
             Records(z, Cat({I32(0), I32(0), I32(1), {0}, I32(10000)}), 10000);
         },
         Outcome::Loads,
         [] { return VariableDatabase().TypeCount() == 10000 && VariableDatabase().DataCount(9999) == 10000; }},
        {"DatabaseDataTooMany", "a variable-database type of 10,001 data", savetest::kVariableDb,
         [](const Pieces&, LzBody& z) { z.Literal(Cat({{111}, I32(1), I32(0), I32(0), I32(1), {0}, I32(10001)})); },
         Outcome::Damaged, nullptr},
        {"DatabaseTypesTooMany", "10,001 variable-database types", savetest::kVariableDb,
         [](const Pieces&, LzBody& z) {
             z.Literal(Cat({{111}, I32(10001)}));
             Records(z, Cat({I32(0), I32(0), I32(1), {0}, I32(1)}), 10001);
         },
         Outcome::Damaged, nullptr},
        {"DatabaseNumbers", "a variable-database type of 10,000 data of 2,000 numbers", savetest::kVariableDb,
         [](const Pieces&, LzBody& z) {
             std::vector<uint8_t> head = Cat({{111}, I32(1), I32(2000)});
             for (int i = 0; i < 2000; ++i) PutI32(head, 1000 + i);
             head = Cat({head, I32(0), I32(1), {0}, I32(10000)});
             z.Literal(head);
             z.Zeros(uint64_t{10000} * 2000 * 4);
         },
         Outcome::Loads,
         [] { return VariableDatabase().DataCount(0) == 10000 && VariableDatabase().ItemCount(0) >= 2000; }},

        // ---- the map and player blocks
        {"MapEvents", "100,000 map events", savetest::kMap,
         [](const Pieces& p, LzBody& z) {
             z.Literal(MapBlockHead(p));
             z.Literal(I32(100000));
             Records(z, p.mapEvent, 100000);
             z.Literal(MapBlockTail(p));
         },
         Outcome::Loads, [] { return GameMap().Events.size() >= 100000; }, 0, nullptr, 800},
        {"MapEventsTooMany", "100,001 map events", savetest::kMap,
         [](const Pieces& p, LzBody& z) {
             z.Literal(MapBlockHead(p));
             z.Literal(I32(100001));
             Records(z, p.mapEvent, 100001);
             z.Literal(MapBlockTail(p));
         },
         Outcome::Damaged, nullptr, 0, nullptr, 800},
        // Per-character tables: 8 bytes of body a picture link or a one-letter
        // layer; records of 64 KB, so that each event repeats the last.
        {"EventLinkedPictures", "1,000 map events of 8,000 linked pictures", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LinkedEvent(8000), 1000); }, Outcome::Loads,
         [] { return LastEventHolds(1000, [](const Game_Event& e) { return e.LinkedPictures[1].size() == 8000; }); }},
        // 32,000,000 links: the parse holds the block and the scratch map
        // (some 770 MB), and a live load would make the map again: past the
        // ceiling.
        {"EventLinkedPicturesLarge", "4,000 map events of 8,000 linked pictures (0.26 GB)", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LinkedEvent(8000), 4000); }, Outcome::MemoryShort,
         nullptr, 0, nullptr, 1100},
        {"EventLinkedPicturesTwoGigabytes", "25,000 map events of 8,000 linked pictures (1.6 GB)", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LinkedEvent(8000), 25000); }, Outcome::TooLarge,
         nullptr},
        // 6,000,000 layers: their sprites alone, built by the first frame
        // after the load, take more than the ceiling.
        {"EventLayers", "1,000 map events of 6,000 overlay layers", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(6000), 1000); }, Outcome::MemoryShort,
         nullptr, 0, nullptr, 500},
        {"EventLayersFewer", "1,000 map events of 300 overlay layers", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(300, kChip), 1000); }, Outcome::Loads,
         [] { return LastEventHolds(1000, [](const Game_Event& e) { return e.LayerGraphics.count(300) == 1; }); },
         0, nullptr, 500, 0, true},
        {"EventLayersLarge", "3,000 map events of 8,000 overlay layers (0.19 GB)", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000), 3000); }, Outcome::MemoryShort,
         nullptr, 0, nullptr, 1200},
        // What a layer costs is counted as it is built, whatever the reader
        // charged beforehand: the load stops at the ceiling (lowered here).
        {"EventLayersPastTheCeiling", "1,700 map events of 8,000 overlay layers, the load ceiling at 64 MB",
         savetest::kMap, [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000), 1700); },
         Outcome::MemoryShort, nullptr, 0, nullptr, 150, 64},
        // Copies of an event of 8,000 one-letter layers (as many layers in
        // all as 300, 500 and 1,500 copies of one of 9,000; a record past
        // 64 KB is no repeat of the last): what the first frame after the
        // load builds for each layer (its sprite's share) is counted with the
        // load, which holds it or is refused whole.
        {"EventLayersDrawn300", "338 map events of 8,000 overlay layers, drawn after the load", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000, kChip), 338); }, Outcome::MemoryShort, nullptr,
         0, nullptr, 400, 0, true},
        {"EventLayersDrawn500", "563 map events of 8,000 overlay layers, drawn after the load", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000, kChip), 563); }, Outcome::MemoryShort, nullptr,
         0, nullptr, 600, 0, true},
        {"EventLayersDrawn1500", "1,688 map events of 8,000 overlay layers, drawn after the load", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000, kChip), 1688); }, Outcome::MemoryShort,
         nullptr, 0, nullptr, 1200, 0, true},
        {"EventLayersDrawn30", "34 map events of 8,000 overlay layers, drawn after the load", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(8000, kChip), 34); }, Outcome::Loads,
         [] {
             return LastEventHolds(34, [](const Game_Event& e) { return e.LayerGraphics.count(8000) == 1; }) &&
                    MapScene().EventSprites.size() == 34 && MapScene().EventSprites.back()->LayerFiles.size() == 8000;
         },
         0, nullptr, 400, 0, true},
        // A layer whose sheet loads keeps some 620 bytes in its sprite.
        {"EventLayersOfASheetDrawn", "100 map events of 2,500 overlay layers of a sheet, drawn after the load",
         savetest::kMap, [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, LayerEvent(2500, kChip, kChip), 100); },
         Outcome::Loads,
         [] {
             return LastEventHolds(100, [](const Game_Event& e) { return e.LayerGraphics.at(2500) == kChip; }) &&
                    MapScene().EventSprites.size() == 100 && MapScene().EventSprites.back()->LayerImageSets.size() == 2501;
         },
         0, nullptr, 400, 0, true},
        // A map event costs some 4 KB once read, more than the size of its
        // object that was charged for it: the count stops the parse where
        // the charges let it go on.
        {"MapEventsPastTheCeiling", "50,000 map events, the load ceiling at 128 MB", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfEvents(p, z, p.mapEvent, 50000); }, Outcome::MemoryShort, nullptr, 0,
         nullptr, 250, 128},
        // Events made at run time are made again by the apply, each in one
        // step; no map holds more than the 10,000 the running game makes.
        {"MadeEvents", "1,000 events made at run time", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfMadeEvents(p, z, 1000); }, Outcome::Loads,
         [] { return MadeEventsHold(1000); }},
        {"MadeEventsAtTheLimit", "9,999 events made at run time beside a map event", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfMadeEvents(p, z, 9999); }, Outcome::Loads,
         [] { return MadeEventsHold(9999); }},
        {"MadeEventsTooMany", "10,001 events made at run time", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfMadeEvents(p, z, 10001); }, Outcome::Damaged, nullptr},
        // Made events past the 10,000 the game can make may be remakes in
        // place over a map file of up to 100,000 events: the read holds them
        // all (as it holds 100,000 events of a map), and the map file is what
        // refuses them.
        {"MadeEventsHundredThousand", "99,999 events made at run time (one id)", savetest::kMap,
         [](const Pieces& p, LzBody& z) { MapOfMadeEvents(p, z, 99999, true); }, Outcome::Damaged, nullptr, 0,
         nullptr, 800},
        {"Followers", "64 follower blocks (read and dropped past the fifth)", savetest::kPlayer,
         [](const Pieces& p, LzBody& z) { FollowerBlocks(p, z, p.player.follower, 64); }, Outcome::Loads,
         [] { return GamePlayer().Followers.size() == static_cast<size_t>(kFollowerCount); }},
        {"FollowersTooMany", "65 follower blocks", savetest::kPlayer,
         [](const Pieces& p, LzBody& z) { FollowerBlocks(p, z, p.player.follower, 65); }, Outcome::Damaged, nullptr},
        {"FollowersOfLayers", "40,000 follower blocks of 2,000 overlay layers (0.64 GB)", savetest::kPlayer,
         [](const Pieces& p, LzBody& z) { FollowerBlocks(p, z, LayerFollower(2000), 40000); }, Outcome::Damaged,
         nullptr},

        // ---- pictures, mask history, replay
        {"Pictures", "32,767 pictures", savetest::kPictures,
         [](const Pieces& p, LzBody& z) {
             std::vector<uint8_t> c;
             PutI16(c, 32767);
             z.Literal(c);
             Records(z, p.picture, 32767);
         },
         Outcome::Loads, nullptr},
        {"MaskHistory", "1,000,000 mask-history entries", savetest::kMasks,
         [](const Pieces&, LzBody& z) {
             z.Literal(I32(1000000));
             Records(z, Cat({I32(1), {0}, I32(0), I32(0), I32(0)}), 1000000);
         },
         Outcome::Loads, nullptr},
        {"ReplayOfAYear", "a replay of 10,000,000 frames in a year of play", savetest::kReplay,
         [](const Pieces&, LzBody& z) { ReplayOfFrames(z, 10000000); }, Outcome::Loads,
         [] { return GameReplay().codes.size() == 10000000; }, 0,
         [](Game_State& s) { s.playTimeSeconds = 365 * 24 * 3600; }},
        {"ReplayAtItsPlayTime", "a replay of 240,000,000 frames in the play time that makes them (0.48 GB)",
         savetest::kReplay, [](const Pieces&, LzBody& z) { ReplayOfFrames(z, 240000000); }, Outcome::Loads,
         [] { return GameReplay().codes.size() == 240000000; }, 0,
         [](Game_State& s) { s.playTimeSeconds = PlaySecondsFor(240000000); }, 600},
        {"ReplayPastItsPlayTime", "a replay of 240,000,000 frames in one second of play less", savetest::kReplay,
         [](const Pieces&, LzBody& z) { ReplayOfFrames(z, 240000000); }, Outcome::Damaged, nullptr, 0,
         [](Game_State& s) { s.playTimeSeconds = PlaySecondsFor(240000000) - 1; }, 600},
        {"ReplayOfEntriesWithoutFrames", "a replay of 10,000,000 entries without frames in a minute of play",
         savetest::kReplay,
         [](const Pieces&, LzBody& z) {
             z.Literal(Cat({{1}, I32(10000000)}));
             z.Zeros(20000000);
         },
         Outcome::Damaged, nullptr, 0, [](Game_State& s) { s.playTimeSeconds = 60; }},
        {"ReplayOfTwoGigabytes", "a replay of 1,000,000,000 frames (2 GB) in the longest play time", savetest::kReplay,
         [](const Pieces&, LzBody& z) { ReplayOfFrames(z, 1000000000); }, Outcome::TooLarge, nullptr, 0,
         [](Game_State& s) { s.playTimeSeconds = INT32_MAX; }},
        {"ReplayPastTheEntryLimit", "a replay of 2^28 + 1 frames (0.54 GB) in the longest play time", savetest::kReplay,
         [](const Pieces&, LzBody& z) { ReplayOfFrames(z, (1 << 28) + 1); }, Outcome::Damaged, nullptr, 0,
         [](Game_State& s) { s.playTimeSeconds = INT32_MAX; }},
        {"ReplayOfEntriesWithoutFramesInTheirPlayTime", "a replay of 3,844 entries without frames in a minute of play",
         savetest::kReplay, [](const Pieces&, LzBody& z) { ReplayWithoutFrames(z, 3844); }, Outcome::Loads,
         [] { return GameReplay().codes.size() == 3844; }, 0, [](Game_State& s) { s.playTimeSeconds = 60; }},
        {"ReplayOfEntriesWithoutFramesPastTheirPlayTime",
         "a replay of 3,845 entries without frames in a minute of play", savetest::kReplay,
         [](const Pieces&, LzBody& z) { ReplayWithoutFrames(z, 3845); }, Outcome::Damaged, nullptr, 0,
         [](Game_State& s) { s.playTimeSeconds = 60; }},

        // ---- the XY arrays (the total limit lowered to 64 MiB)
        {"XyEmptyRowsAtTheLimit", "XY arrays of empty rows up to the total limit", savetest::kXy,
         [](const Pieces&, LzBody& z) { EmptyRows(z, kXyArraysAtLimit); }, Outcome::Loads,
         [] { return LiveXyArrays().numberedArrays.size() == static_cast<size_t>(kXyArraysAtLimit); }, kXyLimit},
        {"XyEmptyRowsPastTheLimit", "XY arrays of empty rows past the total limit", savetest::kXy,
         [](const Pieces&, LzBody& z) { EmptyRows(z, kXyArraysAtLimit + 1); }, Outcome::Damaged, nullptr,
         kXyLimit},
    };
    return rows;
}

// The resident memory of this process now, in bytes.
uint64_t ResidentBytes() {
    unsigned long long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

class SaveBodyBounds : public SampleGame, public testing::WithParamInterface<size_t> {};

}  // namespace

// Each row loads a save whose one block holds a claim at its bound or past
// it, in a child under an address-space cap: the load ends with the expected
// result, the running game whole when it is refused, within the row's memory
// figure. Every row is a test of its own, so that they run side by side.
TEST_P(SaveBodyBounds, LoadsOrIsRefusedWithTheGameWhole) {
    const Row& row = Rows()[GetParam()];
    // A running map without events or saved list, so that the map block's
    // event count is the int32 before its 11 zoom values and an empty list.
    ASSERT_TRUE(GameMap().Load(0));
    GameMap().Events.clear();
    GameMap().SavedIntList.clear();
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    uint64_t bodyBytes = 0;
    std::vector<uint8_t> file;
    {
        Pieces pieces;
        pieces.body = savetest::TakeBody(ReadBytes(SavePath(1)));
        ASSERT_FALSE(pieces.body.bytes.empty());
        pieces.eventCountAt = pieces.body.starts[savetest::kGameState] - 4 - 44 - 4;
        pieces.player = SplitPlayerBlock(pieces.body);
        ASSERT_FALSE(pieces.player.follower.empty());
        pieces.mapEvent = savetest::Written([] { Game_Event(-1, Data_MapEvent(-1)).WriteSave(); });
        pieces.picture = savetest::Written([] { Game_Picture().WriteSave(GetSaveStream()); });
        file = Replacing(pieces, row, &bodyBytes);
    }
    ASSERT_FALSE(file.empty());
    ASSERT_LT(file.size(), size_t{10} << 20);  // a file under 10 MB
    fs::remove(SavePath(1).string() + ".broken");
    WriteBytes(SavePath(1), file);
    SaveCache().Clear();
    SaveCache().EvictSnapshots();  // and the memory kept from the last read
    SaveCache().refusedReads.clear();
    SetState(6);
    Boxes().clear();

    const uint64_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifndef ZELK_TEST_ASAN
        // (The sanitizer reserves its shadow memory: no address-space limit there.)
        zelktest::LimitMemoryTo(kCap);
#endif
        SaveHooks().usableMemory = MemoryLeftUnderCap;
        if (row.xyLimit > 0) SetXyTotalLimit(row.xyLimit);
        const int64_t ceiling = row.ceilingMB > 0 ? int64_t{row.ceilingMB} << 20 : kSaveMaxLoadBytes;
        SetSaveLoadCeilingForTests(ceiling);
        if (row.frame && !testsupport::StartHeadlessKit()) _exit(128);
        const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        if (result == 1 && row.frame) MapScene().Init();
        Game_Variables& vars = LiveVariables();
        const bool untouched = vars.GetNumber(2000010) == 6 && vars.GetString(3000002) == "text6" &&
                               GetXyArrayValue(7, 2, 3) == 6 && LiveGameState().value9 == 18;
        int code = 0;
        if (result == 1) code |= 1;
        if (HasBox("破損")) code |= 2;
        if (HasBox("メモリが不足")) code |= 4;
        if (!untouched) code |= 8;
        if (result == 1 && row.loaded && !row.loaded()) code |= 16;
        if (HasBox("大きすぎます")) code |= 32;
        // The load never held more than its ceiling (counted as allocated).
        if (SaveCache().lastReadPeak > ceiling) code |= 64;
        _exit(code);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // (A child that built nothing peaks below what the parent holds now.)
    const double peakMb =
        std::max(0.0, (static_cast<double>(usage.ru_maxrss) * 1024.0 - static_cast<double>(before)) / 1048576.0);
    std::printf("[ bounds ] %-72s body %6.0f MB, file %5.2f MB, %5.2f s (cpu %5.2f s), peak +%5.0f MB\n", row.name,
                static_cast<double>(bodyBytes) / 1e6, static_cast<double>(file.size()) / 1e6, seconds, cpu, peakMb);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    const int code = WEXITSTATUS(status);
    const Outcome got = (code & 1)    ? Outcome::Loads
                        : (code & 2)  ? Outcome::Damaged
                        : (code & 4)  ? Outcome::MemoryShort
                        : (code & 32) ? Outcome::TooLarge
                                      : Outcome::Other;
    EXPECT_EQ(Name(got), std::string(Name(row.expect))) << "result bits " << code;
    EXPECT_EQ(code & 64, 0) << "the load held more than its ceiling";
    if (row.expect == Outcome::Loads) {
        EXPECT_EQ(code & 1, 1) << "not loaded";
        EXPECT_EQ(code & 16, 0) << "the loaded game does not hold what the save held";
        EXPECT_TRUE(fs::exists(SavePath(1)));
    } else {
        EXPECT_EQ(code & 1, 0) << "loaded";
        EXPECT_EQ(code & 8, 0) << "the running game changed";
        // Damage is moved aside; a save refused for memory or its size stays.
        EXPECT_EQ(fs::exists(SavePath(1)), row.expect == Outcome::MemoryShort || row.expect == Outcome::TooLarge);
        EXPECT_EQ(fs::exists(SavePath(1).string() + ".broken"), row.expect == Outcome::Damaged);
    }
#ifndef ZELK_TEST_ASAN
    // (Under the sanitizer its own memory would count too.)
    EXPECT_LE(peakMb, row.mostMB) << "the load took more memory than its figure";
#endif
}

INSTANTIATE_TEST_SUITE_P(Blocks, SaveBodyBounds, testing::Range<size_t>(0, Rows().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(Rows()[info.param].id);
                         });

// A save refused for memory is not parsed again while it and the memory left
// stay as they were: the next load reports the shortage at once. (The file's
// bytes are replaced by damage of the same size and time: a second parse would
// find it.) Once the memory left would hold it, it is read again.
TEST_F(SampleGame, ASaveRefusedForMemoryIsNotReadAgainUntilMemoryAllowsIt) {
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const Body body = savetest::TakeBody(ReadBytes(SavePath(1)));
    ASSERT_FALSE(body.bytes.empty());
    uint64_t bodyBytes = 0;
    // 1,000,000 short strings: a body of 5 MB that builds some 32 MB.
    const std::vector<uint8_t> file = ReplacingOne(
        body, savetest::kVariables,
        [](LzBody& z) {
            VariablesBlock v;
            v.strings = [](LzBody& w) {
                w.Literal(I32(1000000));
                Records(w, Cat({I32(2), {'a', 0}}), 1000000);
            };
            v.Write(z);
        },
        &bodyBytes);
    WriteBytes(SavePath(1), file);
    SetState(6);
    // Enough for the body's size, too little for what it builds.
    uint64_t memoryLeft = 16ull << 20;
    SaveHooks().usableMemory = [&] { return memoryLeft; };

    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    EXPECT_TRUE(HasBox("メモリが不足"));
    EXPECT_FALSE(HasBox("破損"));
    ExpectState(6);
    ASSERT_TRUE(fs::exists(SavePath(1)));
    // The box names what the parse needs at least (what it had built and
    // the 32 MB of strings it was about to build), the part of the memory
    // left a load may use, which it passed, and the memory left (not the
    // budget as what was "needed", which read as less than what was left).
    const std::string built = "    読み込みに 30 MB 以上が必要で、使える 14 MB を超えました（残りのメモリ 16 MB）";
    EXPECT_TRUE(HasBox(built)) << (Boxes().empty() ? std::string() : Boxes().back().l2);

    // The same size and write time, other bytes: damage a parse would find.
    struct stat before {};
    ASSERT_EQ(stat(SavePath(1).c_str(), &before), 0);
    std::vector<uint8_t> damaged = file;
    damaged[damaged.size() / 2] ^= 0x40;
    WriteBytes(SavePath(1), damaged);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, SavePath(1).c_str(), times, 0), 0);

    for (int i = 0; i < 2; ++i) {
        Boxes().clear();
        EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
        EXPECT_EQ(ReadSaveFileNumber(1, 2000010, "Save/SaveData"), 0);
        EXPECT_TRUE(HasBox("メモリが不足"));
        EXPECT_TRUE(HasBox(built));
        EXPECT_FALSE(HasBox("破損"));
        EXPECT_TRUE(fs::exists(SavePath(1)));
        ExpectState(6);
    }
    // With memory enough the file is read again (and now found damaged).
    memoryLeft = 4ull << 30;
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 0);
    EXPECT_TRUE(HasBox("破損"));
    EXPECT_TRUE(fs::exists(SavePath(1).string() + ".broken"));
    ExpectState(6);

    // A sound file the memory holds loads as ever.
    WriteBytes(SavePath(1), file);
    Boxes().clear();
    EXPECT_EQ(SaveCache().LoadSaveFile(1, true, false, "Save/SaveData"), 1);
    EXPECT_EQ(LiveVariables().stringVariables.size(), 1000000u);
    EXPECT_EQ(LiveVariables().GetString(3000002), "a");
}

// Mask histories of draws that each reach over the whole screen, each at a
// place of its own. Draws of a mask of light and dark squares settle every
// pixel of the screen after a few: the rest are dropped without a look, and
// the save loads. Draws of a mask of single light pixels, at even places
// only, never settle the other half of the screen, and each looks at all of
// it again: 70,000 of them still load (the replay takes any history that
// looks at no more draws than the screen has pixels; a history past that,
// refused, is in MaskHistoryTest.EveryHistoryTheGameKeepsLoadsAndNoLongerOne).
// A refused load leaves the running game whole, its mask included.
TEST_F(SampleGame, MaskHistoriesOfDrawsOverTheWholeScreenLoad) {
    ASSERT_TRUE(testsupport::StartHeadlessKit());
    for (const char* name : {"squares.png", "dither.png"}) {
        const bool dither = name[0] == 'd';
        std::vector<uint8_t> rgba(size_t{1280} * 960 * 4, 255);
        for (int y = 0; y < 960; ++y)
            for (int x = 0; x < 1280; ++x) {
                const bool light = dither ? (x + y) % 2 == 0 : (x / 8 + y / 8) % 3 != 0;
                for (int k = 0; k < 3; ++k) rgba[(static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4 + k] = light ? 255 : 0;
            }
        ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / name).string(), gamewriter::EncodePng(1280, 960, rgba)));
    }
    ASSERT_TRUE(gamewriter::WriteFileBytes((root / "Data" / "stamp.png").string(),
                                           gamewriter::EncodePng(4, 4, std::vector<uint8_t>(64, 255))));
    SetState(3);
    ASSERT_TRUE(SaveGame(1, "Save/SaveData"));
    const Body body = savetest::TakeBody(ReadBytes(SavePath(1)));
    ASSERT_FALSE(body.bytes.empty());
    struct Case {
        const char* what;
        const char* mask;
        int draws, across;  // places along a row before the next row
        bool loads;
    } cases[] = {
        {"100,000 draws of squares", "squares.png", 100000, 641, true},
        {"70,000 draws of single light pixels at even places", "dither.png", 70000, 321, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t bodyBytes = 0;
        const std::vector<uint8_t> file = ReplacingOne(
            body, savetest::kMasks,
            [&](LzBody& z) {
                std::vector<uint8_t> block = Cat({I32(c.draws + 1), I32(1), {0}, I32(-9999), I32(-1), I32(0)});
                const int step = c.mask[1] == 'i' ? 2 : 1;
                for (int i = 0; i < c.draws; ++i) {
                    savetest::PutText32(block, c.mask);
                    PutI32(block, -step * (i % c.across));
                    PutI32(block, -step * (i / c.across));
                    PutI32(block, 1);
                }
                z.Literal(block);
            },
            &bodyBytes);
        ASSERT_LT(file.size(), size_t{10} << 20);
        fs::remove(SavePath(1).string() + ".broken");
        WriteBytes(SavePath(1), file);
        SaveCache().Clear();
        SetState(6);
        ResetMasks();
        FillMaskScreen(1);
        DrawMaskImage(100, 100, 0, 0, "stamp.png");
        const Game_MaskHistory running = MaskHistory();
        Boxes().clear();
        const int32_t result = SaveCache().LoadSaveFile(1, true, false, "Save/SaveData");
        EXPECT_EQ(MaskScreenActive, 1);
        if (c.loads) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(MaskHistory().entries[0][0], Game_MaskHistory::kFillMarker);
            EXPECT_LT(MaskHistory().entries.size(), 100u);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(HasBox("破損"));
            EXPECT_TRUE(fs::exists(SavePath(1).string() + ".broken"));
            ExpectState(6);
            EXPECT_EQ(MaskHistory().entries, running.entries);
            EXPECT_EQ(MaskHistory().names, running.names);
        }
    }
    KitShutdown();
}

}  // namespace ZELK_TEST_FILE
