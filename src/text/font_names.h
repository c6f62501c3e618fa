// The font-name reader: the family names that a TrueType/OpenType font file or
// a TrueType collection declares in Windows Unicode English (United States)
// (name records with platform 3, encoding 1, language 1033, name id 1).
// Start-up uses it to learn the face names of the fonts a game brings along.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Family names in file order, without duplicates inside one font; the fonts of
// a collection are appended one after another, so a family present in two of
// them is listed twice. Never fails: a structural problem ends the affected
// part with a diagnostic line and gives a shorter or empty list. Every read is
// checked against the size of the data.
//
// Diagnostics go to the given list when one is passed; otherwise to standard
// output (name-record errors to standard error).
std::vector<std::u16string> ParseFontData(const uint8_t* data, size_t size,
                                          std::vector<std::string>* diagnostics = nullptr);

// Reads a game file (a path inside the game folder, through the kit's file
// access) and parses it; a file that cannot be read gives the diagnostic
// "Can't open Font File: " + path and an empty list.
std::vector<std::u16string> ReadFontFamilyNames(std::string_view utf8Path,
                                                std::vector<std::string>* diagnostics = nullptr);
