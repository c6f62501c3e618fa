/*
 * Keeps one shared set of numbered game settings and guards each access by index. The first call
 * of GameDat builds the instance, whose constructor runs SetDefaults: it sizes the vectors, stores
 * the default values and ends with BindSettings, which brings string 2 to its fixed length. Code
 * that replaces the vectors has to call BindSettings again before relying on that length or on
 * there being a wide string for each string.
 */
#include "data/gamedat.h"

#include <cmath>
#include <memory>

#include "catalogue/catalogue.h"

namespace {

// String and WideString return references, so an unbound index needs an object that outlives the
// call.
const std::string kEmpty;
const std::u16string kEmptyWide;

std::unique_ptr<Data_GameDat>& Instance() {
    static std::unique_ptr<Data_GameDat> instance;
    return instance;
}

}  // namespace

void Data_GameDat::SetDefaults() {
    // BindSettings leaves string 2 with 12 characters, so an empty one means the vectors were not
    // yet prepared.
    if (settingStrings.empty() || settingStrings.size() < 3 || settingStrings[2].empty()) {
        if (settingBytes.size() < kByteCount) settingBytes.resize(kByteCount, 0);
        if (settingStrings.size() < kStringCount) settingStrings.resize(kStringCount);
        if (settingWideStrings.size() < settingStrings.size())
            settingWideStrings.resize(settingStrings.size());
        if (settingInt16.size() < kInt16Count) settingInt16.resize(kInt16Count, 0);
        BindSettings();
    }
    static constexpr uint8_t kBytes[kByteCount] = {
        32, 8, 8, 1,                          // 0..3
        60,                                   // 4
        1, 0, 3, 0, 0, 0,                     // 5..10
        6, 6, 0, 0, 4, 4, 1, 0, 1, 0, 0,      // 11..21
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 22..33
        0, 1, 0, 255};                        // 34..37
    for (int i = 0; i < kByteCount; ++i) SetByte(i, kBytes[i]);
    for (int k = 0; k <= 6; ++k) {
        // Fills settings 1 to 14 in pairs of powers of two: 1, 1, 2, 2, 4, 4 up to 64, 64. Setting
        // 10 comes from k = 4 and gets 16, the value remembered below.
        auto v = static_cast<int16_t>(std::pow(2.0, k));
        SetInt16(2 * k + 1, v);
        SetInt16(2 * k + 2, v);
    }
    SetInt16(15, 10000);
    SetInt16(16, 640);
    SetInt16(17, 480);
    SetInt16(18, 0);
    SetInt16(19, 0);
    SetInt16(20, 0);
    if (settingInt16.size() > 22) SetInt16(22, 1000);
    int16Setting10Default = Int16(10);
    optionFlag = -1;
    SetString(0, Translate("新規ゲーム名"));
    SetString(1, "0000-0000");
    SetString(2, std::string());
    SetString(8, std::string());
    SetString(11, std::string());
    SetString(12, std::string());
    // String 2 was just emptied, so it must be padded again.
    BindSettings();
    loadState = -1;
    optionValue = 0;
}

void Data_GameDat::BindSettings() {
    if (settingWideStrings.size() < settingStrings.size())
        settingWideStrings.resize(settingStrings.size());
    if (settingStrings.size() > 2) settingStrings[2].resize(12, '\0');
    if (settingWideStrings.size() > 2) settingWideStrings[2].resize(12, u'\0');
}

bool Data_GameDat::IsByteBound(int n) const {
    // Bytes past kByteCount stay out of reach even if the vector is longer; the other kinds are
    // limited by their vector's size alone.
    return n >= 0 && n < kByteCount && static_cast<size_t>(n) < settingBytes.size();
}
bool Data_GameDat::IsInt16Bound(int n) const {
    return n >= 0 && static_cast<size_t>(n) < settingInt16.size();
}
bool Data_GameDat::IsStringBound(int n) const {
    return n >= 0 && static_cast<size_t>(n) < settingStrings.size();
}

uint8_t Data_GameDat::Byte(int n) const { return IsByteBound(n) ? settingBytes[n] : 0; }
int16_t Data_GameDat::Int16(int n) const { return IsInt16Bound(n) ? settingInt16[n] : 0; }
const std::string& Data_GameDat::String(int n) const {
    return IsStringBound(n) ? settingStrings[n] : kEmpty;
}
const std::u16string& Data_GameDat::WideString(int n) const {
    return n >= 0 && static_cast<size_t>(n) < settingWideStrings.size() ? settingWideStrings[n]
                                                                        : kEmptyWide;
}
void Data_GameDat::SetByte(int n, uint8_t v) {
    if (IsByteBound(n)) settingBytes[n] = v;
}
void Data_GameDat::SetInt16(int n, int16_t v) {
    if (IsInt16Bound(n)) settingInt16[n] = v;
}
void Data_GameDat::SetString(int n, std::string v) {
    if (IsStringBound(n)) settingStrings[n] = std::move(v);
}
void Data_GameDat::SetWideString(int n, std::u16string v) {
    if (n >= 0 && static_cast<size_t>(n) < settingWideStrings.size()) settingWideStrings[n] = std::move(v);
}

Data_GameDat& GameDat() {
    auto& p = Instance();
    if (!p) p = std::make_unique<Data_GameDat>();
    return *p;
}

// Destroys the old instance, so references obtained from GameDat before this call must not be used
// afterwards.
void ResetGameDat() { Instance() = std::make_unique<Data_GameDat>(); }

int GameDataVersion() { return GameDat().Int16(15); }
