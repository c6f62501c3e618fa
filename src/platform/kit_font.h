// Fonts and text drawing (KitHandleKind::Font). Text is UTF-8; sizes and
// positions are target pixels.
//
// Faces. A face name is looked up, in this order, among
//   1. the game's own font files registered with KitAddFontFromMemory (every
//      family name their name tables hold, in any language);
//   2. a substitution table for the Windows face names games use ("MS Gothic",
//      "ＭＳ ゴシック", "MS PGothic", "Meiryo", "MS Mincho", "Malgun Gothic",
//      "Microsoft YaHei", "Arial", ...), each mapped to installed families
//      (IPAGothic, IPAPGothic, Noto Sans CJK, DejaVu, ...);
//   3. fontconfig, with the family name and the game's language
//      (KitSetFontLanguage), so an unknown name still gets a face that covers
//      the game's script.
// A character the chosen face lacks is drawn from the next face fontconfig
// ranks for the language that has it (per-glyph fallback).
//
// Metrics. A font of size S has an em of S pixels (a full-width character of a
// Japanese face advances S, a half-width one S/2); the cell of a line is S
// pixels high and a drawing position is the top-left of the cell. Outline fonts
// draw the outline inside the position: the glyphs are shifted right and down
// by the outline width, and string widths do not include the outline.
//
// Thickness 1-6 draws the regular weight, 7-10 the bold one (emboldened by
// FreeType when the face has no bold). Types: 0 1-bit, 1 1-bit with outline,
// 34 anti-aliased, 35 anti-aliased with outline (KitFontType).
//
// Drawing goes through the current draw state (target, draw area, blend mode
// and parameter, brightness, filter for scaled and rotated text, mask screen).
// Every call returns -1 for an invalid handle or before KitInit. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit_graph.h"

enum KitFontType : int {
    KIT_FONTTYPE_NORMAL = 0,
    KIT_FONTTYPE_EDGE = 1,
    KIT_FONTTYPE_ANTIALIASING = 34,
    KIT_FONTTYPE_ANTIALIASING_EDGE = 35,
};

// ---- font handles ------------------------------------------------------------------

// size: pixels, 1..512 (values outside are clamped); thickness 1..10 (-1: 5);
// type: KitFontType (-1: the default type; other values draw as type 0);
// charSet is accepted and ignored (any script); edgeSize: outline width 1..9 for
// the outline types (-1 or 0: 1), ignored otherwise. Returns a handle or -1 when
// no face at all could be opened.
int KitCreateFontToHandle(std::string_view face, int size, int thickness, int type, int charSet = -1,
                          int edgeSize = -1);
int KitDeleteFontToHandle(int font);
// Deletes every font handle (the default font is made again when next used).
int KitDeleteAllFonts();
bool KitIsFontHandleValid(int font);
// Glyphs are cached per handle without limit; kept for callers that set a cache size.
int KitSetFontCacheChars(int count);
int KitGetFontSize(int font);
int KitGetFontEdgeSize(int font);
// The family actually used for the font (after substitution), "" for an invalid handle.
std::string KitGetFontFaceName(int font);

// ---- measuring and drawing with a handle ------------------------------------------------

// The advance of the text in pixels (sum of the characters' advances).
int KitGetStringWidthToHandle(std::string_view utf8, int font);
// (x, y) is the top-left of the text's cell; edgeColor colours the outline of
// outline fonts.
int KitDrawStringToHandle(int x, int y, std::string_view utf8, KitColor color, int font, KitColor edgeColor = 0);
// Scaled by (rateX, rateY) from the top-left (x, y).
int KitDrawStringScaledToHandle(float x, float y, double rateX, double rateY, std::string_view utf8, KitColor color,
                                int font, KitColor edgeColor = 0);
// Scaled, then rotated by angle (radians, clockwise on screen) about the point
// (centerX, centerY) of the unscaled text cell; that point lands on (x, y).
int KitDrawStringRotatedToHandle(float x, float y, double rateX, double rateY, double centerX, double centerY,
                                 double angle, std::string_view utf8, KitColor color, int font,
                                 KitColor edgeColor = 0);

// ---- the default font ---------------------------------------------------------------------

int KitSetDefaultFontFace(std::string_view face, int charSet = -1);
int KitSetDefaultFontSize(int size);          // start value 16
int KitGetDefaultFontSize();                 // the size the default font is made at
int KitSetDefaultFontThickness(int thickness);// start value 5
int KitSetDefaultFontType(int type);          // start value 34
int KitGetDefaultFontHandle();                // made on first use; -1 when no face opens
int KitDrawString(int x, int y, std::string_view utf8, KitColor color, KitColor edgeColor = 0);
int KitGetStringWidth(std::string_view utf8);
// Draws text that the caller already formatted (the kit never formats).
int KitDrawFormatString(int x, int y, KitColor color, std::string_view preformattedUtf8);

// ---- faces -------------------------------------------------------------------------------------

// True when a face with exactly this family name exists: a registered game font
// or an installed family (fontconfig's names, localised ones included). Names
// that would only be reached through substitution are not found. charSet is ignored.
bool KitCheckFontFace(std::string_view face, int charSet = -1);
// Registers a font file held in memory (TTF, OTF or TTC; every face of a
// collection) for this process. Returns the number of faces added (0: not a
// font). The data is copied.
int KitAddFontFromMemory(const void* data, size_t size);
// Forgets every registered game font (font handles made from them stay usable).
void KitRemoveAllMemoryFonts();
int KitCountMemoryFonts();
// The language whose script unknown faces and missing characters are taken for,
// by the game's language index: 0 and 1 Japanese, 2 Korean, 3 Traditional
// Chinese, 4 Simplified Chinese, 5 and above Western. Start value 0.
void KitSetFontLanguage(int languageIndex);

// ---- text helpers ---------------------------------------------------------------------------

// The byte count (1-4) of the UTF-8 character that starts at pos; a byte that
// cannot start a character, or a sequence cut short by the end, counts 1; 0 at
// or after the end.
int KitGetCharBytes(std::string_view text, size_t pos);
