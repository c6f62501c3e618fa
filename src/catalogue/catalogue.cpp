// Lookups in the compiled catalogue. The table is immutable, so a lookup is a
// read of one row chosen by UiLanguage; there is no live table to rebuild and
// nothing to lock.
#include "catalogue/catalogue.h"

#include "catalogue/catalogue_table.h"

int UiLanguage = 1;

namespace {

// The row needs no bounds check here: a CatalogueKey is made only from a literal checked at
// compile time or by Find, and both refuse a negative row.
const CatalogueRow& RowOf(CatalogueKey key) { return catalogue_gen::kRows[key.Row()]; }


}  // namespace

std::optional<CatalogueKey> CatalogueKey::Find(std::string_view utf8Key) {
    int row = catalogue_detail::FindRowByHash(catalogue_detail::HashUtf8(utf8Key.data(), utf8Key.size()));
    // The row test must come first, since -1 would index outside kRows. The text comparison then
    // rejects a different text that shares the hash and length of a key.
    if (row < 0 || catalogue_gen::kRows[row].Key() != utf8Key) return std::nullopt;
    return CatalogueKey(FromRow{}, row);
}

std::optional<CatalogueKey> CatalogueKey::Find(std::u16string_view key) {
    // HashUtf16 hashes the UTF-8 form, so this overload searches the same index as the UTF-8 one.
    // A lone surrogate makes the hash invalid and ends as "not a key".
    int row = catalogue_detail::FindRowByHash(catalogue_detail::HashUtf16(key.data(), key.size()));
    if (row < 0 || catalogue_gen::kRows[row].KeyWide() != key) return std::nullopt;
    return CatalogueKey(FromRow{}, row);
}

std::string_view CatalogueKey::Text() const { return RowOf(*this).Key(); }

std::string Translate(CatalogueKey key) {
    const CatalogueRow& row = RowOf(key);
    switch (UiLanguage) {
        case 0: return std::string(row.Key());
        case 1: return std::string(row.English());
        default: return std::string(kCatalogueErrorString);
    }
}

std::u16string TranslateWide(CatalogueKey key) {
    const CatalogueRow& row = RowOf(key);
    switch (UiLanguage) {
        case 0: return std::u16string(row.KeyWide());
        case 1: return std::u16string(row.EnglishWide());
        default: return u"<ERROR STRING>";
    }
}

std::string TranslateRuntime(std::string_view japaneseKeyUtf8) {
    // Translate takes only a verified key, so the text goes through Find first and an unknown one
    // never reaches the table.
    std::optional<CatalogueKey> key = CatalogueKey::Find(japaneseKeyUtf8);
    return key ? Translate(*key) : std::string(kCatalogueErrorString);
}

std::u16string TranslateWideRuntime(std::u16string_view japaneseKey) {
    std::optional<CatalogueKey> key = CatalogueKey::Find(japaneseKey);
    return key ? TranslateWide(*key) : std::u16string(u"<ERROR STRING>");
}
