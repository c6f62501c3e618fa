// Save blocks: the one place where a subsystem plugs its part of the save body
// into the save files and the save cache (save_cache.h).
//
// The body of a save holds, in this order (docs/formats.md, "Save files"):
//   XY arrays, map, game state, variables, player and party, pictures (the
//   int16 count and the picture blocks), mask history, variable database,
//   replay.
// The file layer writes and reads the XY arrays, game state, variables and
// variable database itself. Every other block belongs to the
// subsystem that owns its objects, which registers it here once at start-up
// (before the first save or load) with RegisterSaveBlock:
//
//   class MapSavePart : public SavePart {          // owned by the map code
//       Game_Map map;                               // its own copy, never the running one
//       void WriteSave() const override { map.WriteSave(); }
//       bool ReadSave() override { return map.ReadSave(); }
//   };
//   RegisterSaveBlock(SaveBlockId::Map, {
//       [] { return std::make_unique<MapSavePart>(); },                 // makeEmpty
//       [] { auto p = std::make_unique<MapSavePart>(); p->map = RunningMap(); return p; },  // capture
//       [](SavePart& p) { RunningMap() = std::move(static_cast<MapSavePart&>(p).map); },    // apply
//   });
//
// Rules for a block:
// - WriteSave writes through GetSaveStream() and runs twice per save (measure,
//   then copy): it must write the same fields both times and must not depend on
//   the stream's buffer. It never changes the part or the running game.
// - ReadSave reads at the stream's cursor into the part only; it never touches
//   the running game and shows no box. It returns false, with the stream's
//   overrun flag set, when the block is short or damaged (use
//   SaveStream::CheckCount before sizing anything by a stored count). It may
//   gate fields on GetSaveStream().saveVersion.
// - A part owns copies: capture copies the running objects by value and takes
//   no kit handle of theirs (a copy of a handle value is never released by the
//   part); destroying a part leaves the running game untouched.
// - apply runs only after the whole file has been read and checked, in body
//   order, once per load; it hands the part's contents to the running game (it
//   may move from the part) and performs the block's live effects (reloading
//   graphs, refreshing the map...).
// - prepare (optional) runs for a load into the running game once the whole
//   file has been read and checked, before anything is applied: work the
//   apply needs that may find the part past what a save can hold (false:
//   the load is refused as damaged). It never changes the running game and
//   shows no box.
// A slot nobody registered is written empty (the pictures slot as the count 0,
// the replay slot as the flag 0) and read that way; a stored picture count or
// replay flag other than 0 then marks the file damaged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VarCharacter;

enum class SaveBlockId : int {
    Map = 0,       // map block (after the XY arrays)
    Player,        // player and party block (after the variables)
    Pictures,      // int16 picture count, then the picture blocks
    MaskHistory,   // mask-history block (before the variable database)
    Replay,        // u8 replay flag, then the replay (registered by the runtime);
                   // unregistered: the flag 0 is written and a stored 1 is damage
    Count
};

// The image files a loaded game decodes, by name relative to the game folder
// ("Data/..."): one decode per cache and name (the picture cache, the
// character cache), and the names decoded once per use besides (a character
// layer's filtered copy), with their counts.
struct SaveImageUses {
    std::unordered_set<std::string> pictures;
    std::unordered_set<std::string> characters;
    std::unordered_map<std::string, int64_t> copies;
};

class SavePart {
public:
    virtual ~SavePart() = default;
    virtual void WriteSave() const = 0;
    virtual bool ReadSave() = 0;
    // True when ReadSave keeps its block's bytes as read
    // (SaveStream::CopyHeld): the reading window then holds them until the
    // block is read. Other blocks pass through the window.
    virtual bool KeepsBlockBytes() const { return false; }
    // A part that read its block into objects of its own besides what it
    // keeps (the map and player parts: a scratch map and player) holds them
    // until the whole body is read, so that the read's memory count holds
    // all of the loaded game at once; the loader then lets them go.
    virtual void DropParsed() {}
    // What the running game builds for the part after a live load has applied
    // it, beyond the part itself (the sprites of the overlay layers of a map's
    // events and of the party): charged to the load's count with the parse.
    virtual int64_t BuiltAfterApply() const { return 0; }
    // The game's image files the first frame after a live load of the part
    // decodes, added to `uses`.
    virtual void ImagesAfterApply(SaveImageUses* uses) const { (void)uses; }
    // The characters the part holds, which a save's own variables reach (the
    // save-file variable commands): the map part answers the id of the map
    // the save stands on and its events by id, the player part the player
    // (member 0) and the followers (1..). -1 / null when the part holds none.
    // A character's setters change the part (its block is written again),
    // never the running game.
    virtual int SavedMapId() { return -1; }
    virtual VarCharacter* SavedCharacter(int who) {
        (void)who;
        return nullptr;
    }
    // How many times those setters have changed the part (a setter given the
    // value the part holds changes nothing and is not counted).
    virtual uint64_t CharacterEdits() const { return 0; }
};

struct SaveBlockHandlers {
    std::function<std::unique_ptr<SavePart>()> makeEmpty;  // the part of a new, empty game
    std::function<std::unique_ptr<SavePart>()> capture;    // a copy of the running game's part
    std::function<void(SavePart&)> apply;                  // the running game takes the part over
    std::function<bool(SavePart&)> prepare = nullptr;      // optional: before a load applies anything
};

// Called by a block's apply that stopped partway (its bytes, read again into
// the running game, did not hold where the check before the load said they
// would): the live load puts the running game back and refuses the save as
// damaged.
void MarkSaveApplyFailed();

// Registers (or replaces) the handlers of a block. The first three must be set.
void RegisterSaveBlock(SaveBlockId id, SaveBlockHandlers handlers);
// Removes a registration (tests).
void UnregisterSaveBlock(SaveBlockId id);
// The handlers of a block, or null when nobody registered it.
const SaveBlockHandlers* FindSaveBlock(SaveBlockId id);
