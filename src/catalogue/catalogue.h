// The message catalogue: every interface text of the player is written in the
// code as its Japanese key and shown in the current interface language.
#pragma once
#include <string>
#include <string_view>

// 0 Japanese, 1 English (the start value).
extern int UiLanguage;

// The text of a Japanese key in the current language, as UTF-8;
// "<ERROR STRING>" for a key that is not in the table. Safe from any thread.
std::string Translate(std::string_view japaneseKeyUtf8);
std::u16string TranslateWide(std::u16string_view japaneseKey);
