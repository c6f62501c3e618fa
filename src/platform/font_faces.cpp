// Face selection: the game's memory fonts, the Windows face-name substitution
// table, fontconfig with the game's language, and the per-glyph fallback list.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/font_internal.h"
#include "platform/kit_font.h"
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

namespace kitfont {
namespace {

// fontconfig keeps its configuration until FcFini; releasing it at exit keeps
// leak checkers quiet. Called before every fontconfig use.
void UseFontconfig() {
    // The static inside the function is built on the first call, and its destructor runs once at
    // exit, so FcFini is called only if fontconfig was ever used.
    struct Finisher {
        ~Finisher() { FcFini(); }
    };
    static Finisher finisher;
}

// fontconfig objects with their destroy functions.
struct PatternDeleter {
    // unique_ptr skips its deleter when it holds null, so a failed fontconfig call needs no extra
    // check before cleanup.
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FontSetDeleter>;
using ObjectSetPtr = std::unique_ptr<FcObjectSet, ObjectSetDeleter>;

// One face of a font the game registered. Faces of the same collection share one blob and differ
// by index. ChooseFace searches families; family is only the name handed on to the opened Face.
struct MemoryFace {
    std::shared_ptr<const std::vector<uint8_t>> blob;
    int index = 0;
    std::vector<std::string> families;  // normalised
    std::string family;                 // as FreeType names it
    bool bold = false;
};

struct Registry {
    std::vector<MemoryFace> memoryFaces;
    // Weak pointers, so the map never keeps a face open by itself. An entry whose face has gone
    // stays until OpenFile overwrites it.
    std::map<std::string, std::weak_ptr<Face>> openFaces;  // "file#index" -> face
    // Holds "no" answers as well as "yes". The language plays no part in them, so
    // KitSetFontLanguage can leave this map alone.
    std::map<std::string, bool> installed;                  // normalised family -> exists
    std::string lang = "ja";
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

// Windows face names and the installed families that stand in for them, best
// first. Names are compared normalised.
struct Substitution {
    // Spellings that differ only in full-width Latin, capitals or spaces fold to one key:
    // full-width "ＭＳ Ｐゴシック" and "MS Pゴシック" both become "mspゴシック".
    std::vector<const char*> names;
    // Tried in order by ChooseFace, which skips those that are not installed.
    std::vector<const char*> families;
};

const std::vector<Substitution>& Substitutions() {
    static const std::vector<Substitution> table = {
        {{"MS Gothic", "ＭＳ ゴシック", "MS ゴシック", "Osaka－等幅", "Osaka-Mono"},
         {"IPAGothic", "Noto Sans Mono CJK JP", "VL Gothic", "Noto Sans CJK JP"}},
        {{"MS PGothic", "ＭＳ Ｐゴシック", "MS Pゴシック", "MS UI Gothic", "Meiryo", "メイリオ", "Meiryo UI",
          "Yu Gothic", "游ゴシック", "Yu Gothic UI", "Osaka"},
         {"IPAPGothic", "Noto Sans CJK JP", "VL PGothic", "IPAGothic"}},
        {{"MS Mincho", "ＭＳ 明朝", "MS 明朝"},
         {"IPAMincho", "Noto Serif CJK JP", "IPAGothic", "Noto Sans Mono CJK JP"}},
        {{"MS PMincho", "ＭＳ Ｐ明朝", "MS P明朝", "Yu Mincho", "游明朝"},
         {"IPAPMincho", "Noto Serif CJK JP", "IPAPGothic", "Noto Sans CJK JP"}},
        {{"Malgun Gothic", "맑은 고딕", "Gulim", "굴림", "GulimChe", "Dotum", "돋움", "DotumChe"},
         {"Noto Sans CJK KR", "NanumGothic", "UnDotum"}},
        {{"Batang", "바탕", "BatangChe", "Gungsuh", "궁서"},
         {"Noto Serif CJK KR", "NanumMyeongjo", "Noto Sans CJK KR"}},
        {{"Microsoft JhengHei", "微軟正黑體", "Microsoft JhengHei UI"},
         {"Noto Sans CJK TC", "AR PL UMing TW", "Noto Sans CJK HK"}},
        {{"PMingLiU", "新細明體", "MingLiU", "細明體"},
         {"Noto Serif CJK TC", "AR PL UMing TW", "Noto Sans CJK TC"}},
        {{"Microsoft YaHei", "微软雅黑", "Microsoft YaHei UI", "SimHei", "黑体", "DengXian", "等线"},
         {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "Noto Sans CJK TC"}},
        {{"SimSun", "宋体", "SimSun-ExtB", "NSimSun", "新宋体", "中易宋体", "KaiTi", "楷体", "FangSong", "仿宋"},
         {"Noto Serif CJK SC", "AR PL UMing CN", "Noto Sans CJK SC"}},
        {{"Arial", "Tahoma", "Segoe UI", "Verdana", "Calibri", "System", "MS Sans Serif", "Microsoft Sans Serif"},
         {"Liberation Sans", "DejaVu Sans"}},
        {{"Times New Roman", "MS Serif", "Georgia", "Cambria"}, {"Liberation Serif", "DejaVu Serif"}},
        {{"Courier New", "Courier", "Consolas", "Lucida Console"}, {"Liberation Mono", "DejaVu Sans Mono"}},
    };
    return table;
}

// The returned pointer leads into the static table and stays valid until exit. Rows are scanned
// from the top and the first match wins. An empty name matches nothing.
const Substitution* FindSubstitution(std::string_view name) {
    std::string n = NormaliseFaceName(name);
    for (const Substitution& s : Substitutions())
        for (const char* w : s.names)
            if (NormaliseFaceName(w) == n) return &s;
    return nullptr;
}

// len counts bytes, not characters; an odd last byte is dropped. Example: the bytes 30 42 give
// U+3042, written as E3 81 82.
std::string Utf16BeToUtf8(const FT_Byte* p, FT_UInt len) {
    std::string out;
    for (FT_UInt i = 0; i + 1 < len; i += 2) {
        uint32_t c = (uint32_t(p[i]) << 8) | p[i + 1];
        // A high surrogate needs a complete second unit behind it, hence i + 3. Example: D842 DFB7
        // gives 0x10000 + (0x42 << 10) + 0x3B7 = U+20BB7.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
            uint32_t lo = (uint32_t(p[i + 2]) << 8) | p[i + 3];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                // Together with the loop's own step this moves past all four bytes of the pair.
                i += 2;
            }
        }
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Every family name of a face (typographic and legacy, every Windows language).
std::vector<std::string> FamilyNames(FT_Face face) {
    std::vector<std::string> names;
    if (face->family_name) names.push_back(NormaliseFaceName(face->family_name));
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName n;
        if (FT_Get_Sfnt_Name(face, i, &n) != 0) continue;
        if (n.name_id != TT_NAME_ID_FONT_FAMILY && n.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY) continue;
        // Only Microsoft records in the two Unicode encodings are taken, because their strings are
        // UTF-16BE, which is what Utf16BeToUtf8 decodes. Names in other encodings would come out
        // as wrong characters.
        if (n.platform_id != TT_PLATFORM_MICROSOFT) continue;
        if (n.encoding_id != TT_MS_ID_UNICODE_CS && n.encoding_id != TT_MS_ID_UCS_4) continue;
        std::string s = NormaliseFaceName(Utf16BeToUtf8(n.string, n.string_len));
        // Compared after normalising, so a name repeated for several languages is stored once.
        if (!s.empty() && std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    }
    return names;
}

// Opens one face of a font file, or returns the one already open under the same file and index.
// Fonts of different sizes can thus share a single FT_Face, which works because Font::RenderFrom
// sets the pixel size before each load. Returns null when FreeType or the file fails.
std::shared_ptr<Face> OpenFile(const std::string& file, int index) {
    FT_Library lib = Library();
    if (!lib) return nullptr;
    std::string key = file + "#" + std::to_string(index);
    auto& open = Reg().openFaces;
    auto it = open.find(key);
    if (it != open.end())
        if (auto f = it->second.lock()) return f;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.c_str(), index, &face) != 0) return nullptr;
    bool isBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    // From here the Face owns the FreeType handle and closes it in its destructor.
    auto f = std::make_shared<Face>(face, nullptr, face->family_name ? face->family_name : "", isBold);
    open[key] = f;
    return f;
}

// Opens a separate face on each call, without the openFaces cache. FreeType reads from the given
// bytes instead of copying them, so the blob is passed on to the Face together with the handle.
std::shared_ptr<Face> OpenMemory(const MemoryFace& m) {
    FT_Library lib = Library();
    if (!lib) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, m.blob->data(), static_cast<FT_Long>(m.blob->size()), m.index, &face) != 0)
        return nullptr;
    return std::make_shared<Face>(face, m.blob, m.family, m.bold);
}

void AddLangAndWeight(FcPattern* p, bool bold) {
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(Reg().lang.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
}

// fontconfig's best match for a family (the name goes in as a value, never
// parsed as a pattern, so ":" or "=" in a game's face name changes nothing).
ChosenFace MatchFontconfig(std::string_view family, bool bold) {
    // FcFontMatch returns the nearest font even when the family is absent, so a result does not
    // prove that the family exists; ChooseFace asks IsInstalledFamily first where that matters.
    // With an empty family, language and weight alone steer the match.
    UseFontconfig();
    ChosenFace chosen;
    PatternPtr pat(FcPatternCreate());
    if (!pat) return chosen;
    if (!family.empty()) {
        // The string_view need not end in a zero byte, which fontconfig requires.
        std::string f(family);
        FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
    }
    AddLangAndWeight(pat.get(), bold);
    // fontconfig expects both substitutions before a match: first the configuration rules, then
    // defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pat.get(), &result));
    if (!match) return chosen;
    // This pointer belongs to match and is valid only while match lives, so the file is opened
    // before returning.
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return chosen;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight);
    // fontconfig's own configuration marks a regular face chosen for a bold
    // request as "embolden" (and may then report the requested weight).
    FcBool embolden = FcFalse;
    FcPatternGetBool(match.get(), FC_EMBOLDEN, 0, &embolden);
    chosen.face = OpenFile(reinterpret_cast<const char*>(file), index);
    if (!chosen.face) return chosen;
    // A regular request is never emboldened. For a bold one, any single sign of a non-bold face is
    // enough: the embolden mark, a weight below demibold, or FreeType's style flag missing from
    // the opened face.
    chosen.syntheticBold = bold && (embolden || weight < FC_WEIGHT_DEMIBOLD || !chosen.face->IsBold());
    return chosen;
}

// Uses FcFontList, which lists only fonts that really carry the family, where FcFontMatch would
// offer a substitute. The answer is kept for the rest of the run, so a font installed meanwhile
// goes unnoticed if its family was already asked for.
bool IsInstalledFamily(std::string_view family) {
    std::string key = NormaliseFaceName(family);
    auto& cache = Reg().installed;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    bool found = false;
    UseFontconfig();
    PatternPtr pat(FcPatternCreate());
    ObjectSetPtr os(FcObjectSetBuild(FC_FAMILY, nullptr));
    if (pat && os) {
        std::string f(family);
        FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
        FontSetPtr set(FcFontList(nullptr, pat.get(), os.get()));
        found = set && set->nfont > 0;
    }
    cache[key] = found;
    return found;
}

}  // namespace

Face::~Face() {
    // The body runs before the members are destroyed, so font bytes held by the object still exist
    // while FreeType closes the face.
    if (face_) FT_Done_Face(face_);
}

// Measured once per face, by rendering the character and comparing where its ink lies at the top
// and at the bottom. A negative drawsBackslash_ means not measured yet. The call changes the
// face's pixel size and glyph slot, so callers must set the size again before rendering, as
// Font::RenderFrom does.
bool Face::DrawsBackslash() {
    if (drawsBackslash_ >= 0) return drawsBackslash_ == 1;
    // Stored before the measuring starts, so each early return below is remembered as "no" and not
    // tried again.
    drawsBackslash_ = 0;
    if (FT_Set_Pixel_Sizes(face_, 0, 32) != 0 || FT_Load_Char(face_, U'\\', FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return false;
    const FT_Bitmap& bm = face_->glyph->bitmap;
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    // With fewer than four rows, h / 4 would be 0 and both quarters empty.
    if (w < 2 || h < 4) return false;
    // The mean lit column of the top and of the bottom quarter of the rows: a
    // backslash leans right by most of its width, a yen sign stands upright.
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (int y = 0; y < h; ++y) {
        // Example: with h = 24, rows 0 to 5 are the top, rows 18 to 23 the bottom, and the rows
        // between are skipped.
        const int part = y < h / 4 ? 0 : y >= h - h / 4 ? 1 : -1;
        if (part < 0) continue;
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < w; ++x) {
            const bool lit = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] & (0x80 >> (x & 7))) != 0
                                                                 : bm.pixel_mode == FT_PIXEL_MODE_GRAY && row[x] >= 128;
            if (!lit) continue;
            sum[part] += x;
            ++count[part];
        }
    }
    // Guards the divisions below against a quarter without ink.
    if (count[0] == 0 || count[1] == 0) return false;
    // Example with w = 12, where the limit is 4: a backslash with mean columns 1.5 at the top and
    // 9.5 at the bottom differs by 8 and passes. An upright sign gives about 0 and a forward slash
    // a negative value, so both fail.
    drawsBackslash_ = sum[1] / count[1] - sum[0] / count[0] >= w / 3.0 ? 1 : 0;
    return drawsBackslash_ == 1;
}

FT_Library Library() {
    // Never released: font handles may outlive any static object at exit, and
    // each face they hold needs the library.
    static FT_Library lib = [] {
        // Runs once; if FreeType cannot start, null is kept and every later caller gets it, so
        // callers check for it.
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

// Builds the key under which face names are compared: spaces dropped, full-width ASCII narrowed,
// ASCII capitals made small. Both sides of a comparison must go through it. A name made only of
// spaces becomes empty.
std::string NormaliseFaceName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        // U+3000 ideographic space: E3 80 80; full-width ASCII U+FF01..FF5E: EF BC 81..EF BD 9E.
        if (b == 0xE3 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 &&
            static_cast<unsigned char>(name[i + 2]) == 0x80) {
            i += 3;
            continue;
        }
        if (b == 0xEF && i + 2 < name.size()) {
            unsigned b1 = static_cast<unsigned char>(name[i + 1]), b2 = static_cast<unsigned char>(name[i + 2]);
            // Example: EF BC AD decodes to U+FF2D, which becomes 0x4D, "M", and is stored as "m".
            unsigned cp = ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
            if (cp >= 0xFF01 && cp <= 0xFF5E) {
                char c = static_cast<char>(cp - 0xFF01 + 0x21);
                out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                i += 3;
                continue;
            }
        }
        if (b == ' ') {
            ++i;
            continue;
        }
        // Bytes of other multi-byte characters are copied one by one; all are 0x80 or above, so
        // none can be mistaken for a capital or a space.
        out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
        ++i;
    }
    return out;
}

ChosenFace ChooseFace(std::string_view family, bool bold) {
    ChosenFace chosen;
    std::string wanted = NormaliseFaceName(family);
    // 1. The game's own fonts: a bold face of the family when one is registered.
    if (!wanted.empty()) {
        const MemoryFace* best = nullptr;
        for (const MemoryFace& m : Reg().memoryFaces) {
            if (std::find(m.families.begin(), m.families.end(), wanted) == m.families.end()) continue;
            // The first registered face of the family wins, and gives way only to one with the
            // requested weight when it lacks that itself. Example: regular, bold, bold registered
            // and bold wanted picks the second.
            if (!best || (m.bold == bold && best->bold != bold)) best = &m;
        }
        if (best) {
            chosen.face = OpenMemory(*best);
            chosen.syntheticBold = bold && !best->bold;
            // If the registered face does not open, the search goes on with the installed fonts.
            if (chosen.face) return chosen;
        }
    }
    // 2. Windows names through the substitution table.
    if (const Substitution* s = FindSubstitution(family)) {
        for (const char* f : s->families) {
            // Without this check fontconfig would answer the first name with some unrelated font,
            // and the later names would never be tried.
            if (!IsInstalledFamily(f)) continue;
            chosen = MatchFontconfig(f, bold);
            if (chosen.face) return chosen;
        }
    }
    // 3. fontconfig with the game's language.
    return MatchFontconfig(family, bold);
}

std::unique_ptr<FallbackList> MakeFallbackList(bool bold) { return std::make_unique<FallbackList>(Reg().lang, bold); }

void FallbackList::Load() {
    // Set before anything can fail, so a failed load leaves an empty list and is not repeated for
    // each missing character.
    loaded_ = true;
    UseFontconfig();
    PatternPtr pat(FcPatternCreate());
    if (!pat) return;
    FcPatternAddString(pat.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang_.c_str()));
    FcPatternAddInteger(pat.get(), FC_WEIGHT, bold_ ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pat.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    // FcTrue trims the sorted list: fonts that add no characters beyond those ahead of them are
    // left out.
    FontSetPtr set(FcFontSort(nullptr, pat.get(), FcTrue, nullptr, &result));
    if (!set) return;
    // A few dozen faces cover every script the games use; the rest is never reached.
    for (int i = 0; i < set->nfont && entries_.size() < 48; ++i) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        Entry e;
        // Copied, because the string belongs to set, which is freed at the end of this method. The
        // face itself is opened only when a search reaches it.
        e.file = reinterpret_cast<const char*>(file);
        e.index = index;
        entries_.push_back(std::move(e));
    }
}

// The entry holds the face from its first use on, so later characters do not reopen the file.
// Lists of several fonts share it through OpenFile's map. A file that fails once is not tried
// again.
std::shared_ptr<Face> FallbackList::Open(Entry& e) {
    if (e.failed) return nullptr;
    if (!e.face) {
        e.face = OpenFile(e.file, e.index);
        if (!e.face) e.failed = true;
    }
    return e.face;
}

// Opens faces in order only until one has the character; a character found nowhere opens the whole
// list. On null, Font::Render stays with its primary face.
std::shared_ptr<Face> FallbackList::FaceFor(char32_t c) {
    if (!loaded_) Load();
    for (Entry& e : entries_)
        if (std::shared_ptr<Face> f = Open(e); f && f->HasChar(c)) return f;
    return nullptr;
}

// Having a glyph at U+005C is not enough, since that glyph may be a yen sign, so its shape is
// tested too. On null, Font::Render draws the primary face's own glyph.
std::shared_ptr<Face> FallbackList::BackslashFace() {
    if (!loaded_) Load();
    for (Entry& e : entries_)
        if (std::shared_ptr<Face> f = Open(e); f && f->HasChar(U'\\') && f->DrawsBackslash()) return f;
    return nullptr;
}

}  // namespace kitfont

bool KitCheckFontFace(std::string_view face, int /*charSet*/) {
    if (face.empty()) return false;
    std::string wanted = kitfont::NormaliseFaceName(face);
    for (const kitfont::MemoryFace& m : kitfont::Reg().memoryFaces)
        if (std::find(m.families.begin(), m.families.end(), wanted) != m.families.end()) return true;
    return kitfont::IsInstalledFamily(face);
}

// Registers each face of a font file or collection and returns how many were added, 0 if none. The
// bytes are copied once and shared, so the caller may free its buffer afterwards.
int KitAddFontFromMemory(const void* data, size_t size) {
    FT_Library lib = kitfont::Library();
    if (!lib || !data || size == 0) return 0;
    auto blob = std::make_shared<const std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                             static_cast<const uint8_t*>(data) + size);
    int added = 0;
    // Starts at 1 so that the first face gets opened; its num_faces then sets the real limit. A
    // collection of three faces runs for i = 0, 1 and 2.
    FT_Long faces = 1;
    for (FT_Long i = 0; i < faces && i < 256; ++i) {
        FT_Face face = nullptr;
        // Stops at the first face that does not open; those already added stay registered.
        if (FT_New_Memory_Face(lib, blob->data(), static_cast<FT_Long>(blob->size()), i, &face) != 0) break;
        faces = face->num_faces;
        kitfont::MemoryFace m;
        m.blob = blob;
        m.index = static_cast<int>(i);
        m.families = kitfont::FamilyNames(face);
        m.family = face->family_name ? face->family_name : "";
        m.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        // Opened only to read names and style; OpenMemory opens the face again when a font needs
        // it.
        FT_Done_Face(face);
        kitfont::Reg().memoryFaces.push_back(std::move(m));
        ++added;
    }
    return added;
}

// Affects only later lookups: fonts already created hold their own shared_ptr to the face.
void KitRemoveAllMemoryFonts() { kitfont::Reg().memoryFaces.clear(); }

int KitCountMemoryFonts() { return static_cast<int>(kitfont::Reg().memoryFaces.size()); }

// Applies to matches made from now on; existing fonts keep the face they were given. Index 3 gives
// "zh-tw", and 8 or more gives "en".
void KitSetFontLanguage(int languageIndex) {
    static const char* const langs[] = {"ja", "ja", "ko", "zh-tw", "zh-cn", "en", "de", "en"};
    kitfont::Reg().lang = languageIndex >= 0 && languageIndex < 8 ? langs[languageIndex] : "en";
    // A negative index got "en" from the line above and is set to "ja" here.
    if (languageIndex < 0) kitfont::Reg().lang = "ja";
}
