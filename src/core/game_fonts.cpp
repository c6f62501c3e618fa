/*
 * Lists two folders, picks out fonts by extension and size, and hands each file's bytes to the
 * font layer from memory.
 */
#include "core/game_fonts.h"

#include <string>
#include <vector>

#include "platform/kit_file.h"
#include "platform/kit_font.h"

namespace {

bool IsFontFileName(const std::string& name) {
    return KitWildcardMatch("*.ttf", name) || KitWildcardMatch("*.otf", name) || KitWildcardMatch("*.ttc", name);
}

}  // namespace

int RegisterGameFonts() {
    int files = 0;
    for (const char* folder : {"", "Data/"}) {
        std::vector<KitFindData> entries;
        // A folder that cannot be listed is passed over, so the other one is still searched.
        if (!KitListGameFolder(folder, "*", &entries)) continue;
        for (const KitFindData& e : entries) {
            // Checking the listed size first keeps an oversized file from being read.
            if (e.isFolder || !IsFontFileName(e.name) || e.size <= 0 || e.size > kMaxGameFontBytes) continue;
            std::vector<uint8_t> bytes;
            if (!KitReadWholeFile(std::string(folder) + e.name, &bytes, kMaxGameFontBytes)) continue;
            if (KitAddFontFromMemory(bytes.data(), bytes.size()) > 0) ++files;
        }
    }
    return files;
}

void UnregisterGameFonts() { KitRemoveAllMemoryFonts(); }
