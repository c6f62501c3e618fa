// The text codes of game text and the control marks of processed text.
//
// Game text writes its codes with a backslash and a case-sensitive name
// ("\v[3]", "\c[2]", "\E", "<C>" ...). ExpandSpecialCharacters (text/expand.h)
// replaces the substitution codes by values and the display codes by control
// marks; the renderer reads the marks without parsing text again.
//
// A control mark: byte 0x01, a length byte L (bytes after the first one, so
// the mark is L + 1 bytes), a code byte, up to three digit bytes (value part +
// 14; two digits weigh 64 and 1, three 4096, 64 and 1) and, for some codes, a
// closing 0x01. The backslash mark 01 02 01 stands for one literal backslash.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textcode {
// Token numbers reported by ScanTextCodes.
enum Token : int {
    kEscapedBackslash = 1,
    kUnknownCode = 2,
    kVar = 10,          // 11..19: spare tables 1..9
    kString = 20,
    kSelf = 30,
    kCommonSelf = 31,
    kSys = 40,
    kSysString = 41,
    kUserDb = 50, kVarDb = 51, kSysDb = 52,
    kSelfAll = 53, kCommonSelfAll = 54,
    kUserDbAll = 55, kVarDbAll = 56, kSysDbAll = 57,
    kCarriageReturn = 100,
    kColour = 101, kFont = 102, kFontSize = 103, kLineHeight = 104, kEdgeOn = 105, kEdgeOff = 106,
    kLetterSpacing = 107, kRuby = 108, kInstantOn = 112, kInstantOff = 113, kSpeed = 114,
    kPause = 116, kWaitKey = 117, kAutoClose = 120, kLineSpace = 122,
    kAlignLeft = 123, kAlignCentre = 124, kAlignRight = 125,
    kIcon = 126, kImage = 127, kMoveX = 130, kMoveY = 131, kSmoothOn = 132, kSmoothOff = 133,
    kSetX = 135, kSetY = 136, kIconSharp = 137, kEdgeColour = 141, kImageSharp = 142,
    kEdgeWidth = 143, kShadowColour = 144, kIconSize = 145, kXBase = 146, kFontStep = 147,
    kShadowOn = 148, kShadowOff = 149,
    kPicture = 150, kXy = 151, kXyNamed = 152,
    kSound = 153, kRubyColour = 154, kRubySize = 155,
};

// Code bytes of the marks.
enum MarkCode : uint8_t {
    kMarkBackslash = 1, kMarkColour = 2, kMarkFontSize = 3, kMarkLineHeight = 4, kMarkEdgeOn = 5,
    kMarkEdgeOff = 6, kMarkLetterSpacing = 7, kMarkRuby = 9, kMarkInstantOff = 11, kMarkSpeed = 12,
    kMarkPause = 14, kMarkWaitKey = 15, kMarkAutoClose = 16, kMarkFont = 17, kMarkLineSpace = 18,
    kMarkAlignLeft = 19, kMarkAlignCentre = 20, kMarkAlignRight = 21, kMarkIcon = 22, kMarkImage = 23,
    kMarkMoveX = 24, kMarkMoveY = 25, kMarkSmoothOn = 26, kMarkSmoothOff = 27, kMarkSetX = 29,
    kMarkSetY = 30, kMarkIconSharp = 31, kMarkInstantOn = 32, kMarkEdgeColour = 33, kMarkImageSharp = 34,
    kMarkEdgeWidth = 35, kMarkShadowColour = 36, kMarkIconSize = 37, kMarkXBase = 38, kMarkFontStep = 39,
    kMarkShadowOn = 40, kMarkShadowOff = 41, kMarkSound = 42, kMarkRubyColour = 43, kMarkRubySize = 44,
};

// The backslash mark.
inline constexpr std::string_view kBackslashMark{"\x01\x02\x01", 3};

// Digit bytes of a value: 1, 2 or 3 digits.
std::string EncodeDigits(int value, int digits);
// Value of `digits` digit bytes at pos (each byte taken unsigned, minus 14);
// bytes beyond the end of the text count 0.
int DecodeDigits(std::string_view text, size_t pos, int digits);
}  // namespace textcode

// Lists the codes of a text in one pass: for each code its token and the byte
// position of its first character, in text order. With substituteOnly only the
// substitution codes (and "\se[") are listed.
void ScanTextCodes(std::string_view text, std::vector<int>& tokens, std::vector<int>& positions,
                   bool substituteOnly);

// Marks back into their written codes (backslash marks into single
// backslashes); marks of unused codes vanish; a mark cut off by the end of the
// text stays as it is.
std::string ConvertControlCodes(std::string text);
// Upgrades the two-byte marks of texts stored by old saves (no length byte).
std::string DecodeInternalCodes(std::string text);
// ConvertControlCodes, then every line feed written as a backslash and "n".
std::string EscapeNewlines(std::string text);
// Every backslash mark into one backslash.
std::string UnescapeBackslashes(std::string text);
// Every backslash into a backslash mark.
std::string EscapeBackslashes(std::string text);
