// The variables block of a save body: random seed, map-event self variables,
// the variable tables, string variables, common-event self variables and the
// addresses awaiting special-character expansion.
#include <algorithm>

#include "data/limits.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"

namespace {

constexpr size_t kMaxSavedTextBytes = 32000;
// What the variable addresses can reach, which bounds the block's counts: maps
// with self variables, events of a map (1,000,000 + 10 × event + slot) and
// string variables (3,000,000 .. 3,999,999).
constexpr int32_t kSavedSelfMaps = limits::kMaxMapId + 1;
constexpr int32_t kSavedSelfEvents = 10000;
constexpr int32_t kSavedCommonEvents = 100000;
constexpr int32_t kSavedStrings = 1000000;

void WriteSavedText(SaveStream& s, const std::string& text) {
    std::string_view v(text);
    if (v.size() > kMaxSavedTextBytes) {
        size_t n = kMaxSavedTextBytes;
        // Never split a UTF-8 sequence.
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
        v = v.substr(0, n);
    }
    s.WriteText32(v);
}

bool ReadSavedText(SaveStream& s, std::string* out) {
    if (!s.ReadTextByVersion(out, 111)) return false;
    if (s.saveVersion < 125) *out = varenv::DecodeInternalCodes(*out);
    return true;
}

}  // namespace

bool Game_Variables::WriteSave() {
    SaveStream& s = GetSaveStream();
    s.WriteI32(varenv::Random(1));
    s.WriteI32(static_cast<int32_t>(mapSelfValues.size()));
    for (const auto& events : mapSelfValues) {
        s.WriteI32(static_cast<int32_t>(events.size()));
        for (const auto& slots : events) {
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

    int32_t m;
    if (!s.ReadI32(&m)) return false;
    if (m > kSavedSelfMaps || !s.CheckCount(m, 4)) {
        s.overrun = 1;
        return false;
    }
    mapSelfValues.resize(static_cast<size_t>(m));
    for (auto& events : mapSelfValues) {
        int32_t e;
        if (!s.ReadI32(&e)) return false;
        if (e > kSavedSelfEvents || !s.CheckCount(e, 1)) {
            s.overrun = 1;
            return false;
        }
        events.resize(static_cast<size_t>(e));
        for (auto& slots : events) {
            uint8_t k;
            if (!s.ReadU8(&k)) return false;
            if (!s.CheckCount(k, 4)) return false;
            slots.resize(k);
            for (int& v : slots)
                if (!s.ReadI32(&v)) return false;
        }
    }

    int32_t t;
    if (!s.ReadI32(&t)) return false;
    if (t > 9999 || !s.CheckCount(t, 4)) {
        s.overrun = 1;
        return false;
    }
    // Never drop tables: the ten tables stay, whatever a damaged count says.
    if (variableTables.size() < static_cast<size_t>(t)) variableTables.resize(static_cast<size_t>(t));
    for (int32_t i = 0; i < t; ++i) {
        auto& table = variableTables[static_cast<size_t>(i)];
        int32_t n;
        if (!s.ReadI32(&n)) return false;
        if (!s.CheckCount(n, 4)) return false;
        if (table.size() < static_cast<size_t>(n)) table.resize(static_cast<size_t>(n));
        for (int32_t j = 0; j < n; ++j)
            if (!s.ReadI32(&table[static_cast<size_t>(j)])) return false;
        std::fill(table.begin() + n, table.end(), 0);
    }

    int32_t strCount;
    if (!s.ReadI32(&strCount)) return false;
    if (strCount > kSavedStrings || !s.CheckCount(strCount, minText)) {
        s.overrun = 1;
        return false;
    }
    if (stringVariables.size() < static_cast<size_t>(strCount)) stringVariables.resize(static_cast<size_t>(strCount));
    for (int32_t i = 0; i < strCount; ++i)
        if (!ReadSavedText(s, &stringVariables[static_cast<size_t>(i)])) return false;
    for (size_t i = static_cast<size_t>(strCount); i < stringVariables.size(); ++i) stringVariables[i].clear();

    const size_t ceCount = static_cast<size_t>(VarCommonEventCount());
    int32_t c;
    if (!s.ReadI32(&c)) return false;
    // As many as a game may hold (its common-event table's limit): the writer
    // stores the running game's count as it is.
    if (c > kSavedCommonEvents || !s.CheckCount(c, 1)) {
        s.overrun = 1;
        return false;
    }
    commonSelfNumbers.resize(std::max(static_cast<size_t>(c), ceCount));
    for (size_t i = static_cast<size_t>(c); i < ceCount; ++i) commonSelfNumbers[i].assign(100, 0);
    for (int32_t i = 0; i < c; ++i) {
        auto& numbers = commonSelfNumbers[static_cast<size_t>(i)];
        uint8_t k;
        if (!s.ReadU8(&k)) return false;
        if (!s.CheckCount(k, 4)) return false;
        numbers.resize(k);
        for (int& v : numbers)
            if (!s.ReadI32(&v)) return false;
    }

    int32_t d;
    if (!s.ReadI32(&d)) return false;
    if (d > kSavedCommonEvents || !s.CheckCount(d, 1)) {
        s.overrun = 1;
        return false;
    }
    commonSelfStrings.resize(std::max(static_cast<size_t>(d), ceCount));
    for (size_t i = static_cast<size_t>(d); i < ceCount; ++i) commonSelfStrings[i].assign(5, std::string());
    for (int32_t i = 0; i < d; ++i) {
        auto& strings = commonSelfStrings[static_cast<size_t>(i)];
        uint8_t k;
        if (!s.ReadU8(&k)) return false;
        if (!s.CheckCount(k, minText)) return false;
        strings.resize(k);
        for (auto& text : strings)
            if (!ReadSavedText(s, &text)) return false;
    }

    if (s.saveVersion >= 149) {
        int32_t p;
        if (!s.ReadI32(&p)) return false;
        if (!s.CheckCount(p, 5)) return false;
        for (int32_t i = 0; i < p; ++i) {
            int32_t address;
            uint8_t flag;
            if (!s.ReadI32(&address) || !s.ReadU8(&flag)) return false;
            deferredIds[address] = flag;
        }
    }
    return true;
}
