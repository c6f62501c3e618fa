// The variables block of a save body: random seed, map-event self variables,
// the variable tables, string variables, common-event self variables and the
// addresses awaiting special-character expansion.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "data/limits.h"
#include "data/save_cache.h"
#include "data/save_file.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"

static_assert(std::endian::native == std::endian::little, "value runs are read as they are stored");

namespace {

SavedTextCuts g_textCuts;
// What the variable addresses can reach, which bounds the block's counts: maps
// with self variables, events of a map (1,000,000 + 10 × event + slot),
// string variables (3,000,000 .. 3,999,999), and the common events a game's
// table may hold. A save holds no more than the running store can: a count
// past these is damage.
constexpr int32_t kSavedSelfMaps = limits::kMaxMapId + 1;
constexpr int32_t kSavedSelfEvents = static_cast<int32_t>(MapSelfVariables::kMaxEvents);
constexpr int32_t kSavedCommonEvents = 100000;
constexpr int32_t kSavedStrings = 1000000;
// Slots the store keeps per event (0..9), numbers and texts per common event.
constexpr uint8_t kSavedSelfSlots = 10;
constexpr uint8_t kSavedCommonNumbers = 100;
constexpr uint8_t kSavedCommonTexts = 5;
// Table entries an address reaches (2,000,000 + 100,000 × table + entry).
constexpr int32_t kSavedTableEntries = 100000;
// Addresses awaiting expansion: each is a string place the game stored a text
// in; far more than any game keeps (16 million, some 800 MB in the store).
constexpr int32_t kSavedDeferredIds = 1 << 24;

// What the containers cost once built, for the read's build count.
constexpr int64_t kVectorBytes = static_cast<int64_t>(sizeof(std::vector<int>));
constexpr int64_t kStringBytes = static_cast<int64_t>(sizeof(std::string));
constexpr int64_t kMapSelfBytes = static_cast<int64_t>(sizeof(MapSelfVariables));
// A hash map entry: its node (key, value, link, cached hash) and a bucket.
constexpr int64_t kDeferredEntryBytes = 48;

// Refuses the count as damage: past what a game holds.
bool Past(SaveStream& s) {
    s.overrun = 1;
    return false;
}

void WriteSavedText(SaveStream& s, const std::string& text) {
    std::string_view v(text);
    // The copy of the running game a refused load puts back is no save file:
    // it keeps the strings whole.
    if (v.size() > kMaxSavedTextBytes && !CapturingRunningGameCopy()) {
        ++g_textCuts.count;
        g_textCuts.longest = std::max(g_textCuts.longest, v.size());
        size_t n = kMaxSavedTextBytes;
        // Never split a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
        v = v.substr(0, n);
    }
    s.WriteText32(v);
}

}  // namespace

SavedTextCuts TakeSavedTextCuts() {
    const SavedTextCuts cuts = g_textCuts;
    g_textCuts = {};
    return cuts;
}

namespace {

bool ReadSavedText(SaveStream& s, std::string* out) {
    if (!s.ReadTextByVersion(out, 111)) return false;
    if (s.saveVersion < 125) *out = varenv::DecodeInternalCodes(*out);
    return true;
}

// One map's `e` events (a slot count byte each, then its slots) into `events`,
// a block of MapSelfVariables::kBlockEvents events at a time: a run of events
// without slots is passed over at once, the events of a block that holds
// slots are taken from the stream's bytes directly and the block is made at
// its size. Charged per block.
bool ReadMapSelfVariables(SaveStream& s, int32_t e, MapSelfVariables* events) {
    constexpr size_t kBlock = MapSelfVariables::kBlockEvents;
    constexpr int64_t kMostBytesEach = 1 + 4 * kSavedSelfSlots;
    *events = MapSelfVariables();
    events->Resize(static_cast<size_t>(e));
    uint8_t counts[kBlock];
    int values[kBlock * kSavedSelfSlots];
    for (int32_t i = 0; i < e;) {
        i += static_cast<int32_t>(s.SkipZeroBytes(e - i));
        if (i == e) break;
        const size_t b = static_cast<size_t>(i) / kBlock;
        const int32_t blockEnd = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(e), (b + 1) * kBlock));
        const int64_t most = std::min<int64_t>(s.Remaining(), (blockEnd - i) * kMostBytesEach);
        const uint8_t* p = s.Peek(most);
        if (!p) return false;
        std::fill(counts, counts + kBlock, uint8_t{0});
        size_t n = 0;
        int64_t at = 0;
        for (int32_t j = i; j < blockEnd; ++j) {
            if (at >= most) return Past(s);
            const uint8_t k = p[at++];
            if (k > kSavedSelfSlots) return Past(s);
            if (at + 4 * k > most) return Past(s);
            std::memcpy(values + n, p + at, 4u * k);
            at += 4 * k;
            n += k;
            counts[static_cast<size_t>(j) % kBlock] = k;
        }
        s.cursor += static_cast<int32_t>(at);
        if (!s.Build(MapSelfVariables::BlockBytes(static_cast<int64_t>(n)))) return false;
        events->PutBlock(b, counts, values, n);
        i = blockEnd;
    }
    // Empty events at the end read as they would without them.
    events->TrimEmptyEnd();
    return true;
}

}  // namespace

bool Game_Variables::WriteSave() {
    SaveStream& s = GetSaveStream();
    s.WriteI32(holdsSavedSeed ? savedSeed : varenv::Random(1));
    s.WriteI32(static_cast<int32_t>(mapSelfValues.size()));
    for (const auto& events : mapSelfValues) {
        s.WriteI32(static_cast<int32_t>(events.size()));
        for (size_t e = 0; e < events.size(); ++e) {
            const std::span<const int> slots = events.Slots(e);
            // Slots are 0..9, so the count always fits the byte.
            size_t k = std::min<size_t>(slots.size(), 255);
            s.WriteU8(static_cast<uint8_t>(k));
            for (size_t i = 0; i < k; ++i) s.WriteI32(slots[i]);
        }
    }
    s.WriteI32(static_cast<int32_t>(variableTables.size()));
    for (const auto& table : variableTables) {
        s.WriteI32(static_cast<int32_t>(table.size()));
        for (int v : table) s.WriteI32(v);
    }
    s.WriteI32(static_cast<int32_t>(stringVariables.size()));
    for (const auto& text : stringVariables) WriteSavedText(s, text);
    s.WriteI32(static_cast<int32_t>(commonSelfNumbers.size()));
    for (const auto& numbers : commonSelfNumbers) {
        size_t k = std::min<size_t>(numbers.size(), 255);
        s.WriteU8(static_cast<uint8_t>(k));
        for (size_t i = 0; i < k; ++i) s.WriteI32(numbers[i]);
    }
    s.WriteI32(static_cast<int32_t>(commonSelfStrings.size()));
    for (const auto& strings : commonSelfStrings) {
        size_t k = std::min<size_t>(strings.size(), 255);
        s.WriteU8(static_cast<uint8_t>(k));
        for (size_t i = 0; i < k; ++i) WriteSavedText(s, strings[i]);
    }
    s.WriteI32(static_cast<int32_t>(deferredIds.size()));
    for (const auto& [address, flag] : deferredIds) {
        s.WriteI32(address);
        s.WriteU8(flag);
    }
    return true;
}

bool Game_Variables::ReadSave(bool restoreSeed) {
    SaveStream& s = GetSaveStream();
    const int minText = s.saveVersion < 111 ? 2 : 4;

    int32_t seed;
    if (!s.ReadI32(&seed)) return false;
    if (restoreSeed) varenv::Random(2, seed);
    holdsSavedSeed = restoreSeed ? 0 : 1;
    savedSeed = seed;

    // Every count is checked against the bytes left and what the store can
    // hold, and what it makes is charged (SaveStream::Build) before it is made.
    int32_t m;
    if (!s.ReadI32(&m)) return false;
    if (m > kSavedSelfMaps || !s.CheckCount(m, 4)) return Past(s);
    if (!s.Build(m * kMapSelfBytes)) return false;
    mapSelfValues.resize(static_cast<size_t>(m));
    for (auto& events : mapSelfValues) {
        int32_t e;
        if (!s.ReadI32(&e)) return false;
        if (e > kSavedSelfEvents || !s.CheckCount(e, 1)) return Past(s);
        if (!ReadMapSelfVariables(s, e, &events)) return false;
    }
    while (!mapSelfValues.empty() && mapSelfValues.back().empty()) mapSelfValues.pop_back();

    int32_t t;
    if (!s.ReadI32(&t)) return false;
    if (t > 9999 || !s.CheckCount(t, 4)) return Past(s);
    // Never drop tables: the ten tables stay, whatever a damaged count says.
    if (variableTables.size() < static_cast<size_t>(t)) {
        if (!s.Build((t - static_cast<int64_t>(variableTables.size())) * kVectorBytes)) return false;
        variableTables.resize(static_cast<size_t>(t));
    }
    for (int32_t i = 0; i < t; ++i) {
        auto& table = variableTables[static_cast<size_t>(i)];
        int32_t n;
        if (!s.ReadI32(&n)) return false;
        if (n > kSavedTableEntries || !s.CheckCount(n, 4)) return Past(s);
        if (table.size() < static_cast<size_t>(n)) {
            if (!s.Build(4 * (n - static_cast<int64_t>(table.size())))) return false;
            table.resize(static_cast<size_t>(n));
        }
        if (n > 0 && !s.Read(table.data(), 4 * n)) return false;
        std::fill(table.begin() + n, table.end(), 0);
    }

    int32_t strCount;
    if (!s.ReadI32(&strCount)) return false;
    if (strCount > kSavedStrings || !s.CheckCount(strCount, minText)) return Past(s);
    if (stringVariables.size() < static_cast<size_t>(strCount)) {
        if (!s.Build((strCount - static_cast<int64_t>(stringVariables.size())) * kStringBytes)) return false;
        stringVariables.resize(static_cast<size_t>(strCount));
    }
    for (int32_t i = 0; i < strCount; ++i)
        if (!ReadSavedText(s, &stringVariables[static_cast<size_t>(i)])) return false;
    for (size_t i = static_cast<size_t>(strCount); i < stringVariables.size(); ++i) stringVariables[i].clear();

    const size_t ceCount = static_cast<size_t>(VarCommonEventCount());
    int32_t c;
    if (!s.ReadI32(&c)) return false;
    // As many as a game may hold (its common-event table's limit): the writer
    // stores the running game's count as it is.
    if (c > kSavedCommonEvents || !s.CheckCount(c, 1)) return Past(s);
    {
        // The game's own common events the save lacks get their 100 numbers.
        const size_t n = std::max(static_cast<size_t>(c), ceCount);
        const int64_t fresh = ceCount > static_cast<size_t>(c) ? static_cast<int64_t>(ceCount - c) : 0;
        if (!s.Build(static_cast<int64_t>(n) * kVectorBytes + fresh * 4 * kSavedCommonNumbers)) return false;
        commonSelfNumbers.resize(n);
    }
    for (size_t i = static_cast<size_t>(c); i < ceCount; ++i) commonSelfNumbers[i].assign(kSavedCommonNumbers, 0);
    for (int32_t i = 0; i < c; ++i) {
        auto& numbers = commonSelfNumbers[static_cast<size_t>(i)];
        uint8_t k;
        if (!s.ReadU8(&k)) return false;
        if (k > kSavedCommonNumbers) return Past(s);
        if (!s.CheckCount(k, 4) || !s.Build(4 * k)) return false;
        numbers.resize(k);
        if (k > 0 && !s.Read(numbers.data(), 4 * k)) return false;
    }

    int32_t d;
    if (!s.ReadI32(&d)) return false;
    if (d > kSavedCommonEvents || !s.CheckCount(d, 1)) return Past(s);
    {
        const size_t n = std::max(static_cast<size_t>(d), ceCount);
        const int64_t fresh = ceCount > static_cast<size_t>(d) ? static_cast<int64_t>(ceCount - d) : 0;
        if (!s.Build(static_cast<int64_t>(n) * kVectorBytes + fresh * kSavedCommonTexts * kStringBytes)) return false;
        commonSelfStrings.resize(n);
    }
    for (size_t i = static_cast<size_t>(d); i < ceCount; ++i)
        commonSelfStrings[i].assign(kSavedCommonTexts, std::string());
    for (int32_t i = 0; i < d; ++i) {
        auto& strings = commonSelfStrings[static_cast<size_t>(i)];
        uint8_t k;
        if (!s.ReadU8(&k)) return false;
        if (k > kSavedCommonTexts) return Past(s);
        if (!s.CheckCount(k, minText) || !s.Build(k * kStringBytes)) return false;
        strings.resize(k);
        for (auto& text : strings)
            if (!ReadSavedText(s, &text)) return false;
    }

    if (s.saveVersion >= 149) {
        int32_t p;
        if (!s.ReadI32(&p)) return false;
        if (p > kSavedDeferredIds || !s.CheckCount(p, 5)) return Past(s);
        for (int32_t i = 0; i < p; ++i) {
            int32_t address;
            uint8_t flag;
            if (!s.ReadI32(&address) || !s.ReadU8(&flag)) return false;
            // Charged per entry read (a repeated address too: its time).
            if (!s.Build(kDeferredEntryBytes)) return false;
            deferredIds[address] = flag;
        }
    }
    return true;
}
