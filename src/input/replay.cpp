#include "input/replay.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "catalogue/catalogue.h"
#include "base/format.h"
#include "base/services.h"
#include "data/run_state.h"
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
    seeds.clear();
    rankIndex_ = rank_ = 0;
    currentBits = 0;
    runLength = 0;
    playIndex = 0;
    Append(kSeedRecord, static_cast<int32_t>(GameRandom(1, 0)));
    playedFrames = 0;
}

void Game_Replay::ReleaseReplayBuffers() {
    std::vector<uint8_t>().swap(codes);
    std::vector<uint8_t>().swap(values);
    std::vector<int32_t>().swap(seeds);
    rankIndex_ = rank_ = 0;
}

void Game_Replay::Append(uint8_t code, int32_t value) {
    codes.push_back(code);
    if (code >= kSeedRecord) {
        values.push_back(0);
        seeds.push_back(value);
    } else {
        values.push_back(static_cast<uint8_t>(value));
    }
}

size_t Game_Replay::SeedPlace(size_t i) const {
    if (i < rankIndex_ || rankIndex_ > codes.size()) rankIndex_ = rank_ = 0;
    for (; rankIndex_ < i; ++rankIndex_)
        if (codes[rankIndex_] >= kSeedRecord) ++rank_;
    return rank_;
}

int32_t Game_Replay::Value(size_t i) const {
    if (i >= codes.size() || i >= values.size()) return 0;
    if (codes[i] < kSeedRecord) return values[i];
    const size_t place = SeedPlace(i);
    return place < seeds.size() ? seeds[place] : 0;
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
                const int32_t saved = Value(i);
                if (static_cast<uint32_t>(saved) != seed) {
                    notices_.push_back(TranslateFormat("乱数シードが違います 保存=%d 現在=%d",
                                                       {saved, static_cast<long long>(seed)}));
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

int64_t Game_Replay::MostRecordedFrames(int64_t playSeconds) {
    const int64_t multiplier = std::max(1, FrameMultiplier);
    return (std::max<int64_t>(playSeconds, 0) + 1) * (1000 / (16 * multiplier) + 1) + 1;
}

bool Game_Replay::ReadReplayBlock() {
    SaveStream& s = GetSaveStream();
    uint8_t flag = 0;
    if (!s.ReadU8(&flag)) return false;
    if (flag != 1) return true;
    int32_t count = 0;
    if (!s.ReadI32(&count)) return false;
    // A record holds no more frames than the play time of its game state
    // made, nor more entries than two a frame, nor more than a fixed number
    // of entries: more is damage. (The bound is kept in 64 bits: twice the
    // frames of the longest play time is past any 32-bit count.)
    const int64_t mostFrames = s.savedPlaySeconds < 0 ? INT64_MAX / 4 : MostRecordedFrames(s.savedPlaySeconds);
    if (count > kMostSavedEntries || count > 2 * mostFrames) {
        s.overrun = 1;
        return false;
    }
    // Every entry takes at least two bytes (a code and a one-byte value), and
    // two bytes once read.
    if (!s.Claim(count, 2, 2)) return false;
    std::vector<uint8_t> newCodes(static_cast<size_t>(count));
    std::vector<uint8_t> newValues(static_cast<size_t>(count));
    std::vector<int32_t> newSeeds;
    int64_t frames = 0;
    for (size_t i = 0; i < newCodes.size();) {
        // The entries are taken from the stream's bytes a stretch at a time.
        const int64_t most = std::min<int64_t>(s.Remaining(), 4096);
        const uint8_t* p = s.Peek(most);
        if (!p) return false;
        int64_t at = 0;
        while (i < newCodes.size() && at < most) {
            const uint8_t code = p[at];
            const int64_t size = code < kSeedRecord ? 2 : 5;
            if (at + size > most) break;
            newCodes[i] = code;
            if (code < kSeedRecord) {
                newValues[i] = p[at + 1];
                // An entry of no frames counts as one: the recorder makes
                // none, and a record of them would otherwise be bounded by
                // nothing but its count.
                frames += code == 0 ? 1 : code;
            } else {
                // A value of four bytes, charged as it is kept.
                if (!s.Build(static_cast<int64_t>(sizeof(int32_t)))) return false;
                int32_t v = 0;
                std::memcpy(&v, p + at + 1, 4);
                newSeeds.push_back(v);
            }
            at += size;
            ++i;
        }
        // An entry the body's last bytes cannot hold.
        if (at == 0) {
            s.overrun = 1;
            return false;
        }
        s.cursor += static_cast<int32_t>(at);
        if (frames > mostFrames) {
            s.overrun = 1;
            return false;
        }
    }
    codes = std::move(newCodes);
    values = std::move(newValues);
    seeds = std::move(newSeeds);
    rankIndex_ = rank_ = 0;
    return true;
}

void Game_Replay::WriteReplayBlock() { GetSaveStream().WriteU8(0); }

uint32_t Game_Replay::RecordedSeed() const {
    const size_t count = std::min(codes.size(), values.size());
    for (size_t i = 0; i < count; ++i)
        if (codes[i] == kSeedRecord) return static_cast<uint32_t>(Value(i));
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
