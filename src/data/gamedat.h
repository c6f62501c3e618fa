// The basic settings of the game (the content of Game.dat): counted runs of
// byte, int16, string and wide-string settings, read everywhere through their
// index ("byte setting n"), and the data version every compatibility gate tests.
//
// Named settings are reached through accessors that index the vectors on every
// call, so no reference outlives a reallocation of the vectors. A setting that
// is not bound (int16 setting 22 with fewer than 23 values, string setting 13
// with fewer than 14 strings, indices outside the tables) reads as 0 or empty and
// ignores writes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Data_GameDat {
    static constexpr int kByteCount = 38;
    static constexpr int kInt16Count = 23;
    static constexpr int kStringCount = 14;

    int32_t loadState = -1;                    // -1 defaults; 1 loaded from Game.dat
    std::vector<uint8_t> settingBytes;
    std::vector<int16_t> settingInt16;
    std::vector<std::string> settingStrings;   // UTF-8
    std::vector<std::u16string> settingWideStrings;  // as many as strings
    std::array<std::string, 4> furtherStrings; // filled by the Game.dat loader only
    // Non-zero for games whose data is in the UTF-8 format (`Utf8GameData`);
    // zero selects code-page text files and the old tile numbering.
    int32_t optionFlag = -1;
    int32_t optionValue = 0;

    // Where a new game starts (stored in Game.dat by this player's format):
    // map id (system-database type 0 data), tile position, direction (numpad digit).
    int32_t startMapId = 0;
    int32_t startX = 0;
    int32_t startY = 0;
    int32_t startDirection = 2;
    // The interface language the game asks for (0 Japanese, 1 English, other: keep).
    int32_t uiLanguage = -1;
    // The default of int16 setting 10 as SetDefaults stored it; a Game.dat load
    // keeps it (read by scripts as a system variable).
    int32_t int16Setting10Default = 0;

    Data_GameDat() { SetDefaults(); }

    // Sizes the vectors, binds the settings and stores the defaults.
    void SetDefaults();
    // Binds the named settings and makes string 2 and wide string 2 exactly 12
    // characters (padded with zero characters or cut). Called after a load.
    void BindSettings();
    int StringCount() const { return static_cast<int>(settingStrings.size()); }

    bool IsByteBound(int n) const;
    bool IsInt16Bound(int n) const;
    bool IsStringBound(int n) const;

    uint8_t Byte(int n) const;
    int16_t Int16(int n) const;
    const std::string& String(int n) const;
    const std::u16string& WideString(int n) const;
    void SetByte(int n, uint8_t v);
    void SetInt16(int n, int16_t v);
    void SetString(int n, std::string v);
    void SetWideString(int n, std::u16string v);
};

// The one instance (built on first use with its defaults).
Data_GameDat& GameDat();
// Rebuilds it with the defaults (start-up and tests).
void ResetGameDat();

// int16 setting 15: the version of the game data (10000 while no Game.dat is loaded).
int GameDataVersion();
// The newest data version the player's compatibility gates distinguish; the
// game-folder writer stamps it into new games.
inline constexpr int kNewestGatedDataVersion = 358;
