// Font handles, the glyph cache, string measuring and drawing.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/font_internal.h"
#include "platform/gfx_internal.h"
#include "platform/handle_table.h"
#include "platform/kit_font.h"
#include "platform/kit_system.h"
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

namespace kitfont {
namespace {

// One rendered character: its coverage (0..255, row-major, width x height),
// placed at (left, top) from the pen position on the cell top, and its advance.
struct Glyph {
    int advance = 0;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> coverage;
    // Outline fonts: the coverage grown by the outline width (edgeWidth x edgeHeight at edgeLeft, edgeTop).
    int edgeLeft = 0, edgeTop = 0, edgeWidth = 0, edgeHeight = 0;
    std::vector<uint8_t> edge;
};

// True when the loaded glyph is an outline with points (a space has none;
// hinting may already have flattened the points of a thin stroke).
bool OutlineHasPoints(FT_GlyphSlot slot) {
    return slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
}

class Font : public kithandle::Object {
public:
    Font(ChosenFace chosen, int size, int thickness, int type, int edgeSize)
        : primary_(std::move(chosen)), size_(size), thickness_(thickness), type_(type), edgeSize_(edgeSize) {
        FT_Face f = primary_.face->Get();
        double asc = f->ascender, desc = -static_cast<double>(f->descender);
        if (asc <= 0 || asc + desc <= 0) {
            asc = 0.88;
            desc = 0.12;
        }
        baseline_ = static_cast<int>(std::lround(size_ * asc / (asc + desc)));
        fallback_ = MakeFallbackList(Bold());
    }

    int Size() const { return size_; }
    int EdgeSize() const { return HasEdge() ? edgeSize_ : 0; }
    bool HasEdge() const { return type_ == KIT_FONTTYPE_EDGE || type_ == KIT_FONTTYPE_ANTIALIASING_EDGE; }
    bool Antialiased() const { return type_ == KIT_FONTTYPE_ANTIALIASING || type_ == KIT_FONTTYPE_ANTIALIASING_EDGE; }
    bool Bold() const { return thickness_ >= 7; }
    const std::string& FaceName() const { return primary_.face->Family(); }

    const Glyph& GetGlyph(char32_t c) {
        auto it = glyphs_.find(c);
        if (it != glyphs_.end()) return it->second;
        Glyph g = Render(c);
        return glyphs_.emplace(c, std::move(g)).first->second;
    }

private:
    Glyph Render(char32_t c) {
        std::shared_ptr<Face> face = primary_.face;
        bool synthetic = primary_.syntheticBold;
        if (!face->HasChar(c)) {
            if (std::shared_ptr<Face> other = fallback_->FaceFor(c)) {
                face = other;
                synthetic = Bold() && !other->IsBold();
            }
        } else if (c == U'\\' && !face->IsGameFont() && !face->DrawsBackslash()) {
            // An installed face with a yen sign at U+005C (the Japanese
            // faces) draws the text's backslash from a face that has one,
            // centred in its own advance so that no width changes. A font
            // the game brought draws what it holds.
            if (std::shared_ptr<Face> other = fallback_->BackslashFace()) {
                const Glyph own = RenderFrom(*face, synthetic, c);
                Glyph g = RenderFrom(*other, Bold() && !other->IsBold(), c);
                g.advance = own.advance;
                g.left = (own.advance - g.width) / 2;
                if (HasEdge()) Grow(g);
                return g;
            }
        }
        Glyph g = RenderFrom(*face, synthetic, c);
        if (HasEdge()) Grow(g);
        return g;
    }

    // Character c of one face at this font's size and type, without the outline.
    Glyph RenderFrom(Face& face, bool synthetic, char32_t c) const {
        Glyph g;
        FT_Face f = face.Get();
        if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(size_)) != 0) return g;
        FT_Int32 flags = Antialiased() ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
        if (synthetic) flags |= FT_LOAD_NO_BITMAP;
        if (FT_Load_Char(f, c, flags) != 0) return g;
        FT_GlyphSlot slot = f->glyph;
        const bool inked = OutlineHasPoints(slot);
        if (synthetic) FT_GlyphSlot_Embolden(slot);
        const FT_Render_Mode mode = Antialiased() ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
        if (FT_Render_Glyph(slot, mode) != 0) return g;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        // A face's own hinting can round a thin stroke away at small sizes (the
        // underscore of the Japanese Gothic faces below 17 pixels comes out with
        // no rows at all): such a glyph is drawn through the auto-hinter, which
        // keeps the stroke one pixel strong. Its advance stays the face's.
        if (inked && (slot->bitmap.rows == 0 || slot->bitmap.width == 0)) {
            if (FT_Load_Char(f, c, flags | FT_LOAD_FORCE_AUTOHINT) != 0) return g;
            if (synthetic) FT_GlyphSlot_Embolden(slot);
            if (FT_Render_Glyph(slot, mode) != 0) return g;
        }
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = baseline_ - slot->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.height = static_cast<int>(bm.rows);
        g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
        for (int y = 0; y < g.height; ++y) {
            const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            for (int x = 0; x < g.width; ++x) {
                uint8_t v;
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) v = row[x];
                else v = 0;
                g.coverage[static_cast<size_t>(y) * g.width + x] = v;
            }
        }
        return g;
    }

    // The outline: every pixel takes the strongest coverage within the outline
    // width (a disc), so the outline is as thick in every direction.
    void Grow(Glyph& g) const {
        int e = edgeSize_;
        g.edgeLeft = g.left - e;
        g.edgeTop = g.top - e;
        g.edgeWidth = g.width + 2 * e;
        g.edgeHeight = g.height + 2 * e;
        g.edge.assign(static_cast<size_t>(g.edgeWidth) * g.edgeHeight, 0);
        if (g.width == 0 || g.height == 0) return;
        double r2 = (e + 0.5) * (e + 0.5);
        for (int dy = -e; dy <= e; ++dy)
            for (int dx = -e; dx <= e; ++dx) {
                if (dx * dx + dy * dy > r2) continue;
                for (int y = 0; y < g.height; ++y) {
                    const uint8_t* src = &g.coverage[static_cast<size_t>(y) * g.width];
                    uint8_t* dst = &g.edge[static_cast<size_t>(y + e + dy) * g.edgeWidth + e + dx];
                    for (int x = 0; x < g.width; ++x) dst[x] = std::max(dst[x], src[x]);
                }
            }
    }

    ChosenFace primary_;
    std::unique_ptr<FallbackList> fallback_;
    int size_, thickness_, type_, edgeSize_;
    int baseline_ = 0;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

Font* FindFont(int handle) { return kithandle::FindAs<Font>(handle, KitHandleKind::Font); }

// Decodes one UTF-8 character at pos (advancing pos); U+FFFD for a bad byte.
char32_t NextChar(std::string_view s, size_t& pos) {
    int n = KitGetCharBytes(s, pos);
    unsigned char b = static_cast<unsigned char>(s[pos]);
    char32_t c;
    if (n == 1) c = b < 0x80 ? b : 0xFFFD;
    else {
        c = b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    }
    pos += static_cast<size_t>(n);
    return c;
}

// A string rendered into two coverage planes over the box (x0, y0) .. (x0 +
// width, y0 + height) around the draw position.
struct Raster {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<uint8_t> text, edge;
};

struct Placed {
    const Glyph* glyph;
    int x, y;
};

// Lays the text out ('\n' starts a new line one size lower; '\r' and other
// control characters take no room) and returns the widest line's advance.
int Layout(Font& font, std::string_view utf8, std::vector<Placed>* placed) {
    int shift = font.EdgeSize();
    int penX = 0, penY = 0, widest = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t c = NextChar(utf8, pos);
        if (c == '\n') {
            widest = std::max(widest, penX);
            penX = 0;
            penY += font.Size();
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;
        const Glyph& g = font.GetGlyph(c);
        if (placed) placed->push_back({&g, penX + shift, penY + shift});
        penX += g.advance;
    }
    return std::max(widest, penX);
}

Raster Rasterize(Font& font, std::string_view utf8) {
    std::vector<Placed> placed;
    Layout(font, utf8, &placed);
    Raster r;
    bool edge = font.HasEdge();
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool any = false;
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        int gl = edge ? g.edgeLeft : g.left, gt = edge ? g.edgeTop : g.top;
        int gw = edge ? g.edgeWidth : g.width, gh = edge ? g.edgeHeight : g.height;
        if (gw <= 0 || gh <= 0) continue;
        if (!any) {
            x1 = p.x + gl, y1 = p.y + gt, x2 = x1 + gw, y2 = y1 + gh;
            any = true;
        } else {
            x1 = std::min(x1, p.x + gl), y1 = std::min(y1, p.y + gt);
            x2 = std::max(x2, p.x + gl + gw), y2 = std::max(y2, p.y + gt + gh);
        }
    }
    if (!any) return r;
    r.x0 = x1, r.y0 = y1, r.width = x2 - x1, r.height = y2 - y1;
    r.text.assign(static_cast<size_t>(r.width) * r.height, 0);
    if (edge) r.edge.assign(r.text.size(), 0);
    auto stamp = [&r](std::vector<uint8_t>& plane, const std::vector<uint8_t>& src, int x, int y, int w, int h) {
        for (int yy = 0; yy < h; ++yy) {
            uint8_t* dst = &plane[static_cast<size_t>(y - r.y0 + yy) * r.width + (x - r.x0)];
            const uint8_t* s = &src[static_cast<size_t>(yy) * w];
            for (int xx = 0; xx < w; ++xx) dst[xx] = std::max(dst[xx], s[xx]);
        }
    };
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        if (g.width > 0 && g.height > 0) stamp(r.text, g.coverage, p.x + g.left, p.y + g.top, g.width, g.height);
        if (edge && g.edgeWidth > 0 && g.edgeHeight > 0)
            stamp(r.edge, g.edge, p.x + g.edgeLeft, p.y + g.edgeTop, g.edgeWidth, g.edgeHeight);
    }
    return r;
}

// The raster as a premultiplied image: the text over its outline.
int MakeTextGraph(const Raster& r, KitColor color, KitColor edgeColor) {
    int graph = KitMakeGraph(r.width, r.height);
    if (graph <= 0) return -1;
    kitgfx::Surface s;
    if (!kitgfx::GetGraphSurface(graph, &s) || s.width < r.width || s.height < r.height) {
        KitDeleteHandle(graph);
        return -1;
    }
    auto channel = [](KitColor c, int shift) { return static_cast<uint32_t>((c >> shift) & 0xFF); };
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            size_t i = static_cast<size_t>(y) * r.width + x;
            uint32_t at = r.text[i], ae = r.edge.empty() ? 0 : r.edge[i];
            uint32_t under = ae * (255 - at) / 255;  // outline showing around the text
            uint32_t a = at + under;
            uint32_t out = a << 24;
            for (int sh : {16, 8, 0}) {
                uint32_t v = (channel(color, sh) * at + channel(edgeColor, sh) * under + 127) / 255;
                out |= std::min<uint32_t>(v, a) << sh;
            }
            s.pixels[static_cast<size_t>(y) * s.stride + x] = out;
        }
    kitgfx::TouchGraph(graph);
    return graph;
}

struct DefaultFont {
    std::string face;
    int size = 16;
    int thickness = 5;
    int type = KIT_FONTTYPE_ANTIALIASING;
    int handle = 0;
};

DefaultFont& Default() {
    static DefaultFont d;
    return d;
}

void DropDefaultFont() {
    DefaultFont& d = Default();
    if (d.handle > 0) kithandle::Release(d.handle, KitHandleKind::Font);
    d.handle = 0;
}

}  // namespace
}  // namespace kitfont

using kitfont::FindFont;

namespace {
// The kit's anti-aliased types come in several grades (2/3 plain, 18/19 4x4,
// 34/35 8x8); all draw as our one anti-aliased quality. Bit 0 asks for an
// outline. Anything else draws as the plain 1-bit type.
int NormaliseFontType(int type) {
    switch (type) {
        case 0: return KIT_FONTTYPE_NORMAL;
        case 1: return KIT_FONTTYPE_EDGE;
        case 2: case 18: case 34: return KIT_FONTTYPE_ANTIALIASING;
        case 3: case 19: case 35: return KIT_FONTTYPE_ANTIALIASING_EDGE;
        default: return KIT_FONTTYPE_NORMAL;
    }
}
}  // namespace

int KitCreateFontToHandle(std::string_view face, int size, int thickness, int type, int /*charSet*/, int edgeSize) {
    if (!KitIsInitialized()) return -1;
    size = std::clamp(size, 1, 512);
    if (thickness < 0) thickness = 5;
    thickness = std::clamp(thickness, 1, 10);
    if (type < 0) type = kitfont::Default().type;
    type = NormaliseFontType(type);
    edgeSize = std::clamp(edgeSize <= 0 ? 1 : edgeSize, 1, 9);
    kitfont::ChosenFace chosen = kitfont::ChooseFace(face, thickness >= 7);
    if (!chosen.face) return -1;
    return kithandle::Add(KitHandleKind::Font,
                          std::make_unique<kitfont::Font>(std::move(chosen), size, thickness, type, edgeSize));
}

int KitDeleteFontToHandle(int font) {
    if (font == kitfont::Default().handle) kitfont::Default().handle = 0;
    return kithandle::Release(font, KitHandleKind::Font) ? 0 : -1;
}

int KitDeleteAllFonts() {
    kitfont::Default().handle = 0;
    kithandle::ReleaseAll(KitHandleKind::Font);
    return 0;
}

bool KitIsFontHandleValid(int font) { return FindFont(font) != nullptr; }

int KitSetFontCacheChars(int /*count*/) { return 0; }

int KitGetFontSize(int font) {
    kitfont::Font* f = FindFont(font);
    return f ? f->Size() : -1;
}

int KitGetFontEdgeSize(int font) {
    kitfont::Font* f = FindFont(font);
    return f ? f->EdgeSize() : -1;
}

std::string KitGetFontFaceName(int font) {
    kitfont::Font* f = FindFont(font);
    return f ? f->FaceName() : std::string();
}

int KitGetStringWidthToHandle(std::string_view utf8, int font) {
    kitfont::Font* f = FindFont(font);
    if (!f) return -1;
    return kitfont::Layout(*f, utf8, nullptr);
}

int KitDrawStringToHandle(int x, int y, std::string_view utf8, KitColor color, int font, KitColor edgeColor) {
    kitfont::Font* f = FindFont(font);
    if (!f || !KitIsInitialized()) return -1;
    kitfont::Raster r = kitfont::Rasterize(*f, utf8);
    if (r.width <= 0 || r.height <= 0) return 0;
    if (!r.edge.empty())
        kitgfx::DrawCoverage(x + r.x0, y + r.y0, r.edge.data(), r.width, r.height, r.width, edgeColor);
    kitgfx::DrawCoverage(x + r.x0, y + r.y0, r.text.data(), r.width, r.height, r.width, color);
    return 0;
}

int KitDrawStringRotatedToHandle(float x, float y, double rateX, double rateY, double centerX, double centerY,
                                 double angle, std::string_view utf8, KitColor color, int font, KitColor edgeColor) {
    kitfont::Font* f = FindFont(font);
    if (!f || !KitIsInitialized()) return -1;
    kitfont::Raster r = kitfont::Rasterize(*f, utf8);
    if (r.width <= 0 || r.height <= 0) return 0;
    int graph = kitfont::MakeTextGraph(r, color, edgeColor);
    if (graph <= 0) return -1;
    // The cell point (centerX, centerY) is image point (centerX - x0, centerY - y0).
    int result = KitDrawGraphScaledRotated(x, y, centerX - r.x0, centerY - r.y0, rateX, rateY, angle, graph, 1);
    KitDeleteHandle(graph);
    return result < 0 ? -1 : 0;
}

int KitDrawStringScaledToHandle(float x, float y, double rateX, double rateY, std::string_view utf8, KitColor color,
                                int font, KitColor edgeColor) {
    return KitDrawStringRotatedToHandle(x, y, rateX, rateY, 0.0, 0.0, 0.0, utf8, color, font, edgeColor);
}

int KitSetDefaultFontFace(std::string_view face, int /*charSet*/) {
    kitfont::DefaultFont& d = kitfont::Default();
    if (d.face != face) kitfont::DropDefaultFont();
    d.face = std::string(face);
    return 0;
}

int KitSetDefaultFontSize(int size) {
    kitfont::DefaultFont& d = kitfont::Default();
    if (d.size != size) kitfont::DropDefaultFont();
    d.size = size;
    return 0;
}

int KitGetDefaultFontSize() { return kitfont::Default().size; }

int KitSetDefaultFontThickness(int thickness) {
    kitfont::DefaultFont& d = kitfont::Default();
    if (d.thickness != thickness) kitfont::DropDefaultFont();
    d.thickness = thickness;
    return 0;
}

int KitSetDefaultFontType(int type) {
    kitfont::DefaultFont& d = kitfont::Default();
    if (type >= 0) type = NormaliseFontType(type);
    if (d.type != type) kitfont::DropDefaultFont();
    d.type = type;
    return 0;
}

int KitGetDefaultFontHandle() {
    kitfont::DefaultFont& d = kitfont::Default();
    if (d.handle > 0 && FindFont(d.handle)) return d.handle;
    d.handle = KitCreateFontToHandle(d.face, d.size, d.thickness, d.type);
    if (d.handle <= 0) d.handle = 0;
    return d.handle > 0 ? d.handle : -1;
}

int KitDrawString(int x, int y, std::string_view utf8, KitColor color, KitColor edgeColor) {
    int font = KitGetDefaultFontHandle();
    return font > 0 ? KitDrawStringToHandle(x, y, utf8, color, font, edgeColor) : -1;
}

int KitGetStringWidth(std::string_view utf8) {
    int font = KitGetDefaultFontHandle();
    return font > 0 ? KitGetStringWidthToHandle(utf8, font) : -1;
}

int KitDrawFormatString(int x, int y, KitColor color, std::string_view preformattedUtf8) {
    return KitDrawString(x, y, preformattedUtf8, color);
}

int KitGetCharBytes(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    unsigned char b = static_cast<unsigned char>(text[pos]);
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (pos + static_cast<size_t>(n) > text.size()) return 1;
    for (int k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 1;
    return n;
}
