/*
 * Keeps one slot of handlers per block id in a shared table; registering overwrites the slot, and
 * lookup returns a pointer into it.
 */
#include "data/save_blocks.h"

#include <array>
#include <utility>

namespace {
std::array<SaveBlockHandlers, static_cast<size_t>(SaveBlockId::Count)>& Table() {
    // Built on first use, so a registration from a static initialiser finds it ready.
    static std::array<SaveBlockHandlers, static_cast<size_t>(SaveBlockId::Count)> table;
    return table;
}
size_t Index(SaveBlockId id) {
    size_t i = static_cast<size_t>(id);
    return i < static_cast<size_t>(SaveBlockId::Count) ? i : 0;
}
}  // namespace

void RegisterSaveBlock(SaveBlockId id, SaveBlockHandlers handlers) {
    // A negative id casts to a huge size_t, so this one test rejects it too.
    if (static_cast<size_t>(id) >= static_cast<size_t>(SaveBlockId::Count)) return;
    Table()[Index(id)] = std::move(handlers);
}

void UnregisterSaveBlock(SaveBlockId id) {
    if (static_cast<size_t>(id) >= static_cast<size_t>(SaveBlockId::Count)) return;
    Table()[Index(id)] = SaveBlockHandlers{};
}

const SaveBlockHandlers* FindSaveBlock(SaveBlockId id) {
    if (static_cast<size_t>(id) >= static_cast<size_t>(SaveBlockId::Count)) return nullptr;
    const SaveBlockHandlers& h = Table()[Index(id)];
    // A slot lacking one of these three reads as unregistered; prepare may be null.
    return (h.makeEmpty && h.capture && h.apply) ? &h : nullptr;
}
