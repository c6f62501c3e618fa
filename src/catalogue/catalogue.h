// The message catalogue: every interface text of the player is written in the
// code as its Japanese key and shown in the current interface language.
//
//   Translate("なし")                      -> "No" in English, "なし" in Japanese
//   TranslateFormat("...%d...", {n})        (core/format.h)
//
// A key written as a literal is checked against the table when the caller is
// compiled: a literal that is not a key of src/catalogue/messages.txt fails the
// build (the error names KeyIsNotInTheMessageCatalogue). Keys held in variables
// go through TranslateRuntime / TranslateWideRuntime, which answer
// "<ERROR STRING>" for a text that is not a key.
//
// Every function here returns an owned string and reads only immutable data,
// so all of them are safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue_keys.h"  // generated from messages.txt

// 0 Japanese, 1 English (the start value). Any other value makes every lookup
// answer "<ERROR STRING>" until it is 0 or 1 again.
extern int UiLanguage;

// The text of a key that is not in the table (and of every key while
// UiLanguage is neither 0 nor 1).
inline constexpr std::string_view kCatalogueErrorString = "<ERROR STRING>";

namespace catalogue_detail {

inline constexpr uint64_t kFnvOffset = 14695981039346656037ull;
inline constexpr uint64_t kFnvPrime = 1099511628211ull;

constexpr uint64_t HashByte(uint64_t h, unsigned char b) { return (h ^ b) * kFnvPrime; }

struct KeyHash {
    uint64_t hash = kFnvOffset;
    std::size_t utf8Length = 0;
    bool valid = true;  // false for a lone surrogate in UTF-16 input
    constexpr void Add(unsigned char b) {
        hash = HashByte(hash, b);
        ++utf8Length;
    }
};

constexpr KeyHash HashUtf8(const char* s, std::size_t n) {
    KeyHash k;
    for (std::size_t i = 0; i < n; ++i) k.Add(static_cast<unsigned char>(s[i]));
    return k;
}

// Hashes the UTF-8 form of UTF-16 text without building it.
template <typename Unit>
constexpr KeyHash HashUtf16(const Unit* s, std::size_t n) {
    KeyHash k;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(s[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && static_cast<uint32_t>(s[i + 1]) >= 0xDC00 &&
            static_cast<uint32_t>(s[i + 1]) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            k.valid = false;
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            k.Add(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            k.Add(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            k.Add(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            k.Add(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            k.Add(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            k.Add(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            k.Add(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            k.Add(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            k.Add(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            k.Add(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }
    return k;
}

// The row whose key has this hash and UTF-8 length, or -1. A hit is a
// candidate only: runtime lookups compare the text as well.
constexpr int FindRowByHash(const KeyHash& k) {
    if (!k.valid) return -1;
    int lo = 0, hi = catalogue_gen::kRowCount;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (catalogue_gen::kKeyHashes[mid] < k.hash) lo = mid + 1;
        else hi = mid;
    }
    if (lo == catalogue_gen::kRowCount || catalogue_gen::kKeyHashes[lo] != k.hash) return -1;
    int row = catalogue_gen::kRowOfHash[lo];
    return catalogue_gen::kKeyUtf8Length[row] == k.utf8Length ? row : -1;
}

// Never defined: reaching it while a key literal is checked at compile time
// makes the call a non-constant expression, so a key missing from
// src/catalogue/messages.txt fails the build with this name in the message.
void KeyIsNotInTheMessageCatalogue();

}  // namespace catalogue_detail

// A row of the catalogue, named by its Japanese key. Literal keys are checked
// when the caller is compiled; Find checks a key at run time.
class CatalogueKey {
public:
    template <std::size_t N>
    consteval CatalogueKey(const char (&key)[N]) : row_(CheckedRow(catalogue_detail::HashUtf8(key, N - 1))) {}
    template <std::size_t N>
    consteval CatalogueKey(const char8_t (&key)[N]) : row_(CheckedRow(Utf8Hash(key, N - 1))) {}
    template <std::size_t N>
    consteval CatalogueKey(const char16_t (&key)[N]) : row_(CheckedRow(catalogue_detail::HashUtf16(key, N - 1))) {}

    // The key of this text, or nothing when the text is not a key.
    static std::optional<CatalogueKey> Find(std::string_view utf8Key);
    static std::optional<CatalogueKey> Find(std::u16string_view key);

    // Position in the table order (0 .. kRowCount - 1).
    constexpr int Row() const { return row_; }
    // The Japanese key itself.
    std::string_view Text() const;

private:
    struct FromRow {};
    constexpr CatalogueKey(FromRow, int row) : row_(row) {}

    static consteval catalogue_detail::KeyHash Utf8Hash(const char8_t* s, std::size_t n) {
        catalogue_detail::KeyHash k;
        for (std::size_t i = 0; i < n; ++i) k.Add(static_cast<unsigned char>(s[i]));
        return k;
    }
    static consteval int CheckedRow(const catalogue_detail::KeyHash& k) {
        int row = catalogue_detail::FindRowByHash(k);
        if (row < 0) catalogue_detail::KeyIsNotInTheMessageCatalogue();
        return row;
    }

    int row_;
};

// The text of a key in the current UiLanguage, as UTF-8.
std::string Translate(CatalogueKey key);
// The same as UTF-16.
std::u16string TranslateWide(CatalogueKey key);
// For keys held in variables: "<ERROR STRING>" when the text is not a key.
std::string TranslateRuntime(std::string_view japaneseKeyUtf8);
std::u16string TranslateWideRuntime(std::u16string_view japaneseKey);
