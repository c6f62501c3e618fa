// The mask screen: a screen-sized stencil that limits where pictures,
// characters and tile layers draw when their mask setting asks for it. Scripts
// fill it and stamp mask image files into it; the operations since the last
// fill are kept as the mask history, saved and replayed on a load.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class SaveStream;

extern int MaskScreenActive;      // 1 once a mask operation created the mask screen
extern int MaskRecordingOn;       // operations are recorded while 1

struct Game_MaskHistory {
    static constexpr int32_t kFillMarker = -9999;
    std::vector<std::array<int32_t, 3>> entries;  // fill (-9999, -1, value) or draw (x, y, mode)
    std::vector<std::string> names;               // "" for fills
};
// The recorded history (draws that no longer show any pixel left out).
const Game_MaskHistory& MaskHistory();

void DrawMaskImage(int32_t x, int32_t y, int32_t mode, int32_t centre, const std::string& name);
void FillMaskScreen(int32_t value);
void ClearMasks();
void RecordMaskCommand(int32_t op, int32_t a, int32_t b, int32_t c, const std::string& name);
bool WriteMaskHistory(SaveStream& s, const Game_MaskHistory& history);
bool WriteMaskHistory(SaveStream& s);
bool ReadMaskHistory(SaveStream& s, bool apply);
// The block in two steps: read into a history of its own (false: short or
// damaged), then make it the live history and replay it on the mask screen.
bool ReadMaskHistoryInto(SaveStream& s, Game_MaskHistory& out);
void ApplyMaskHistory(const Game_MaskHistory& history);

// What a load of a history makes, worked out before the load changes the
// running game: the draws that still set a pixel (found from the last draw
// back, so that no pixel is looked at again once a later draw set it) and
// the mask screen they leave. The masks it needed and the running game had
// not loaded are held here until the replay is applied.
struct MaskReplay {
    MaskReplay() = default;
    MaskReplay(const MaskReplay&) = delete;
    MaskReplay& operator=(const MaskReplay&) = delete;
    ~MaskReplay();
    Game_MaskHistory kept;           // the fill, if the history has one, and the draws kept
    bool screenMade = false;         // the history makes a mask screen (it holds any entry)
    int width = 0, height = 0;       // the mask screen it was worked out for
    std::vector<uint8_t> screen;     // its bytes
    std::vector<uint32_t> owner;     // per pixel: 1 + the number of the kept draw that set it last; 0 none
    std::vector<uint32_t> pixels;    // per kept draw (in order): the pixels it sets
    std::vector<std::string> names;  // the mask names of the history, in order, each once
    std::vector<std::pair<std::string, int>> loaded;  // masks loaded for it (name, kit mask handle)
};
// Works the replay of `history` out. With `bounded`, a history whose replay
// takes more work than any history this player keeps can need is refused
// (false: damage), before anything of the running game changed.
bool PrepareMaskReplay(const Game_MaskHistory& history, MaskReplay& out, bool bounded);
// The live history and the mask screen become the replay's (the screen made
// anew: nothing of the one before the load stays).
void ApplyMaskReplay(MaskReplay& replay);
// Start-up state: no mask screen (the kit's is deleted), no cached masks,
// empty history, recording on.
void ResetMasks();
