// The compiled rows of the message catalogue (generated at build time from
// src/catalogue/messages.txt by tools/catgen.cpp). The rows and areas are
// immutable for the whole run, so reading them needs no lock.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalogue/catalogue_keys.h"  // generated: kRowCount, kAreaCount, key index

enum class CatalogueEnglish : uint8_t {
    Given,  // the English text as the table gives it
    Same,   // the English text is the key itself
    Ours,   // an English text written for this player
};

struct CatalogueRow {
    const char* keyUtf8;
    const char16_t* keyWide;
    const char* englishUtf8;
    const char16_t* englishWide;
    uint16_t keyUtf8Length;
    uint16_t englishUtf8Length;
    uint16_t keyWideLength;
    uint16_t englishWideLength;
    uint16_t area;  // index into kAreas
    CatalogueEnglish english;

    std::string_view Key() const { return {keyUtf8, keyUtf8Length}; }
    std::string_view English() const { return {englishUtf8, englishUtf8Length}; }
    std::u16string_view KeyWide() const { return {keyWide, keyWideLength}; }
    std::u16string_view EnglishWide() const { return {englishWide, englishWideLength}; }
};

struct CatalogueArea {
    const char* name;
    int declaredRows;  // the count its heading states
    int firstRow;
};

namespace catalogue_gen {
extern const CatalogueRow kRows[kRowCount];
extern const CatalogueArea kAreas[kAreaCount];
}  // namespace catalogue_gen
