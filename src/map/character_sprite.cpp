#include "map/character_sprite.h"

#include <utility>

#include "map/character.h"
#include "map/game_map.h"
#include "map/map_util.h"
#include "map/player.h"

int SpriteCodeOfCharacterId(int characterId) {
    if (characterId == kPlayerId) return kPlayerSpriteCode;
    if (characterId <= kFirstFollowerId && characterId > kFirstFollowerId - kFollowerCount)
        return kFirstFollowerSpriteCode - (kFirstFollowerId - characterId);
    if (characterId >= 0) return GameMap().FindEventIndex(characterId);
    return -1;
}

namespace {
int CodeOf(const Game_Character& c) {
    if (c.IsPlayer) return kPlayerSpriteCode;
    if (c.IsFollower) {
        const auto& f = GamePlayer().Followers;
        for (size_t i = 0; i < f.size(); ++i)
            if (&f[i] == &c) return kFirstFollowerSpriteCode - static_cast<int>(i);
        return SpriteCodeOfCharacterId(c.Id);
    }
    return GameMap().FindEventIndex(c.Id);
}
}  // namespace

Game_CharacterSprite::Game_CharacterSprite(Game_Character& owner) : Game_CharacterSprite(CodeOf(owner)) {}

Game_CharacterSprite::Game_CharacterSprite(int spriteCode) : ownerCode_(spriteCode) {
    Columns = GameDat().Byte(1) == 4 ? 3 : 6;
    if (spriteCode >= 0) Bind(spriteCode);
}

Game_CharacterSprite::~Game_CharacterSprite() = default;

Game_Character* Game_CharacterSprite::Owner() const {
    if (ownerCode_ == kPlayerSpriteCode) return &GamePlayer();
    if (ownerCode_ <= kFirstFollowerSpriteCode && ownerCode_ > kFirstFollowerSpriteCode - kFollowerCount) {
        auto& f = GamePlayer().Followers;
        const size_t k = static_cast<size_t>(kFirstFollowerSpriteCode - ownerCode_);
        return k < f.size() ? &f[k] : nullptr;
    }
    if (ownerCode_ >= 0) {
        auto& ev = GameMap().Events;
        if (static_cast<size_t>(ownerCode_) < ev.size()) return ev[static_cast<size_t>(ownerCode_)].get();
    }
    return nullptr;
}

void Game_CharacterSprite::Bind(int eventIndex) {
    OwnerId = -1;
    auto& ev = GameMap().Events;
    if (eventIndex >= 0 && static_cast<size_t>(eventIndex) < ev.size()) {
        ownerCode_ = eventIndex;
        OwnerId = ev[static_cast<size_t>(eventIndex)]->Id;
    }
}

void Game_CharacterSprite::Draw(int, bool) {}
void Game_CharacterSprite::DrawShadow(int) {}
void Game_CharacterSprite::DrawLinkedPictures(int, int, bool) {}
int Game_CharacterSprite::UpdateFrame() { return Cell; }
void Game_CharacterSprite::ApplyLayerBlend(int, int, bool) {}
void Game_CharacterSprite::LoadGraphics(bool) {}
std::string Game_CharacterSprite::ParseGraphicOptions(const std::string& name, int) { return name; }
int32_t Game_CharacterSprite::BuildXyImage(const std::string&, int, int, int) { return 0; }
bool Game_CharacterSprite::Prepare(int, bool, bool) { return false; }
void Game_CharacterSprite::DeleteXyGraph(int) {}
void Game_CharacterSprite::DrawLayerPart(int, int, bool, bool, int, int, int) {}

Game_LayerImage::Game_LayerImage(Game_LayerImage&& o) noexcept { *this = std::move(o); }
Game_LayerImage& Game_LayerImage::operator=(Game_LayerImage&& o) noexcept {
    if (this == &o) return *this;
    Release();
    OffsetX = o.OffsetX; OffsetY = o.OffsetY; Hue = o.Hue; Saturation = o.Saturation;
    Brightness = o.Brightness; ScalePercent = o.ScalePercent; Mode = o.Mode; Opacity = o.Opacity;
    Blur = o.Blur; Low = o.Low; High = o.High;
    FilteredGraph = o.FilteredGraph;
    Cells = std::move(o.Cells);
    FileName = std::move(o.FileName);
    o.FilteredGraph = -1;
    o.Cells.clear();
    return *this;
}
Game_LayerImage::~Game_LayerImage() { Release(); }
void Game_LayerImage::ResetOptions() {}
void Game_LayerImage::Load(const std::string&, int, int) {}
void Game_LayerImage::Release() {}
