// Sound and speech commands (140, 141). Both are continue codes.
#include "base/errors.h"
#include "catalogue/catalogue.h"
#include "interp/interpreter.h"
#include "media/sound_manager.h"

// Plays, preloads and releases music, background sounds and sound effects by
// system-database id, by an id read from a variable, or by file name.
bool Game_Interpreter::CommandSound() {
    const int32_t flags = Arg(1);
    const int operation = flags & 0x0F;
    const int kind = (flags >> 4) & 0x0F;
    const int source = (flags >> 24) & 0x0F;
    const int count = ArgCount();
    int id = source == 0 ? (flags >> 8) & 0xFFFF : -1;
    const int start = count > 4 ? ReadNumber(Arg(4)) : 0;
    const int pan = count > 8 ? ReadNumber(Arg(8)) : 0;
    int channel = 0;
    if (kind == SOUND_BGS && count > 9) channel = ReadNumber(Arg(9));
    else if (kind == SOUND_SE && count > 7) channel = ReadNumber(Arg(7));
    Game_SoundManager& sm = SoundManager();
    if (source == 1) {
        id = ReadNumber(Arg(3));
        if (operation == 2 && id == -1) return true;
    }
    if (source == 2) {
        // A file name: substitution codes only, and written backslashes.
        const std::string name = ExpandEventPath(Str(0), mapEventId, commonEventId, mapId);
        int volume = ReadNumber(Arg(5));
        int tempo = ReadNumber(Arg(6));
        if (volume == 0) volume = 100;
        if (tempo == 0) tempo = 100;
        const int loop = kind == SOUND_SE ? 0 : ReadNumber(Arg(7));
        // A preload or a release by name leaves the sound that plays the file as it is.
        id = sm.PlayFile(kind, ReadNumber(Arg(2)), loop, volume, tempo, start, pan,
                         kind == SOUND_BGS ? channel : 0, name, nullptr, operation == 0);
        if (id == -10) return true;
    }
    switch (operation) {
    case 0:
        if (id != -2) sm.Play(SoundPlayRequest{kind, id, ReadNumber(Arg(2)), start, channel, pan});
        break;
    case 1:
        if (id != -2) sm.LoadDbSound(kind, id);
        break;
    case 2: sm.ReleaseSound(kind, id); break;
    case 3: sm.ReleaseLoadedSounds(false); break;
    default: break;
    }
    return true;
}

// Speech synthesis through this command was withdrawn; it only says so.
bool Game_Interpreter::CommandSpeech() {
    ShowErrorBox(true, Translate("【合成音声】＜エラー＞ ZelkwrightVer2.00より、合成音声機能は使用できなくなりました。"),
                 Translate("この処理は実行されません。"), EventLocationText());
    return true;
}
