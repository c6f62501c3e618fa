/*
 * Logs each sound or MIDI call to the call trace and keeps a little state to read back, in one
 * holder built on first access and replaced whole by a reset.
 */
#include "media/media_standin.h"

#include <memory>

#include "base/call_trace.h"

namespace {
struct MediaStandins {
    Game_SoundManager sound;
    Game_MidiPlayer midi;
};
std::unique_ptr<MediaStandins> g_media;
MediaStandins& Standins() {
    if (!g_media) g_media = std::make_unique<MediaStandins>();
    return *g_media;
}
}  // namespace

Game_SoundManager& SoundManager() { return Standins().sound; }
Game_MidiPlayer& GetMidiPlayer() { return Standins().midi; }
void ResetMediaStandins() {
    // The old holder is destroyed here, so references taken earlier from SoundManager() or
    // GetMidiPlayer() dangle.
    g_media = std::make_unique<MediaStandins>();
}

void Game_SoundManager::UpdateFades() { TraceCall("Game_SoundManager::UpdateFades"); }
void Game_SoundManager::StopSe(int) { TraceCall("Game_SoundManager::StopSe"); }
void Game_SoundManager::ReleaseLoadedSounds(bool) { TraceCall("Game_SoundManager::ReleaseLoadedSounds"); }

void Game_SoundManager::Play(const SoundPlayRequest& request) {
    TraceCall("Game_SoundManager::Play");
    // A stop request stores its id of -1 like any other; kind 2 leaves only the trace.
    if (request.kind == 0) {
        bgm.id = request.id;
        bgm.pan = request.pan;
    } else if (request.kind == 1) {
        // Indexing adds a missing channel, so stopping unused channel 3 still creates an entry.
        bgsChannels[request.channel].id = request.id;
        bgsChannels[request.channel].pan = request.pan;
    }
}

void Game_SoundManager::LoadFile(int kind, int id, int, const std::string&) {
    TraceCall("Game_SoundManager::LoadFile");
    // No sound is decoded by the stand-in; the id gets a placeholder handle of 0.
    if (kind == 0) bgmHandles[id] = 0;
    else if (kind == 1) bgsHandles[id] = 0;
}

void Game_MidiPlayer::Stop() { TraceCall("Game_MidiPlayer::Stop"); }
