// Internal to the font layer: FreeType faces, the game's memory fonts, the
// Windows face-name substitution table and fontconfig look-ups.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kitfont {

// One opened FreeType face. Faces are shared between font handles (each sets
// its pixel size before loading a glyph) and live as long as a user holds them.
class Face {
public:
    Face(FT_Face face, std::shared_ptr<const std::vector<uint8_t>> blob, std::string family, bool bold)
        : face_(face), blob_(std::move(blob)), family_(std::move(family)), bold_(bold) {}
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    FT_Face Get() const { return face_; }
    const std::string& Family() const { return family_; }
    bool IsBold() const { return bold_; }
    bool HasChar(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }
    // A font the game brought (registered from memory), not an installed one.
    bool IsGameFont() const { return blob_ != nullptr; }
    // Whether the face's glyph at U+005C is a backslash: a stroke from the top
    // left down to the bottom right. The Japanese faces that keep the JIS
    // Roman set draw a yen sign there. Found once, from a 32-pixel rendering
    // (which leaves the face's pixel size changed).
    bool DrawsBackslash();

private:
    FT_Face face_;
    std::shared_ptr<const std::vector<uint8_t>> blob_;  // keeps memory fonts alive
    std::string family_;
    bool bold_;
    int drawsBackslash_ = -1;  // -1 not looked at yet, else 0 or 1
};

// A face chosen for a request, with whether it must be emboldened.
struct ChosenFace {
    std::shared_ptr<Face> face;
    bool syntheticBold = false;
};

// Where the characters a face lacks come from: fontconfig's ranking for the
// language, opened one by one as characters need them.
class FallbackList {
public:
    FallbackList(std::string lang, bool bold) : lang_(std::move(lang)), bold_(bold) {}
    // A face that has c, or nullptr.
    std::shared_ptr<Face> FaceFor(char32_t c);
    // The first face that has a backslash drawn as one, or nullptr.
    std::shared_ptr<Face> BackslashFace();

private:
    struct Entry {
        std::string file;
        int index = 0;
        std::shared_ptr<Face> face;
        bool failed = false;
    };
    void Load();
    // Opens the entry's face when needed; nullptr when it cannot be opened.
    std::shared_ptr<Face> Open(Entry& e);
    std::string lang_;
    bool bold_;
    bool loaded_ = false;
    std::vector<Entry> entries_;
};

FT_Library Library();  // nullptr when FreeType cannot start

// Chooses the face for a family name (memory fonts, substitution table,
// fontconfig with the current language). Empty names get the language's
// default face. face is null only when nothing at all can be opened.
ChosenFace ChooseFace(std::string_view family, bool bold);
std::unique_ptr<FallbackList> MakeFallbackList(bool bold);

// Normalised face-name comparison: ASCII letters folded to lower case,
// full-width ASCII folded to ASCII, blanks (U+0020, U+3000) removed.
std::string NormaliseFaceName(std::string_view name);

}  // namespace kitfont
