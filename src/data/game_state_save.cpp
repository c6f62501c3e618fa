// The game-state block of a save body. The writer writes the current layout
// (save format 155); the reader reads every older layout, each row only when
// the stream's save version is at least the row's version.
#include <algorithm>

#include "catalogue/catalogue.h"
#include "data/game_state.h"
#include "data/save_stream.h"
#include "data/variables.h"
#include "data/variables_env.h"
#include "platform/kit_system.h"

namespace {

// The most entries of the block's lists and maps a save holds. The running
// game makes far fewer (six party texts and text maps, five follower values
// and font faces, one switch copy, the background sounds it plays, a party
// member's overlay layers: at most 32,767, its own block's limit); the writer
// cuts a longer list to these, so that it never writes what the reader
// refuses, and a stored count past them is damage.
constexpr int32_t kMaxSavedListEntries = 256;
// Applies to each party text map by itself, not to the sum of all of them.
constexpr int32_t kMaxSavedMapEntries = 32767;
constexpr int32_t kMaxSavedSoundChannels = 65536;
constexpr int32_t kMaxSavedTextPairs = 65536;
// What an entry of a list or map costs once built, for the read's build count
// (a map entry: its node and the allocator's share).
constexpr int64_t kStringBytes = static_cast<int64_t>(sizeof(std::string));
constexpr int64_t kMapEntryBytes = 64;
constexpr int64_t kTextMapBytes = static_cast<int64_t>(sizeof(std::map<int, std::string>));

// Takes the minimum in size_t before narrowing, so a huge list can't wrap to a negative count.
// With a limit of 256, 300 entries give 256 and 5 give 5.
template <class T>
int32_t CutCount(const T& list, int32_t limit) {
    return static_cast<int32_t>(std::min<size_t>(list.size(), static_cast<size_t>(limit)));
}

// Reads in order until the first failure; later reads do nothing.
struct Reader {
    SaveStream& s;
    // Once false it stays false, because the read helpers test it before touching the stream. A
    // target whose read was skipped keeps its earlier value.
    bool ok = true;
    void I32(int32_t& v) {
        if (ok) ok = s.ReadI32(&v);
    }
    void I16(int16_t& v) {
        if (ok) ok = s.ReadI16(&v);
    }
    void U8(uint8_t& v) {
        if (ok) ok = s.ReadU8(&v);
    }
    void S8(int8_t& v) {
        if (ok) ok = s.ReadS8(&v);
    }
    void T16(std::string& v) {
        if (ok) ok = s.ReadText16(&v);
    }
    void T32(std::string& v) {
        if (ok) ok = s.ReadText32(&v);
    }
    void Bytes(uint8_t* p, int32_t n) {
        if (ok) ok = s.Read(p, n);
    }
    // A count field followed by entries of at least minBytes bytes each, at
    // most `limit` of them (more is damage), each costing `bytesEach` once
    // built (charged here).
    bool Count(int32_t& n, int64_t minBytes, int32_t limit, int64_t bytesEach) {
        // n holds a usable count only when this returns true. After a refusal it may still hold
        // the oversized value, so callers loop and resize only inside the true branch.
        I32(n);
        if (ok && n > limit) {
            // The mark on the stream tells damage apart from a plain failed read, which only
            // clears `ok`.
            s.overrun = 1;
            ok = false;
        }
        if (ok) ok = s.Claim(n, minBytes, bytesEach);
        return ok;
    }
    // Consumes four bytes whatever their type, so it also steps over a float. Gives 0 once a read
    // has failed.
    int32_t Skip32() {
        int32_t v = 0;
        I32(v);
        return v;
    }
};

// Music and background-sound ids at or above the reserved file-sound rows of
// their system-database type are written as -3 (played by file name).
int32_t SoundIdForSave(int32_t id, int type) {
    // A missing type gives -1, which puts the limit in the next line at -11, so ids from -11
    // upwards are then saved as -3.
    int count = vardb::TypeCount(vardb::kSystem) >= type + 1 ? vardb::DataCount(vardb::kSystem, nullptr, type) : -1;
    // With 50 data rows the limit is 40: id 39 is kept and id 40 becomes -3.
    return id < count - 10 ? id : -3;
}

// Called only after the text was read successfully. From version 125 on the text passes through
// unchanged.
std::string DecodeOldText(const std::string& text) {
    // Saves below version 125 hold internal control marks in these texts.
    return GetSaveStream().saveVersion < 125 ? varenv::DecodeInternalCodes(text) : text;
}

}  // namespace

// The fields carry no tags or names, so their order and width are the format. Any change here
// needs the same step at the same place in ReadSave, behind a version test, or every later field
// is read from the wrong bytes. The function also changes one member, switchCopy, near its end.
int Game_State::WriteSave() {
    SaveStream& s = GetSaveStream();
    s.WriteU8(optionByte1);
    s.WriteU8(optionByte2);
    s.WriteI32(playTimeSeconds);
    s.WriteI32(intAfterPlayTime);
    // Only the written number is converted; musicId itself keeps the real id.
    s.WriteI32(SoundIdForSave(musicId, 1));
    // Taken once and used for both background-sound blocks, so that the ids here and the names and
    // volumes further down cover the same channels.
    const int32_t channels = CutCount(bgsIds, kMaxSavedSoundChannels);
    s.WriteI32(channels);
    int32_t written = 0;
    for (const auto& [channel, id] : bgsIds) {
        // The test comes before the entry is written, so exactly `channels` entries follow the
        // count.
        if (written++ == channels) break;
        s.WriteI32(channel);
        s.WriteI32(SoundIdForSave(id, 2));
    }
    // Written to hold its place in the layout; ReadSave steps over this value and the next.
    s.WriteFloat(DrawRateFactor);
    s.WriteI32(drawRateMode);
    // The order is that of the format, not of the numbers: value7 comes last. ReadSave lists the
    // same members in the same order.
    for (int32_t v : {value0, messageWindowX, messageWindowY, choiceWindowX, choiceWindowY, value17, value18,
                      value19, value7})
        s.WriteI32(v);
    for (const auto* tone : {&toneCurrent, &toneTarget, &toneOrigin})
        for (int16_t v : *tone) s.WriteI16(v);
    s.WriteI16(toneFramesLeft);
    s.WriteI16(toneFrames);
    for (int16_t v : flashColor) s.WriteI16(v);
    s.WriteI16(flashFramesLeft);
    s.WriteI16(flashFrames);
    for (int32_t v : {baseFontSize, panoramaImage, panoramaValue67, panoramaValue68, fogImage, fogValue62,
                      fogValue63, fogValue64, fogValue65})
        s.WriteI32(v);
    s.WriteU8(moveDuringEvents);
    s.WriteI16(playerOption);
    s.WriteI32(keyRepeatDelay);
    s.WriteI32(keyRepeatInterval);
    for (int16_t v : {value5, value6, value40, value41}) s.WriteI16(v);
    for (int32_t v : {value9, value11, value10}) s.WriteI32(v);
    // Saves of version 96 and below have one more 32-bit value after this byte, which ReadSave
    // skips.
    s.WriteS8(value14);
    s.WriteI32(scrollValue);
    s.WriteI32(value21);
    s.WriteI32(value73);
    s.WriteI32(transitionIndex);
    s.WriteI32(transitionDuration);
    s.WriteU8(transitionFlag);
    // The stored count and the loop bound come from the same cut, so a list of 300 texts is stored
    // as 256 followed by exactly 256 texts.
    s.WriteI32(CutCount(partyTexts, kMaxSavedListEntries));
    for (int32_t i = 0; i < CutCount(partyTexts, kMaxSavedListEntries); ++i)
        s.WriteText32(partyTexts[static_cast<size_t>(i)]);
    s.WriteI32(CutCount(followerOptions, kMaxSavedListEntries));
    for (int32_t i = 0; i < CutCount(followerOptions, kMaxSavedListEntries); ++i)
        s.WriteI32(followerOptions[static_cast<size_t>(i)]);
    for (int32_t v : {value22, panoramaValue, fogValue, value59, value60}) s.WriteI32(v);
    for (int32_t v : {decideKeyCode, decidePadBits, cancelKeyCode, cancelPadBits, subKeyCode, subPadBits})
        s.WriteI32(v);
    s.WriteI16(value37);
    s.WriteText16(messageSideText1);
    s.WriteText16(messageSideText2);
    s.WriteI32(frameCounter);
    s.WriteI32(musicMasterVolume);
    s.WriteI32(bgsMasterVolume);
    s.WriteI32(seMasterVolume);
    s.WriteText16(musicName);
    s.WriteI32(musicVolume);
    s.WriteI32(musicValue1);
    s.WriteI32(musicValue2);
    s.WriteI32(musicPan);
    // The count and the channel numbers are stored again, because this second block is read on its
    // own and doesn't lean on the order of the first.
    s.WriteI32(channels);
    // Looks a key up without inserting it, as operator[] would, so saving doesn't add entries to
    // the sound maps. A channel without a value is written as 0.
    auto lookup = [](const std::map<int, int>& m, int key) {
        auto it = m.find(key);
        return it == m.end() ? 0 : it->second;
    };
    written = 0;
    for (const auto& entry : bgsIds) {
        if (written++ == channels) break;
        int channel = entry.first;
        s.WriteI32(channel);
        auto name = bgsNames.find(channel);
        // A channel without a name still writes an empty text, since every entry must have the
        // same fields.
        s.WriteText16(name == bgsNames.end() ? std::string() : name->second);
        s.WriteI32(lookup(bgsVolumes, channel));
        s.WriteI32(lookup(bgsValues1, channel));
        s.WriteI32(lookup(bgsValues2, channel));
        s.WriteI32(lookup(bgsPans, channel));
    }
    s.WriteText16(panoramaName);
    s.WriteText16(fogName);
    s.WriteU8(mouseCursorAlwaysShown);
    s.WriteU8(playerByteCopy);
    // text3 goes before text2; ReadSave keeps to this order too.
    s.WriteText16(text1);
    s.WriteText16(text3);
    s.WriteText16(text2);
    // One run here, but ReadSave takes it in steps, because these values joined the format between
    // versions 121 and 132. Reordering the list would break that match.
    for (int32_t v : {value49, value42, value50, value23, value121, value123, value125, value122, value127,
                      value129, value130, value131, value132})
        s.WriteI32(v);
    s.WriteU8(padPovEnabled);
    s.WriteU8(padStickEnabled);
    for (int32_t v : {tileDrawingSwitch, effectSwitch, effectValue1, effectValue2}) s.WriteI32(v);
    // No count is stored, so the dimensions of effectBlock are part of the format.
    for (const auto& slot : effectBlock)
        for (int32_t v : slot) s.WriteI32(v);
    for (int32_t v : {tileMaskMode, value26, value27, interfaceLanguage}) s.WriteI32(v);
    s.WriteText32(text4);
    s.WriteI32(CutCount(fontSlotFaces, kMaxSavedListEntries));
    for (int32_t i = 0; i < CutCount(fontSlotFaces, kMaxSavedListEntries); ++i)
        s.WriteText32(fontSlotFaces[static_cast<size_t>(i)]);
    // The raw bytes have no length before them. ReadSave takes the length from its own arrays, so
    // resizing either array would shift everything behind it in existing saves.
    s.Write(inputEnableButtons.data(), static_cast<int32_t>(inputEnableButtons.size()));
    s.Write(inputEnableKeys.data(), static_cast<int32_t>(inputEnableKeys.size()));
    s.WriteU8(inputEnableDevices[0]);
    s.WriteU8(inputEnableDevices[1]);
    s.WriteI32(padTriggerMode);
    s.WriteI32(CutCount(partyTextMaps, kMaxSavedListEntries));
    for (int32_t i = 0; i < CutCount(partyTextMaps, kMaxSavedListEntries); ++i) {
        const auto& m = partyTextMaps[static_cast<size_t>(i)];
        // Each map is cut and counted by itself, inside the count of the outer list.
        const int32_t k = CutCount(m, kMaxSavedMapEntries);
        s.WriteI32(k);
        int32_t n = 0;
        for (const auto& [key, text] : m) {
            if (n++ == k) break;
            s.WriteI32(key);
            s.WriteText32(text);
        }
    }
    // A state filled by a snapshot read writes back the text map it read, not the one of the
    // running game. The scaling mode below follows the same rule.
    const std::map<std::string, std::string>& textMap = holdsSavedSystem ? savedTextMap : GlobalTextMap;
    const int32_t pairs = CutCount(textMap, kMaxSavedTextPairs);
    s.WriteI32(pairs);
    written = 0;
    for (const auto& [key, text] : textMap) {
        if (written++ == pairs) break;
        s.WriteText32(key);
        s.WriteText32(text);
    }
    s.WriteI32(selectedBgsChannel);
    s.WriteI32(holdsSavedSystem ? savedScalingMode : FullScreenScalingMode);
    s.WriteI32(value38);
    // The running game stores the present RawTextMode, and so does a snapshot whose save had no
    // copy. A snapshot with a copy keeps its first value. Either way one element remains, which
    // makes the access to switchCopy[0] below valid.
    if (!holdsSavedSystem || switchCopy.empty()) switchCopy.assign(1, RawTextMode);
    else switchCopy.resize(1);
    s.WriteI32(static_cast<int32_t>(switchCopy.size()));
    s.WriteI32(switchCopy[0]);
    return 1;
}

// `live` lets the read act on the running game: the cursor, the capture screen, the global text
// map, system variable 140 and RawTextMode. `setGlobals` separately covers the interface language
// and the scaling mode. Fields that the save's version lacks mostly keep what the object held
// before, so the starting state matters. Nothing is rolled back on failure: members and globals
// set before the bad field stay changed, and the caller has to look at the result.
bool Game_State::ReadSave(bool live, bool setGlobals) {
    SaveStream& s = GetSaveStream();
    const int ver = s.saveVersion;
    Reader r{s};
    // A snapshot keeps the save's own system values (written back with it).
    holdsSavedSystem = live ? 0 : 1;
    // Starts from the present mode, so a save below version 151, which holds none, still leaves a
    // usable value for WriteSave.
    savedScalingMode = FullScreenScalingMode;
    savedTextMap.clear();

    r.U8(optionByte1);
    r.U8(optionByte2);
    r.I32(playTimeSeconds);
    // The blocks after this one are bounded by it (a replay by its frames).
    if (r.ok) s.savedPlaySeconds = playTimeSeconds;
    r.I32(intAfterPlayTime);
    r.I32(musicId);
    if (ver >= 147) {
        int32_t n = 0;
        // An entry is two 32-bit numbers, hence at least 8 bytes.
        if (r.Count(n, 8, kMaxSavedSoundChannels, kMapEntryBytes)) {
            for (int32_t i = 0; i < n && r.ok; ++i) {
                int32_t channel = 0, id = 0;
                r.I32(channel);
                r.I32(id);
                // Stored only after both numbers were read. A channel that occurs twice keeps the
                // later id.
                if (r.ok) bgsIds[channel] = id;
            }
        }
    } else {
        // Older saves know a single background sound; it becomes channel 0, the same channel its
        // name and volume get below.
        int32_t id = 0;
        r.I32(id);
        if (r.ok) bgsIds[0] = id;
    }
    r.Skip32();  // draw-rate factor (float): the loader sets its own
    r.Skip32();  // draw-rate mode
    // Pointers, so that the loop fills the members and not copies of them.
    for (int32_t* v : {&value0, &messageWindowX, &messageWindowY, &choiceWindowX, &choiceWindowY, &value17,
                       &value18, &value19, &value7})
        r.I32(*v);
    for (auto* tone : {&toneCurrent, &toneTarget, &toneOrigin})
        for (int16_t& v : *tone) r.I16(v);
    r.I16(toneFramesLeft);
    r.I16(toneFrames);
    for (int16_t& v : flashColor) r.I16(v);
    r.I16(flashFramesLeft);
    r.I16(flashFrames);
    for (int32_t* v : {&baseFontSize, &panoramaImage, &panoramaValue67, &panoramaValue68, &fogImage, &fogValue62,
                       &fogValue63, &fogValue64, &fogValue65})
        r.I32(*v);
    r.U8(moveDuringEvents);
    r.I16(playerOption);
    r.I32(keyRepeatDelay);
    r.I32(keyRepeatInterval);
    for (int16_t* v : {&value5, &value6, &value40, &value41}) r.I16(*v);
    for (int32_t* v : {&value9, &value11, &value10}) r.I32(*v);
    r.S8(value14);
    // This value has no member any more, but its four bytes must be consumed or scrollValue and
    // all that follows would be misread.
    if (ver <= 96) r.Skip32();
    r.I32(scrollValue);
    if (ver >= 98) {
        r.I32(value21);
        r.I32(value73);
    }
    if (ver >= 100) {
        r.I32(transitionIndex);
        r.I32(transitionDuration);
        r.U8(transitionFlag);
        int32_t n = 0;
        if (r.Count(n, 4, kMaxSavedListEntries, kStringBytes)) {
            // The list only grows. If the save holds fewer entries than the object, the ones past
            // the stored count keep their values.
            if (partyTexts.size() < static_cast<size_t>(n)) partyTexts.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n && r.ok; ++i) r.T32(partyTexts[static_cast<size_t>(i)]);
        }
        if (r.Count(n, 4, kMaxSavedListEntries, 4)) {
            if (followerOptions.size() < static_cast<size_t>(n)) followerOptions.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n && r.ok; ++i) r.I32(followerOptions[static_cast<size_t>(i)]);
        }
        for (int32_t* v : {&value22, &panoramaValue, &fogValue, &value59, &value60}) r.I32(*v);
    }
    if (ver >= 101)
        for (int32_t* v : {&decideKeyCode, &decidePadBits, &cancelKeyCode, &cancelPadBits, &subKeyCode, &subPadBits})
            r.I32(*v);
    if (ver >= 102) r.I16(value37);
    if (ver >= 103) {
        r.T16(messageSideText1);
        r.T16(messageSideText2);
    }
    if (ver >= 104) r.I32(frameCounter);
    if (ver >= 106) {
        r.I32(musicMasterVolume);
        r.I32(bgsMasterVolume);
        r.I32(seMasterVolume);
    }
    if (ver >= 108) {
        r.T16(musicName);
        r.I32(musicVolume);
        r.I32(musicValue1);
        r.I32(musicValue2);
    }
    // Sits among fields of version 108 but exists only from 147 on, so it needs its own test.
    if (ver >= 147) r.I32(musicPan);
    if (ver >= 147) {
        int32_t n = 0;
        // Five maps take an entry each.
        if (r.Count(n, 4 + 2 + 16, kMaxSavedSoundChannels, 5 * kMapEntryBytes)) {
            for (int32_t i = 0; i < n && r.ok; ++i) {
                int32_t channel = 0, volume = 0, v1 = 0, v2 = 0, pan = 0;
                std::string name;
                r.I32(channel);
                r.T16(name);
                r.I32(volume);
                r.I32(v1);
                r.I32(v2);
                r.I32(pan);
                // The entry goes into the five maps only when all of its fields were read, so
                // damage in the middle leaves no channel with half its values.
                if (!r.ok) break;
                bgsNames[channel] = name;
                bgsVolumes[channel] = volume;
                bgsValues1[channel] = v1;
                bgsValues2[channel] = v2;
                bgsPans[channel] = pan;
            }
        }
    } else if (ver >= 108) {
        std::string name;
        int32_t volume = 0, v1 = 0, v2 = 0;
        // Versions 108 to 146 store one sound without a channel number or a pan. bgsPans gets no
        // entry here, and WriteSave writes 0 for a missing one.
        r.T16(name);
        r.I32(volume);
        r.I32(v1);
        r.I32(v2);
        if (r.ok) {
            bgsNames[0] = name;
            bgsVolumes[0] = volume;
            bgsValues1[0] = v1;
            bgsValues2[0] = v2;
        }
    }
    if (ver >= 109) {
        r.T16(panoramaName);
        r.T16(fogName);
        if (r.ok) {
            panoramaName = DecodeOldText(panoramaName);
            fogName = DecodeOldText(fogName);
        }
        r.U8(mouseCursorAlwaysShown);
        // Only the running game shows or hides the cursor; a snapshot read does not.
        if (r.ok && live) KitShowMouseCursor(mouseCursorAlwaysShown);
    }
    if (ver >= 110) r.U8(playerByteCopy);
    if (ver >= 119) {
        r.T16(text1);
        r.T16(text3);
        r.T16(text2);
        if (r.ok) {
            text1 = DecodeOldText(text1);
            text2 = DecodeOldText(text2);
            text3 = DecodeOldText(text3);
        }
    }
    // The tests rise in the order of the fields, so an older save simply stops early: version 124
    // supplies value49, value42 and value50 and nothing after them.
    if (ver >= 121) r.I32(value49);
    if (ver >= 122) r.I32(value42);
    if (ver >= 124) r.I32(value50);
    if (ver >= 126) r.I32(value23);
    if (ver >= 128) r.I32(value121);
    if (ver >= 129) {
        r.I32(value123);
        r.I32(value125);
    }
    if (ver >= 130) r.I32(value122);
    if (ver >= 131) r.I32(value127);
    if (ver >= 132)
        for (int32_t* v : {&value129, &value130, &value131, &value132}) r.I32(*v);
    // A damaged save may hold what no script could write; the movement and the
    // camera work with these, so they go back into the ranges a write keeps.
    for (int32_t* v : {&value122, &value123, &value127}) *v = std::clamp(*v, 0, 1);
    // The lower bound is 1 here, so a stored 0 becomes 1.
    value125 = std::clamp(value125, 1, kFontThicknessMax);
    value129 = std::clamp(value129, 0, kDiagonalPercentMax);
    value130 = std::clamp(value130, 0, kDiagonalPercentMax);
    value131 = std::clamp(value131, -kCameraOffsetLimit, kCameraOffsetLimit);
    value132 = std::clamp(value132, -kCameraOffsetLimit, kCameraOffsetLimit);
    if (ver >= 134) r.U8(padPovEnabled);
    if (ver >= 136) r.U8(padStickEnabled);
    if (ver >= 137) {
        for (int32_t* v : {&tileDrawingSwitch, &effectSwitch, &effectValue1, &effectValue2}) r.I32(*v);
        for (auto& slot : effectBlock)
            for (int32_t& v : slot) r.I32(v);
        // The capture screen belongs to the running game only.
        if (r.ok && live && effectSwitch != 0 && captureScreen == -1) EnsureCaptureScreen();
    }
    if (ver >= 138) {
        for (int32_t* v : {&tileMaskMode, &value26, &value27, &interfaceLanguage}) r.I32(*v);
        // Only 1 draws the tiles through the mask; any other value a save
        // holds draws them without it, as 0 does.
        if (tileMaskMode != 1 && tileMaskMode != -1) tileMaskMode = 0;
        // -1 leaves the current language alone. Otherwise the value is folded to two choices: 5
        // selects 1 and -2 selects 0. interfaceLanguage itself keeps the stored number.
        if (r.ok && setGlobals && interfaceLanguage != -1) UiLanguage = interfaceLanguage <= 0 ? 0 : 1;
        r.T32(text4);
        int32_t n = 0;
        if (r.Count(n, 4, kMaxSavedListEntries, kStringBytes)) {
            if (fontSlotFaces.size() < static_cast<size_t>(n)) fontSlotFaces.resize(static_cast<size_t>(n));
            for (int32_t i = 0; i < n && r.ok; ++i) r.T32(fontSlotFaces[static_cast<size_t>(i)]);
        }
    }
    if (ver >= 141) {
        r.Bytes(inputEnableButtons.data(), static_cast<int32_t>(inputEnableButtons.size()));
        r.Bytes(inputEnableKeys.data(), static_cast<int32_t>(inputEnableKeys.size()));
        r.U8(inputEnableDevices[0]);
        r.U8(inputEnableDevices[1]);
    }
    if (ver >= 142) r.I32(padTriggerMode);
    if (ver >= 146) {
        int32_t m = 0;
        // Even an empty map takes 4 bytes, for its own count.
        if (r.Count(m, 4, kMaxSavedListEntries, kTextMapBytes)) {
            if (partyTextMaps.size() < static_cast<size_t>(m)) partyTextMaps.resize(static_cast<size_t>(m));
            for (int32_t i = 0; i < m && r.ok; ++i) {
                int32_t k = 0;
                // From version 147 an entry has a 4-byte key before its text, so the least size
                // doubles from 4 to 8. A refused count has also cleared `r.ok`, so leaving the
                // loop makes the whole read fail.
                if (!r.Count(k, ver >= 147 ? 8 : 4, kMaxSavedMapEntries, kMapEntryBytes)) break;
                auto& map = partyTextMaps[static_cast<size_t>(i)];
                for (int32_t j = 0; j < k && r.ok; ++j) {
                    // Version 146 stores the texts without keys, so the position serves as the
                    // key: the third text gets key 2.
                    int32_t key = j;
                    std::string text;
                    if (ver >= 147) r.I32(key);
                    r.T32(text);
                    if (r.ok) map[key] = std::move(text);
                }
            }
        }
    }
    if (ver >= 147) {
        // Without this, texts of the game that ran before would stay beside the loaded ones. A
        // save below version 147 has no such map and leaves the global one untouched.
        if (live) GlobalTextMap.clear();
        int32_t n = 0;
        if (r.Count(n, 8, kMaxSavedTextPairs, kMapEntryBytes)) {
            for (int32_t i = 0; i < n && r.ok; ++i) {
                std::string key, text;
                r.T32(key);
                r.T32(text);
                // A snapshot collects the pairs in savedTextMap, from which WriteSave writes them
                // back, and leaves the global map alone.
                if (r.ok) (live ? GlobalTextMap : savedTextMap)[key] = std::move(text);
            }
        }
        r.I32(selectedBgsChannel);
    }
    if (ver >= 151) {
        int32_t mode = 0;
        r.I32(mode);
        if (r.ok) {
            // The global changes only on request, while savedScalingMode takes the stored mode in
            // either case.
            if (setGlobals) FullScreenScalingMode = mode;
            savedScalingMode = mode;
            if (live) LiveVariables().SetSystemVariable(140, mode);
        }
    }
    // Stands before the version 147 block because the order of the stream decides, not the age of
    // a field. Saves below 153 go straight on to the switch count.
    if (ver >= 153) r.I32(value38);
    if (ver >= 147) {
        int32_t n = 0;
        if (r.Count(n, 4, kMaxSavedListEntries, 4)) {
            switchCopy.resize(static_cast<size_t>(n));
            if (n >= 1) {
                r.I32(switchCopy[0]);
                // A snapshot keeps the value only in switchCopy, where WriteSave finds it again.
                if (r.ok && live) RawTextMode = switchCopy[0];
            }
        } else {
            r.ok = false;
        }
    }
    return r.ok;
}
