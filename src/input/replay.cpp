#include "input/replay.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "base/services.h"
#include "data/save_stream.h"

bool ReplayPlaying = false;
bool ReplayFinished = false;

namespace {

constexpr int kMaxRun = 240;         // frames per run entry
constexpr uint8_t kSeedRecord = 250;
constexpr uint8_t kSeedCheck = 251;
constexpr int kFirstCheckedIndex = 10;  // seed checks before this entry are not compared

std::unique_ptr<Game_Replay> g_replay;

}  // namespace

uint8_t ReplayKeys::Pack() const {
    return static_cast<uint8_t>((up ? 1 : 0) | (down ? 2 : 0) | (left ? 4 : 0) | (right ? 8 : 0) |
                                (decide ? 16 : 0) | (cancel ? 32 : 0) | (sub ? 64 : 0) |
                                (extra ? 128 : 0));
}

ReplayKeys ReplayKeys::Unpack(int bits) {
    ReplayKeys k;
    k.up = (bits & 1) != 0;
    k.down = (bits & 2) != 0;
    k.left = (bits & 4) != 0;
    k.right = (bits & 8) != 0;
    k.decide = (bits & 16) != 0;
    k.cancel = (bits & 32) != 0;
    k.sub = (bits & 64) != 0;
    k.extra = (bits & 128) != 0;
    return k;
}

Game_Replay::Game_Replay() { ResetReplay(); }

void Game_Replay::ResetReplay() {
    codes.clear();
    values.clear();
    currentBits = 0;
    runLength = 0;
    playIndex = 0;
    Append(kSeedRecord, static_cast<int32_t>(GameRandom(1, 0)));
    playedFrames = 0;
}

void Game_Replay::ReleaseReplayBuffers() {
    std::vector<uint8_t>().swap(codes);
    std::vector<int32_t>().swap(values);
}

void Game_Replay::Append(uint8_t code, int32_t value) {
    codes.push_back(code);
    values.push_back(value);
}

void Game_Replay::Record(const ReplayKeys& keys) {
    const uint8_t bits = keys.Pack();
    if (bits == currentBits) {
        if (++runLength >= kMaxRun) {
            Append(static_cast<uint8_t>(kMaxRun), currentBits);
            runLength = 0;
        }
        return;
    }
    if (runLength != 0) Append(static_cast<uint8_t>(runLength), currentBits);
    currentBits = bits;
    runLength = 1;
}

void Game_Replay::FlushPendingRun() {
    if (runLength > 0) Append(static_cast<uint8_t>(runLength), currentBits);
    runLength = 0;
}

ReplayKeys Game_Replay::ReplayNextKeys() {
    ReplayKeys out;
    const size_t count = std::min(codes.size(), values.size());
    while (playIndex >= 0 && static_cast<size_t>(playIndex) < count) {
        const size_t i = static_cast<size_t>(playIndex);
        const uint8_t code = codes[i];
        if (code >= kSeedRecord) {
            if (code == kSeedCheck && playIndex >= kFirstCheckedIndex) {
                const uint32_t seed = GameRandom(1, 0);
                if (static_cast<uint32_t>(values[i]) != seed) {
                    notices_.push_back(TranslateFormat("乱数シードが違います 保存=%d 現在=%d",
                                                       {values[i], static_cast<long long>(seed)}));
                }
            }
            ++playIndex;
            continue;
        }
        if (code == 0) {
            ++playIndex;
            continue;
        }
        if (values[i] != 0) out = ReplayKeys::Unpack(values[i]);
        codes[i] = static_cast<uint8_t>(code - 1);
        ++playedFrames;
        return out;
    }
    notices_.push_back(Translate("リプレイデータが終了しました"));
    ReplayFinished = true;
    ++playedFrames;
    return out;
}

std::vector<std::string> Game_Replay::TakeNotices() { return std::exchange(notices_, {}); }

bool Game_Replay::ReadReplayBlock() {
    SaveStream& s = GetSaveStream();
    uint8_t flag = 0;
    if (!s.ReadU8(&flag)) return false;
    if (flag != 1) return true;
    int32_t count = 0;
    if (!s.ReadI32(&count)) return false;
    // Every entry takes at least two bytes (a code and a one-byte value), and
    // a byte and an int once read.
    if (!s.Claim(count, 2, 5)) return false;
    std::vector<uint8_t> newCodes(static_cast<size_t>(count));
    std::vector<int32_t> newValues(static_cast<size_t>(count));
    for (size_t i = 0; i < newCodes.size(); ++i) {
        if (!s.ReadU8(&newCodes[i])) return false;
        if (newCodes[i] < kSeedRecord) {
            uint8_t v = 0;
            if (!s.ReadU8(&v)) return false;
            newValues[i] = v;
        } else if (!s.ReadI32(&newValues[i])) {
            return false;
        }
    }
    codes = std::move(newCodes);
    values = std::move(newValues);
    return true;
}

void Game_Replay::WriteReplayBlock() { GetSaveStream().WriteU8(0); }

uint32_t Game_Replay::RecordedSeed() const {
    const size_t count = std::min(codes.size(), values.size());
    for (size_t i = 0; i < count; ++i)
        if (codes[i] == kSeedRecord) return static_cast<uint32_t>(values[i]);
    return 0;
}

Game_Replay& GameReplay() {
    if (!g_replay) g_replay = std::make_unique<Game_Replay>();
    return *g_replay;
}

void ResetGameReplay() { g_replay = std::make_unique<Game_Replay>(); }

void DestroyGameReplay() { g_replay.reset(); }

void StartReplayPlayback(const Game_Replay& record) {
    GameReplay() = record;
    ReplayPlaying = true;
    ReplayFinished = false;
}
