// Hidden codes about the world outside the map: files and folders, the length
// of a sound file, the game's title texts, the speech voices, and the cached
// save snapshots. Paths go to the platform's file layer as given (its path
// guard keeps every lookup inside the game folder).
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/textutil.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/gamedat.h"
#include "data/save_cache.h"
#include "interp/hidden_internal.h"
#include "interp/interpreter.h"
#include "media/midi_player.h"
#include "media/speech.h"
#include "platform/kit_file.h"
#include "platform/kit_handles.h"
#include "platform/kit_sound.h"
#include "text/text_codes.h"

namespace hidden {
namespace {
// Sound files larger than this are not measured.
constexpr size_t kMaxMeasuredSoundBytes = size_t{256} << 20;

// The path after the keyword: the operand was expanded by the string
// operation, so its backslash marks go back to backslashes.
std::string PathAfter(const std::string& t, size_t end) { return ConvertControlCodes(Rest(t, end)); }
}  // namespace

std::string SoundTime(Game_Interpreter&, const std::string& t, size_t end) {
    const std::string path = PathAfter(t, end);
    std::vector<uint8_t> bytes;
    if (path.empty() || !ReadGameFile(GameFolder() + path, bytes, kMaxMeasuredSoundBytes)) return "-1";
    // A MIDI file's length comes from its tempo map, as when it plays.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) {
        const SmfTiming timing = ReadSmfTiming(bytes.data(), bytes.size());
        if (!timing.ok) return "-1";
        return IntToText(static_cast<int32_t>(std::clamp<int64_t>(timing.lengthMs, 0, INT32_MAX)));
    }
    // Loaded the way music is (kept compressed): the length comes from the
    // stream's own information, without decoding the whole sound.
    KitSetSoundDataType(2);
    const int handle = KitLoadSoundFromMemory(bytes.data(), bytes.size());
    if (handle == -1) return "-1";
    const int length = KitGetSoundLengthMs(handle);
    KitDeleteHandle(handle);
    return IntToText(length);
}

std::string FileExist(Game_Interpreter&, const std::string& t, size_t end) {
    const std::string path = PathAfter(t, end);
    KitFindData record;
    const int search = KitFindFirstFile(path, &record);
    if (search != -1) {
        KitFindClose(search);
        return "1";
    }
    // A member of the game's archives, named exactly (patterns search the folder).
    if (!path.empty() && path.find_first_of("*?") == std::string::npos && KitGetFileSizeByPath(path) >= 0)
        return "1";
    return "0";
}

std::string DirectoryExist(Game_Interpreter&, const std::string& t, size_t end) {
    std::string path = PathAfter(t, end);
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    KitFindData record;
    const int search = KitFindFirstFile(path, &record);
    if (search == -1) return "0";
    KitFindClose(search);
    return record.isFolder ? "1" : "0";
}

std::string Title(Game_Interpreter&, const std::string&, size_t) { return GameDat().String(0); }

std::string TitlePlus(Game_Interpreter&, const std::string&, size_t) { return GameDat().String(8); }

std::string VoiceList(Game_Interpreter&, const std::string&, size_t) {
    std::string out;
    for (const std::u16string& name : ListSpeechVoices()) {
        if (!out.empty()) out += '\n';
        out += WideToUtf8(name);
    }
    return out;
}

std::string VoicePlaying(Game_Interpreter&, const std::string&, size_t) { return IsSpeaking() ? "1" : "0"; }

std::string VoicePlay(Game_Interpreter&, const std::string& t, size_t end) {
    const size_t close = Find(t, ">>", end);
    const std::u16string text = Utf8ToWide(close == npos ? std::string() : Rest(t, close + 2));
    const int64_t master = gGameState ? gGameState->seMasterVolume : 100;
    const size_t vol = Find(t, "/VOL=");
    const int64_t volume = vol == npos ? master : NumberAt(t, vol + 5) * master / 100;
    const int32_t rate = OptionNumber(t, "/SPEED=", 0);
    std::u16string voice;
    const size_t v = Find(t, "/VOICE=");
    if (v != npos) voice = Utf8ToWide(NameAt(t, v + 7));
    SpeakText(text, rate, static_cast<uint16_t>(std::clamp<int64_t>(volume, 0, 100)), voice.empty() ? nullptr : &voice);
    return "1";
}

std::string DeleteSaveCache(Game_Interpreter&, const std::string&, size_t) {
    return IntToText(SaveCache().EvictSnapshots());
}

}  // namespace hidden
