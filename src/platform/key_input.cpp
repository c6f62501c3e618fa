// The kit's text entries: a one-line UTF-8 editor per handle, fed by the
// backend's typed text while it is the active one, and drawn with the default
// font.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/handle_table.h"
#include "platform/kit_font.h"
#include "platform/kit_graph.h"
#include "platform/kit_keyinput.h"

namespace {

// Keeps one-line UTF-8 text buffers behind handles and edits them from the backend's queue of
// typed text and keys. One entry at a time is active through gActive. Its queued events are
// applied only when it is checked or drawn, so a caller has to do one of these regularly for
// typing to take effect. Cursor and length limits are counted in bytes, and the helpers keep both
// off the middle of a character. Once an entry is confirmed or cancelled it ignores further
// typing, though its text can still be read, set and drawn.
struct KeyInput final : kithandle::Object {
    size_t maxBytes = 4;
    bool digitsOnly = false;
    std::string text;
    size_t cursor = 0;  // bytes, on a character boundary
    int state = 0;      // 0 editing, 1 confirmed, 2 cancelled
    void OnRelease(int handle) override;
};

int gActive = 0;  // handle of the active entry
KitColor gColors[12] = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
};
// Tells a colour that was set from one still at its default; drawing reads a gColors slot only
// when its flag here is true.
bool gColorsSet[12] = {};

void KeyInput::OnRelease(int handle) {
    if (handle == gActive) {
        gActive = 0;
        kitsys::SetTextInput(false);
    }
}

KeyInput* Find(int handle) { return kithandle::FindAs<KeyInput>(handle, KitHandleKind::KeyInput); }

// UTF-8 continuation bytes have the top bits 10: 0xA9 & 0xC0 gives 0x80, while a lead byte such as
// 0xC3 gives 0xC0.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CharLength(const std::string& s, size_t at) {
    size_t n = 1;
    while (at + n < s.size() && IsContinuation(s[at + n])) ++n;
    return n;
}

size_t PrevBoundary(const std::string& s, size_t at) {
    if (at == 0) return 0;
    size_t p = at - 1;
    while (p > 0 && IsContinuation(s[p])) --p;
    return p;
}

// The longest leading part of text of at most room bytes, on a character boundary.
size_t FitLength(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    // text[n] is the first byte left out; while it is a continuation byte the cut would split a
    // character. For "aé" (61 C3 A9) and room 2, text[2] is A9, so n drops to 1 and only "a" fits.
    size_t n = room;
    while (n > 0 && IsContinuation(text[n])) --n;
    return n;
}

void Insert(KeyInput& k, std::string_view typed) {
    std::string keep;
    keep.reserve(typed.size());
    for (size_t i = 0; i < typed.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(typed[i]);
        if (c < 0x20 || c == 0x7F) continue;  // control characters are not typed text
        if (k.digitsOnly && (c < '0' || c > '9')) continue;
        keep.push_back(typed[i]);
    }
    // The comparison keeps the unsigned subtraction from wrapping; a full entry gets room 0 and
    // the typing is dropped.
    const size_t room = k.maxBytes > k.text.size() ? k.maxBytes - k.text.size() : 0;
    const size_t n = FitLength(keep, room);
    k.text.insert(k.cursor, keep, 0, n);
    k.cursor += n;
}

// Applies one key code; unknown codes change nothing. Erasing and moving go by whole characters,
// so the cursor stays on a boundary.
void Edit(KeyInput& k, int key) {
    switch (key) {
    case 14:  // Backspace
        if (k.cursor > 0) {
            const size_t p = PrevBoundary(k.text, k.cursor);
            k.text.erase(p, k.cursor - p);
            k.cursor = p;
        }
        break;
    case 211:  // Delete
        if (k.cursor < k.text.size()) k.text.erase(k.cursor, CharLength(k.text, k.cursor));
        break;
    case 203: k.cursor = PrevBoundary(k.text, k.cursor); break;
    case 205:
        if (k.cursor < k.text.size()) k.cursor += CharLength(k.text, k.cursor);
        break;
    case 199: k.cursor = 0; break;
    case 207: k.cursor = k.text.size(); break;
    case 28:
    case 156: k.state = 1; break;
    case 1: k.state = 2; break;
    default: break;
    }
}

// Hands the typed text since the last call to the active entry.
void Drain() {
    std::vector<kitsys::TextEvent> events;
    // The queue is taken before the lookup, so events that arrive while no entry is active are
    // discarded rather than saved for the next one.
    kitsys::TakeTextEvents(&events);
    KeyInput* k = Find(gActive);
    if (!k) return;
    for (const kitsys::TextEvent& e : events) {
        // Events queued behind the confirming or cancelling key are dropped.
        if (k->state != 0) break;
        if (!e.text.empty()) Insert(*k, e.text);
        else Edit(*k, e.key);
    }
}

}  // namespace

namespace kitsys {
void ReleaseKeyInputs() {
    kithandle::ReleaseAll(KitHandleKind::KeyInput);
    gActive = 0;
}
}  // namespace kitsys

int KitMakeKeyInput(int maxBytes, bool digitsOnly) {
    auto k = std::make_unique<KeyInput>();
    // Clamped before the cast, since a negative int would become a huge size_t.
    k->maxBytes = static_cast<size_t>(std::clamp(maxBytes, 1, 1 << 20));
    k->digitsOnly = digitsOnly;
    return kithandle::Add(KitHandleKind::KeyInput, std::move(k));
}

int KitActivateKeyInput(int handle) {
    if (!Find(handle)) return -1;
    // Activating the entry that is already active keeps its pending typing; only a switch empties
    // the queue.
    if (gActive != handle) {
        std::vector<kitsys::TextEvent> stale;
        kitsys::TakeTextEvents(&stale);  // typing meant for nobody
    }
    gActive = handle;
    kitsys::SetTextInput(true);
    return 0;
}

void KitDropTypedText() {
    std::vector<kitsys::TextEvent> dropped;
    kitsys::TakeTextEvents(&dropped);
}

int KitSetKeyInputString(std::string_view utf8, int handle) {
    KeyInput* k = Find(handle);
    if (!k) return -1;
    // Taken before the text changes: a cursor at the end follows the new end, one further in keeps
    // its byte offset. With "abc" replaced by "hello", cursor 3 becomes 5 and cursor 1 stays 1.
    const bool atEnd = k->cursor >= k->text.size();
    k->text.assign(utf8.substr(0, FitLength(utf8, k->maxBytes)));
    if (atEnd || k->cursor > k->text.size()) k->cursor = k->text.size();
    while (k->cursor > 0 && k->cursor < k->text.size() && IsContinuation(k->text[k->cursor])) --k->cursor;
    return 0;
}

std::string KitGetKeyInputString(int handle) {
    KeyInput* k = Find(handle);
    return k ? k->text : std::string();
}

int KitCheckKeyInput(int handle) {
    if (!Find(handle)) return -1;
    if (handle == gActive) Drain();
    // Looked up again after Drain instead of reusing an earlier pointer.
    KeyInput* k = Find(handle);
    return k ? k->state : -1;
}

int KitGetKeyInputCursorPosition(int handle) {
    KeyInput* k = Find(handle);
    return k ? static_cast<int>(k->cursor) : -1;
}

int KitSetKeyInputCursorPosition(int position, int handle) {
    KeyInput* k = Find(handle);
    if (!k) return -1;
    // A position inside a character then moves back to its start: in "é" (2 bytes) position 1
    // becomes 0.
    size_t p = static_cast<size_t>(std::clamp<int64_t>(position, 0, static_cast<int64_t>(k->text.size())));
    while (p > 0 && p < k->text.size() && IsContinuation(k->text[p])) --p;
    k->cursor = p;
    return 0;
}

int KitSetKeyInputColors(const KitColor colors[12]) {
    for (int i = 0; i < 12; ++i) {
        // This value means "leave the slot as it is", so it cannot be set as a colour.
        if (colors[i] == 0xFFFFFFFFu) continue;
        gColors[i] = colors[i];
        gColorsSet[i] = true;
    }
    return 0;
}

int KitDrawKeyInputString(int x, int y, int handle) {
    KeyInput* k = Find(handle);
    if (!k) return -1;
    if (handle == gActive) Drain();
    k = Find(handle);
    if (!k) return -1;
    // Slots are numbered from 1 here, the arrays from 0.
    auto color = [](int slot, KitColor fallback) { return gColorsSet[slot - 1] ? gColors[slot - 1] : fallback; };
    const KitColor white = KitMakeColor(255, 255, 255);
    const int font = KitGetDefaultFontHandle();
    const int height = font > 0 ? std::max(1, KitGetFontSize(font)) : 16;
    const std::string before = k->text.substr(0, k->cursor);
    const std::string after = k->text.substr(k->cursor);
    // Unfinished input method text is shown at the cursor but is not part of k->text.
    const std::string composition = handle == gActive ? kitsys::TextComposition() : std::string();
    int cx = x;
    KitDrawString(cx, y, before, color(1, white));
    cx += KitGetStringWidth(before);
    if (!composition.empty()) {
        const int w = KitGetStringWidth(composition);
        KitDrawString(cx, y, composition, color(3, white));
        KitDrawLine(cx, y + height, cx + w, y + height, color(5, white));
        cx += w;
    }
    KitDrawString(cx, y, after, color(1, white));
    // cx has passed the composition by now, so the caret stands after it: x 10, 32 pixels before
    // the cursor and 20 of composition put it at 62.
    if (k->state == 0) KitDrawBox(cx, y, cx + 2, y + height, color(2, white), 1);
    return 0;
}

int KitGetActiveKeyInput() { return Find(gActive) ? gActive : 0; }

// Edits the active entry directly, ahead of events still queued. The key counts only when utf8 is
// empty, and a finished entry returns 0 unchanged.
int KitInjectKeyInputTyping(std::string_view utf8, int key) {
    KeyInput* k = Find(gActive);
    if (!k) return -1;
    if (k->state != 0) return 0;
    if (!utf8.empty()) Insert(*k, utf8);
    else Edit(*k, key);
    return 0;
}
