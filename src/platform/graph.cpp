// Graph handles, screens, the global draw state, loading and saving.
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/graph_internal.h"
#include "platform/image_codec.h"
#include "platform/kit_file.h"
#include "platform/kit_graph.h"

namespace kitgfx {
namespace {

// Holds the module's one DrawState: screens, draw target, draw area, blend settings and mask. The
// pointer is null before InitGraphics succeeds and after ShutdownGraphics, and the handle
// functions below test it through State() and fail with -1 or nullptr while it is null.
std::unique_ptr<DrawState>& StatePtr() {
    static std::unique_ptr<DrawState> state;
    return state;
}

bool g_loadPremultiplied = false;  // accepted and ignored: graphs are always premultiplied

// Sets an area larger than any buffer instead of the target's real size. CurrentTarget cuts it
// down at each draw, so on a 640x480 target the clip becomes (0, 0)-(640, 480), and it still fits
// after a resize.
void ResetArea(DrawState* s) { s->area = Rect{0, 0, 0x3FFFFFFF, 0x3FFFFFFF}; }

// Sizes are checked before the buffer is touched, so a refused size leaves it as it was. Old
// contents are not kept: every pixel becomes opaque black.
bool ResizeBuffer(PixelBuffer* b, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxGraphSide || height > kMaxGraphSide) return false;
    b->width = width;
    b->height = height;
    b->pixels.assign(static_cast<size_t>(width) * height, 0xFF000000u);
    return true;
}

// The straight-alpha copy of a rectangle of a surface (stride = width).
std::vector<uint32_t> StraightCopy(const Surface& s, int x1, int y1, int w, int h, bool opaque) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        // x1, y1, w and h must already lie inside the surface; nothing is clipped here.
        const uint32_t* row = s.pixels + static_cast<size_t>(y1 + y) * s.stride + x1;
        for (int x = 0; x < w; ++x)
            out[static_cast<size_t>(y) * w + x] = opaque ? (row[x] | 0xFF000000u) : Unpremultiply(row[x]);
    }
    return out;
}

// The rectangle (x1, y1)-(x2, y2) of the current target clipped to its bounds.
bool TargetRegion(int x1, int y1, int x2, int y2, Target* t, Rect* r) {
    // Corners may come in either order. On a 640x480 target, (700, 500)-(600, 400) becomes (600,
    // 400)-(640, 480). The limit is the whole surface and not the draw area, and a region wholly
    // outside gives false, which callers report as -1.
    if (!CurrentTarget(t)) return false;
    r->x1 = std::max(0, std::min(x1, x2));
    r->y1 = std::max(0, std::min(y1, y2));
    r->x2 = std::min(t->surface.width, std::max(x1, x2));
    r->y2 = std::min(t->surface.height, std::max(y1, y2));
    return !r->Empty();
}

// Game files go through the path guard; a file named on the command line
// (hostPath) is written where it says.
bool WriteImageFile(std::string_view path, const std::vector<uint8_t>& bytes, bool hostPath) {
    if (hostPath) return WriteFileAtomically(path, bytes);
    return KitWriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The image is encoded completely in memory first, so a failed encode returns before any file is
// written. Without alpha the pixels are saved as they look over black: premultiplied 0x80400000
// becomes 0xFF400000, because its colour channels are already scaled by the alpha.
int SaveRegionPng(const Surface& s, int x1, int y1, int w, int h, bool withAlpha, std::string_view path,
                  bool hostPath = false) {
    std::vector<uint32_t> px = StraightCopy(s, x1, y1, w, h, !withAlpha);
    std::vector<uint8_t> bytes;
    if (!EncodePng(px.data(), w, h, w, withAlpha, &bytes)) return -1;
    return WriteImageFile(path, bytes, hostPath) ? 0 : -1;
}

}  // namespace

DrawState* State() { return StatePtr().get(); }

// Returns nullptr for a side that is zero, negative or above kMaxGraphSide. AddRootGraph turns
// that into -1, so its callers can pass the result straight on.
std::shared_ptr<PixelBuffer> NewBuffer(int width, int height, uint32_t fill) {
    if (width <= 0 || height <= 0 || width > kMaxGraphSide || height > kMaxGraphSide) return nullptr;
    auto b = std::make_shared<PixelBuffer>();
    b->width = width;
    b->height = height;
    b->pixels.assign(static_cast<size_t>(width) * height, fill);
    return b;
}

void GraphObject::OnRelease(int handle) {
    std::vector<int> kids;
    // The list is emptied before the loop because each child's own OnRelease erases its handle
    // from its parent's children. Looping over the live vector would change it during the
    // iteration.
    kids.swap(children);
    for (int k : kids) kithandle::Release(k, KitHandleKind::Graph);
    if (GraphObject* p = FindGraph(parent)) {
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), handle), v.end());
    }
    // A released graph must not stay the draw target, or later draws would look up a dead handle.
    // Drawing goes back to the back buffer, with the full area because the old one belonged to the
    // other target.
    if (DrawState* s = State(); s && s->target == handle) {
        s->target = kKitBackBuffer;
        ResetArea(s);
    }
}

GraphObject* FindGraph(int handle) {
    return kithandle::FindAs<GraphObject>(handle, KitHandleKind::Graph);
}

// A root graph covers its whole buffer and has no parent, so it is not released along with another
// graph. A null buffer gives -1.
int AddRootGraph(std::shared_ptr<PixelBuffer> buffer, bool hasAlpha) {
    if (!State() || !buffer) return -1;
    auto g = std::make_unique<GraphObject>();
    g->width = buffer->width;
    g->height = buffer->height;
    g->buffer = std::move(buffer);
    g->hasAlpha = hasAlpha;
    return kithandle::Add(KitHandleKind::Graph, std::move(g));
}

// Works out afresh where drawing goes, so a resized screen or changed area takes effect at the
// next call. The two screens count as having no alpha; a graph brings its own flag. True does not
// mean there is something to draw on: the clip can be empty when the area lies outside the
// surface.
bool CurrentTarget(Target* out) {
    DrawState* s = State();
    if (!s) return false;
    Surface surf;
    bool alpha = false;
    if (s->target == kKitBackBuffer || s->target == kKitFrontBuffer) {
        PixelBuffer& b = s->target == kKitBackBuffer ? s->back : s->front;
        surf.pixels = b.pixels.data();
        surf.width = b.width;
        surf.height = b.height;
        surf.stride = b.width;
    } else {
        GraphObject* g = FindGraph(s->target);
        if (!g) return false;
        surf = g->View();
        alpha = g->hasAlpha;
    }
    if (!surf.pixels) return false;
    out->surface = surf;
    out->hasAlpha = alpha;
    // With an area of (-20, 10)-(700, 100) on a 640x480 surface, the clip is (0, 10)-(640, 100).
    out->clip.x1 = std::max(0, s->area.x1);
    out->clip.y1 = std::max(0, s->area.y1);
    out->clip.x2 = std::min(surf.width, s->area.x2);
    out->clip.y2 = std::min(surf.height, s->area.y2);
    return true;
}

CombineSetup CurrentSetup(bool trans) {
    DrawState* s = State();
    if (!s) return CombineSetup{};
    return SetupForBlend(s->blendMode, s->blendParam, s->brightR, s->brightG, s->brightB, trans);
}

// One row buffer shared by all callers; it grows and never shrinks. A later call may move it or
// overwrite its contents, so a pointer from here must not be kept across another call. The state
// must exist.
uint32_t* ScratchRow(int n) {
    DrawState* s = State();
    if (s->scratch.size() < static_cast<size_t>(n)) s->scratch.resize(static_cast<size_t>(n));
    return s->scratch.data();
}

namespace {
// Splits a span at the mask screen's right edge: pixels beyond the mask pass.
template <class Fn>
void WithGate(const Target& t, int x, int y, int n, Fn&& fn) {
    (void)t;
    DrawState* s = State();
    // A null gate tells the combine step that no mask applies. Rows below the mask and spans
    // starting to its right take this path too.
    if (!s->useMask || !s->maskExists || y >= s->maskHeight || x >= s->maskWidth) {
        fn(0, n, static_cast<const uint8_t*>(nullptr));
        return;
    }
    const uint8_t* row = s->mask.data() + static_cast<size_t>(y) * s->maskWidth;
    // With a 640-pixel mask, a span at x = 600 with n = 100 is split into 40 gated pixels and 60
    // ungated ones. fn gets the offset into the span, so source and destination advance together.
    int inside = std::min(n, s->maskWidth - x);
    fn(0, inside, row + x);
    if (inside < n) fn(inside, n - inside, static_cast<const uint8_t*>(nullptr));
}
}  // namespace

// x, y and n must already be clipped to the target, as the row pointer is computed without a
// bounds check. src is indexed from the start of the span, not from the target's left edge.
void EmitSpan(const Target& t, int x, int y, int n, const uint32_t* src, const CombineSetup& c) {
    if (n <= 0) return;
    uint32_t* dst = t.surface.pixels + static_cast<size_t>(y) * t.surface.stride + x;
    WithGate(t, x, y, n, [&](int off, int len, const uint8_t* gate) {
        CombineRow(dst + off, src + off, len, gate, c);
    });
}

void EmitSolidSpan(const Target& t, int x, int y, int n, uint32_t color, const CombineSetup& c) {
    if (n <= 0) return;
    uint32_t* dst = t.surface.pixels + static_cast<size_t>(y) * t.surface.stride + x;
    WithGate(t, x, y, n, [&](int off, int len, const uint8_t* gate) {
        CombineSolid(dst + off, color, len, gate, c);
    });
}

// ---- lifecycle (called by the backends) --------------------------------------------

bool InitGraphics(int backWidth, int backHeight) {
    // A second start drops the old state first, so all graph handles from before become invalid,
    // even if the new size is then refused. The new state is installed only once both buffers
    // exist.
    if (State()) ShutdownGraphics();
    auto s = std::make_unique<DrawState>();
    if (!ResizeBuffer(&s->back, backWidth, backHeight) || !ResizeBuffer(&s->front, backWidth, backHeight))
        return false;
    StatePtr() = std::move(s);
    return true;
}

void ShutdownGraphics() {
    if (!State()) return;
    // Graphs go while the state still exists, because OnRelease reaches it through State() to
    // reset the draw target.
    kithandle::ReleaseAll(KitHandleKind::Graph);
    ReleaseSoftImages();
    ReleaseMasks();
    StatePtr().reset();
}

bool ResizeBackBuffer(int width, int height) {
    DrawState* s = State();
    if (!s) return false;
    // Both buffers are built aside and moved in together. If either size is refused, the screens
    // keep their old size and contents, and the two never differ in size.
    PixelBuffer back, front;
    if (!ResizeBuffer(&back, width, height) || !ResizeBuffer(&front, width, height)) return false;
    s->back = std::move(back);
    s->front = std::move(front);
    // A graph used as target keeps its own draw area, since its size has not changed.
    if (s->target == kKitBackBuffer || s->target == kKitFrontBuffer) ResetArea(s);
    ResizeMask(width, height);
    return true;
}

Surface BackBuffer() {
    Surface out;
    if (DrawState* s = State()) {
        out.pixels = s->back.pixels.data();
        out.width = s->back.width;
        out.height = s->back.height;
        out.stride = s->back.width;
    }
    return out;
}

void CopyBackToFront() {
    // Only the pixels are copied. The sizes already match because both screens are always created
    // and resized as a pair.
    if (DrawState* s = State()) s->front.pixels = s->back.pixels;
}

bool GetGraphSurface(int graph, Surface* out) {
    if (!State()) return false;
    GraphObject* g = FindGraph(graph);
    if (!g) return false;
    *out = g->View();
    return true;
}

void TouchGraph(int) {}

}  // namespace kitgfx

// Returns a pointer straight into the graph's buffer, not a copy, so writes show at once, also in
// graphs sharing that buffer. Pixels are premultiplied. For a derived view the stride is the full
// buffer's, so rows must be stepped by stride and not by width. The size pointers may be null.
uint32_t* KitLockGraphPixels(int graph, int* width, int* height, int* stride) {
    kitgfx::Surface s;
    if (!kitgfx::GetGraphSurface(graph, &s)) return nullptr;
    if (width) *width = s.width;
    if (height) *height = s.height;
    if (stride) *stride = s.stride;
    return s.pixels;
}

int KitUnlockGraphPixels(int graph) {
    kitgfx::TouchGraph(graph);
    return 0;
}

using namespace kitgfx;

KitColor KitMakeColor(int r, int g, int b) {
    // Each channel is clamped, not wrapped: (300, -5, 16) gives 0xFF0010. The top byte stays zero.
    auto c = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
}

void KitSplitColor(KitColor color, int* r, int* g, int* b) {
    if (r) *r = static_cast<int>((color >> 16) & 255);
    if (g) *g = static_cast<int>((color >> 8) & 255);
    if (b) *b = static_cast<int>(color & 255);
}

// ---- draw state -------------------------------------------------------------------

int KitSetDrawTarget(int target) {
    DrawState* s = State();
    if (!s) return -1;
    if (target != kKitBackBuffer && target != kKitFrontBuffer && !FindGraph(target)) return -1;
    s->target = target;
    ResetArea(s);
    return 0;
}

int KitGetDrawTarget() {
    DrawState* s = State();
    return s ? s->target : -1;
}

int KitSetDrawArea(int x1, int y1, int x2, int y2) {
    DrawState* s = State();
    if (!s) return -1;
    // Stored as given, with no clamping or sorting. CurrentTarget limits it to the surface, and
    // corners in reverse order produce an empty clip, so nothing is drawn.
    s->area = Rect{x1, y1, x2, y2};
    return 0;
}

int KitClearDrawScreen() {
    Target t;
    if (!CurrentTarget(&t)) return -1;
    // A target with alpha is cleared to fully transparent, any other to opaque black. Only the
    // draw area is cleared, not the whole target.
    uint32_t fill = t.hasAlpha ? 0u : 0xFF000000u;
    if (t.clip.Empty()) return 0;
    // pixman_fill returns false when it has no fast path for the fill; the loop below then does
    // the same work.
    if (pixman_fill(t.surface.pixels, t.surface.stride, 32, t.clip.x1, t.clip.y1, t.clip.x2 - t.clip.x1,
                    t.clip.y2 - t.clip.y1, fill))
        return 0;
    for (int y = t.clip.y1; y < t.clip.y2; ++y) {
        uint32_t* row = t.surface.pixels + static_cast<size_t>(y) * t.surface.stride;
        std::fill(row + t.clip.x1, row + t.clip.x2, fill);
    }
    return 0;
}

int KitSetDrawBlendMode(int mode, int param) {
    DrawState* s = State();
    if (!s) return -1;
    s->blendMode = mode;
    // Only the parameter is clamped here. The mode is kept as given and is interpreted by
    // SetupForBlend at draw time.
    s->blendParam = std::clamp(param, 0, 255);
    return 0;
}

int KitGetDrawBlendMode(int* mode, int* param) {
    DrawState* s = State();
    if (!s) return -1;
    if (mode) *mode = s->blendMode;
    if (param) *param = s->blendParam;
    return 0;
}

int KitSetDrawBrightness(int r, int g, int b) {
    DrawState* s = State();
    if (!s) return -1;
    s->brightR = std::clamp(r, 0, 255);
    s->brightG = std::clamp(g, 0, 255);
    s->brightB = std::clamp(b, 0, 255);
    return 0;
}

int KitGetDrawBrightness(int* r, int* g, int* b) {
    DrawState* s = State();
    if (!s) return -1;
    *r = s->brightR;
    *g = s->brightG;
    *b = s->brightB;
    return 0;
}

int KitSetDrawFilterMode(int mode) {
    DrawState* s = State();
    if (!s || mode < KIT_FILTER_NEAREST || mode > KIT_FILTER_ANISOTROPIC) return -1;
    s->filter = mode;
    return 0;
}

int KitSetLoadPremultipliedAlpha(int flag) {
    if (!State()) return -1;
    g_loadPremultiplied = flag != 0;
    return 0;
}

// ---- graphs -----------------------------------------------------------------------

int KitCreateGraphFromMemory(const void* data, size_t size) {
    if (!State() || !data) return -1;
    DecodedImage img;
    if (!DecodeImage(static_cast<const uint8_t*>(data), size, &img)) return -1;
    if (img.width > kMaxGraphSide || img.height > kMaxGraphSide) return -1;
    auto b = std::make_shared<PixelBuffer>();
    b->width = img.width;
    b->height = img.height;
    b->pixels = std::move(img.pixels);
    if (!img.premultiplied)
        for (uint32_t& p : b->pixels) p = Premultiply(p);
    return AddRootGraph(std::move(b), true);
}

int KitLoadGraph(std::string_view utf8Path) {
    if (!State()) return -1;
    // Through the path guard: resolved, links checked, regular files only.
    std::vector<uint8_t> bytes;
    if (!KitReadWholeFile(utf8Path, &bytes, kKitMaxImageFileBytes)) return -1;
    return KitCreateGraphFromMemory(bytes.data(), bytes.size());
}

int64_t KitImageFileDecodedBytes(int fileHandle) {
    const int64_t size = KitGetFileSize(fileHandle);
    if (size <= 0 || static_cast<uint64_t>(size) > kKitMaxImageFileBytes) return 0;
    int64_t w = 0, h = 0;
    // Reads through a callback at given offsets, so the size is found without loading or decoding
    // the whole file.
    const ImageHeader header = ReadImageHeader(
        [&](uint64_t offset, void* buffer, size_t n) { return KitReadFileAt(fileHandle, offset, buffer, n); },
        static_cast<uint64_t>(size), &w, &h);
    // When the header yields no dimensions, the file's own size stands in as the estimate. An
    // empty, unreadable or too large file has already returned 0.
    return header == ImageHeader::Size ? DecodedImageBytes(w, h) : size;
}

int KitMakeGraph(int width, int height) {
    if (!State()) return -1;
    return AddRootGraph(NewBuffer(width, height, 0u), true);
}

int KitMakeScreenGraph(int width, int height, int withAlpha) {
    if (!State()) return -1;
    return AddRootGraph(NewBuffer(width, height, withAlpha ? 0u : 0xFF000000u), withAlpha != 0);
}

int KitDeriveGraph(int x, int y, int width, int height, int source) {
    if (!State()) return -1;
    GraphObject* src = FindGraph(source);
    if (!src) return -1;
    // The rectangle is clipped to the source, in 64 bits so that x + width cannot overflow. With x
    // = -10 and width = 50 on a source 100 wide, the view covers 0 to 40 and is 40 wide, not 50.
    // Nothing left gives -1.
    int64_t x1 = std::max<int64_t>(0, x), y1 = std::max<int64_t>(0, y);
    int64_t x2 = std::min<int64_t>(src->width, int64_t{x} + width);
    int64_t y2 = std::min<int64_t>(src->height, int64_t{y} + height);
    if (x2 <= x1 || y2 <= y1) return -1;
    auto g = std::make_unique<GraphObject>();
    g->buffer = src->buffer;
    // Offsets are relative to the buffer, not to the source. A view at x = 5 of a view at x = 20
    // gets 25, so reaching the pixels never means walking up the parents.
    g->x = src->x + static_cast<int>(x1);
    g->y = src->y + static_cast<int>(y1);
    g->width = static_cast<int>(x2 - x1);
    g->height = static_cast<int>(y2 - y1);
    g->hasAlpha = src->hasAlpha;
    g->parent = source;
    int h = kithandle::Add(KitHandleKind::Graph, std::move(g));
    if (h == -1) return -1;
    // The table may not move objects, but look the source up again all the same.
    if (GraphObject* s = FindGraph(source)) s->children.push_back(h);
    return h;
}

int KitShareGraph(int source) {
    if (!State()) return -1;
    GraphObject* src = FindGraph(source);
    if (!src || !src->buffer) return -1;
    // Only a graph covering its entire buffer can be shared, because AddRootGraph takes the size
    // from the buffer. The new handle shows the same pixels, yet has no parent, so it survives the
    // release of the source.
    if (src->x != 0 || src->y != 0 || src->width != src->buffer->width || src->height != src->buffer->height)
        return -1;
    return AddRootGraph(src->buffer, src->hasAlpha);
}

const void* KitGetGraphPixelStore(int graph, size_t* bytes) {
    GraphObject* g = State() ? FindGraph(graph) : nullptr;
    if (!g || !g->buffer) return nullptr;
    if (bytes) *bytes = g->buffer->pixels.size() * sizeof(uint32_t);
    // The address serves as the identity of the storage: views and shared graphs return the same
    // one. The byte count is for the whole buffer, even when the graph is a small view.
    return g->buffer.get();
}

int64_t KitGraphPixelBytesOnce(int graph, std::unordered_set<const void*>* seen) {
    size_t bytes = 0;
    const void* store = KitGetGraphPixelStore(graph, &bytes);
    // Adds up memory without counting shared storage twice. For a 100x100 graph and a view of it,
    // the first call gives 40000 and the second 0, provided both use the same set.
    return store && seen->insert(store).second ? static_cast<int64_t>(bytes) : 0;
}

int KitGetGraphSize(int graph, int* width, int* height) {
    if (!State()) return -1;
    GraphObject* g = FindGraph(graph);
    if (!g) return -1;
    if (width) *width = g->width;
    if (height) *height = g->height;
    return 0;
}

int KitDeleteAllGraphs() {
    if (!State()) return -1;
    // The screens are not handles, so they survive. If a graph was the draw target, its OnRelease
    // moves drawing back to the back buffer.
    kithandle::ReleaseAll(KitHandleKind::Graph);
    return 0;
}

int KitDeleteSharingGraphs(int graph) {
    if (!State()) return -1;
    // Releases this handle and, through OnRelease, the views derived from it. Graphs made by
    // KitShareGraph hold their own reference to the buffer and stay valid.
    return kithandle::Release(graph, KitHandleKind::Graph) ? 0 : -1;
}

int KitCopyScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    Target t;
    Rect r;
    GraphObject* g = State() ? FindGraph(graph) : nullptr;
    if (!g || !TargetRegion(x1, y1, x2, y2, &t, &r)) return -1;
    Surface d = g->View();
    // The region is clipped first and then placed at the graph's top left, so one starting at x =
    // -10 has its column 0 copied to column 0, not to column 10. A smaller graph receives only
    // what fits; pixels outside the copied part stay unchanged.
    int w = std::min(r.x2 - r.x1, d.width), h = std::min(r.y2 - r.y1, d.height);
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = t.surface.pixels + static_cast<size_t>(r.y1 + y) * t.surface.stride + r.x1;
        uint32_t* dst = d.pixels + static_cast<size_t>(y) * d.stride;
        std::memmove(dst, src, static_cast<size_t>(w) * 4);
        // A graph without alpha must keep every pixel opaque, whatever the target held.
        if (!g->hasAlpha)
            for (int x = 0; x < w; ++x) dst[x] |= 0xFF000000u;
    }
    return 0;
}

KitColor KitGetScreenPixel(int x, int y) {
    Target t;
    // The draw area does not limit reading. Valid colours have a zero top byte, so the all-ones
    // failure value cannot be mistaken for one.
    if (!CurrentTarget(&t) || x < 0 || y < 0 || x >= t.surface.width || y >= t.surface.height)
        return static_cast<KitColor>(-1);
    uint32_t p = t.surface.pixels[static_cast<size_t>(y) * t.surface.stride + x];
    return Unpremultiply(p) & 0x00FFFFFFu;
}

int KitSaveGraphPng(int graph, std::string_view utf8Path) {
    if (!State()) return -1;
    GraphObject* g = FindGraph(graph);
    if (!g) return -1;
    return SaveRegionPng(g->View(), 0, 0, g->width, g->height, g->hasAlpha, utf8Path);
}

int KitSaveScreenPng(int x1, int y1, int x2, int y2, std::string_view utf8Path) {
    Target t;
    Rect r;
    if (!TargetRegion(x1, y1, x2, y2, &t, &r)) return -1;
    return SaveRegionPng(t.surface, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, t.hasAlpha, utf8Path);
}

int KitSaveScreenPngToHostFile(int x1, int y1, int x2, int y2, std::string_view hostPath) {
    Target t;
    Rect r;
    if (!TargetRegion(x1, y1, x2, y2, &t, &r)) return -1;
    return SaveRegionPng(t.surface, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, t.hasAlpha, hostPath, true);
}

int KitSaveScreenJpeg(int x1, int y1, int x2, int y2, std::string_view utf8Path, int quality) {
    Target t;
    Rect r;
    if (!TargetRegion(x1, y1, x2, y2, &t, &r)) return -1;
    int w = r.x2 - r.x1, h = r.y2 - r.y1;
    // JPEG has no alpha: the region is written as it looks over black.
    std::vector<uint32_t> px = StraightCopy(t.surface, r.x1, r.y1, w, h, true);
    std::vector<uint8_t> bytes;
    if (!EncodeJpeg(px.data(), w, h, w, quality, &bytes)) return -1;
    return WriteImageFile(utf8Path, bytes, false) ? 0 : -1;
}

namespace {
// Kept outside DrawState, so the count carries on across ShutdownGraphics and InitGraphics.
uint64_t gFiltersApplied = 0;
}

int KitApplyGraphFilter(int graph, int filterType, int p1, int p2, int p3, int p4, int p5) {
    if (!State()) return -1;
    GraphObject* g = FindGraph(graph);
    if (!g) return -1;
    ++gFiltersApplied;
    return ApplyFilter(g, filterType, p1, p2, p3, p4, p5);
}

uint64_t KitGraphFiltersApplied() { return gFiltersApplied; }
