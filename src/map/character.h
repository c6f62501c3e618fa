// Game_Character: one figure on the map (a map event, the player or one of the
// five followers). Positions are in half-tiles, drawn positions in quarter
// pixels that glide towards the position, directions are numpad digits.
//
// character.cpp: record, per-frame update, placement, screen positions,
// graphics and picture links. movement.cpp: passage tests, steps, jumps,
// turns, pixel moves. route.cpp: forced and page move routes. path_follow.cpp:
// walking along planned paths. map_save.cpp: the save block.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/flat_int_map.h"
#include "data/records.h"

// Character ids: an event's id (0 or more), the player, the followers.
inline constexpr int kPlayerId = -2;
inline constexpr int kFirstFollowerId = -3;  // followers -3..-7
inline constexpr int kFollowerCount = 5;

class Game_Character {
public:
    Game_Character();
    virtual ~Game_Character() = default;
    Game_Character(const Game_Character&) = default;
    Game_Character& operator=(const Game_Character&) = default;

    // Only map events choose pages; the base does nothing.
    virtual void Refresh(int /*mode*/) {}

    void ApplyGameSettings();
    void Update();
    bool IsMoving();
    // unit 0: tiles, 1: half-tiles. Off-map positions are reported and clamped.
    void MoveTo(int x, int y, int unit);
    // Stands the character on the half-tile field `value` of one axis at
    // once, unchecked: no pixel offset on that axis, the drawn position on the
    // field, no planned path. The other axis is left as it is.
    void PlaceOnField(bool alongX, int value);
    int GetScreenX(bool wrap) const;
    int GetScreenY(bool wrap, int* topBound = nullptr) const;
    int GetBaseScreenY() const;

    // ---- graphics and picture links ----
    void SetGraphic(std::string name);
    void SetLayerGraphic(int layer, std::string name);
    void ReloadAllGraphics();
    void LinkPicture(int picture, int kind, int value);
    bool ShowsSomething() const { return !Graphic.empty() || TileGraphic != -1; }

    // ---- movement (movement.cpp) ----
    bool CanMove(int x, int y, int direction);
    bool CanMoveToValidCell(int x, int y, int direction);
    bool MoveDir(int d, bool turnFirst);  // 1..9 without 5
    bool MoveDown(bool t) { return MoveDir(2, t); }
    bool MoveLeft(bool t) { return MoveDir(4, t); }
    bool MoveRight(bool t) { return MoveDir(6, t); }
    bool MoveUp(bool t) { return MoveDir(8, t); }
    void MoveRandomStep();
    void MoveTowardPlayerStep();
    void MoveAwayFromPlayer();
    void MoveForward();
    void MoveBackward();
    bool MoveTowardTarget(bool byCharacter, int a, int b);
    bool JumpBySteps(int64_t dx, int64_t dy);
    bool JumpByHalfTiles(int64_t dx, int64_t dy);
    void TurnRight();
    void TurnLeft();
    void TurnRandom();
    void TurnTowardPlayer();
    void TurnAwayFromPlayer();
    void FaceMovement(int dx, int dy);
    void MoveByPixels(int dx, int dy);
    void Face(int d);
    int DiagonalFacing(int d) const;
    // Distances to the player across the seams of looping maps.
    void DistanceToPlayer(int* dx, int* dy) const;

    // ---- routes (route.cpp) ----
    void SetMoveRoute(Data_MoveRoute route);
    void RunMoveRoute();
    void ResolveRouteSelfVariables();

    // ---- path following (path_follow.cpp) ----
    bool FindPathTo(int tx, int ty, bool avoidCharacters, std::deque<std::pair<int, int>>& out,
                    bool shortPlan);
    int NextPathStep(int mode, int tx, int ty, int options, int* outX, int* outY);
    bool HasPathTarget() const { return PathTargetX != -1 || PathTargetY != -1; }
    void ClearPathTarget();

    // ---- save block (map_save.cpp) ----
    bool WriteSave() const;
    // The same block with `savedInts` in place of SavedInts.
    bool WriteSave(const std::vector<int32_t>& savedInts) const;
    bool ReadSave(bool apply);
    // The erased flag the save block holds.
    virtual bool SavesAsErased() const { return Erased != 0; }

    bool IsPlayer_() const { return IsPlayer != 0; }
    bool IsPartyMember() const { return IsPlayer || IsFollower; }

    // ---- fields ----
    zm::FlatIntMap<std::string> LayerGraphics;
    std::string Graphic;
    int32_t Id = kPlayerId;
    int32_t X = 0, Y = 0;
    int32_t DrawnX = 0, DrawnY = 0;
    int32_t TileGraphic = -1;
    int16_t Opacity = 255;
    int16_t BlendMode = 0;
    int16_t Direction = 2;
    int16_t Pattern = 1;
    int16_t StopPattern = 0;
    int16_t PageDirection = 2;
    int16_t ChipKind = 0;
    uint8_t ForcedRouteRunning = 0;
    uint8_t PassThrough = 0;
    uint8_t IsPlayer = 0;
    uint8_t EightDirectionChips = 0;
    int16_t MoveType = 0;
    int16_t MoveSpeed = 3;
    int16_t AnimationSpeed = 2;
    int16_t MoveFrequency = 6;
    int16_t AnimationStep = 0;
    int16_t BasePattern = 0;
    int32_t StopCounter = 0;
    int32_t JumpFramesLeft = 0;
    int32_t JumpPeak = 0;
    int32_t RouteWait = 0;
    int32_t DirectionBeforeEvent = 0;
    Data_MoveRoute Route;
    Data_MoveRoute SavedPageRoute;
    // Held as int32 so that long routes index correctly; the save block keeps int16.
    int32_t RouteStep = 0;
    int32_t SavedRouteStep = 0;
    // Counts the page applies that replaced `Route` (run state, not saved): a
    // route step that writes a variable sees whether its route was replaced.
    uint32_t RouteReplacements = 0;
    uint8_t WalkAnimation = 1;
    uint8_t StepAnimation = 0;
    uint8_t DirectionFix = 0;
    uint8_t DrawAboveAll = 0;
    uint8_t DirectionSaved = 0;
    int32_t StepSize = 1;
    // A step is one half tile or two (the move commands' setting).
    static constexpr int32_t kMinStepSize = 1, kMaxStepSize = 2;
    // An effect's frames and sizes beyond any use are limited so that no
    // counter of the effect overflows.
    static constexpr int32_t kEffectLimit = 100000000;
    // A position (half tiles) or pixel offset a load takes: the drawn position
    // made of them, and a scroll taken from it, stay within 32 bits.
    static int32_t PositionLimit();
    static constexpr int32_t kPixelOffsetLimit = INT32_MAX / 16;
    uint8_t Tall = 0;
    uint8_t SlideAlongWalls = 0;
    uint8_t SlideThisMove = 0;
    int16_t ShadowShown = -1;
    uint8_t Erased = 0;
    uint8_t IsFollower = 0;
    uint8_t Stepped = 0;  // the player: steps since the followers' last update
    uint8_t Moving = 0;
    uint8_t MovingLastFrame = 0;
    int32_t Height = 0;
    std::vector<int32_t> SavedInts;
    int32_t CellWidth = 0, CellHeight = 0;
    int32_t FlashColour = 0, FlashFrames = 1, FlashFramesLeft = 0;
    int32_t ShakeAmplitudeX = 0, ShakeAmplitudeY = 0, ShakeCount = 0, ShakeHalfPeriod = 1, ShakeCounter = 0;
    int32_t OffsetX = 0, OffsetY = 0;
    int32_t CycleValue = 0, CycleLength = 0, CycleCounter = 0, CycleMode = 0;
    int32_t LastMoveDirection = 0;
    uint8_t MovingTwoFramesAgo = 0;
    int32_t PixelMoveHold = 0;
    std::vector<uint8_t> ExtraBytes = std::vector<uint8_t>(1, 0);
    std::vector<int32_t> Trail;
    int32_t FadeTarget = 0, FadeStart = 0, FadeFramesLeft = 0, FadeFrames = 0;
    int32_t ForcedCell = 0;
    int32_t AnimationMode = 0;
    int32_t GraphicsChanged = 0;
    uint8_t MaskMode = 0;
    int32_t PixelX = 0, PixelY = 0;
    int32_t PixelMovePending = 0, PixelCellChanged = 0;
    int32_t PixelDirX = 0, PixelDirY = 0;
    int32_t PixelDeltaX = 0, PixelDeltaY = 0;
    int32_t PixelDeltaXLast = 0, PixelDeltaXBefore = 0, PixelDeltaYLast = 0, PixelDeltaYBefore = 0;
    std::vector<int32_t> PixelTrailX, PixelTrailY;
    uint8_t PixelMoved = 0;
    std::array<PictureLinks, 4> LinkedPictures;  // kinds -1, 0, 1, 2
    uint8_t HasLinkedPictures = 0;
    zm::FlatIntMap<uint8_t> LayerReload;
    int32_t EventExtraSaved = 0;
    int32_t TemplateId = -999;
    std::array<int32_t, 6> SavedStartData{-999, 0, -1, -1, -1, 0};
    double AnimationClock = 0;
    int32_t PathFlags = 0;
    std::deque<std::pair<int32_t, int32_t>> PathPoints;
    std::deque<std::pair<int32_t, int32_t>> PathLookahead;
    int32_t PathTargetX = -1, PathTargetY = -1;
    int32_t PathReplanCountdown = 0;

protected:
    void GlideStep(int m);
    void StandingStep(int m);
    bool OrthogonalStep(int d, bool turnFirst);
    bool DiagonalStep(int d, bool turnFirst);
    // Records a step of the player for the followers (no-op for others).
    void RecordStepIfPlayer(int d);
    // The directional, random, approach, forward and target steps of a page
    // route; map events override them. Forced routes never use these.
    virtual bool RouteDirStep(int d) { return MoveDir(d, true); }
    virtual void RouteRandomStep() { MoveRandomStep(); }
    virtual void RouteTowardPlayerStep() { MoveTowardPlayerStep(); }
    virtual void RouteForward() { MoveForward(); }
    virtual bool RouteTowardTarget(bool byCharacter, int a, int b) {
        return MoveTowardTarget(byCharacter, a, b);
    }
    // The shared route loop; page is set for a map event's page route.
    void RunRouteLoop(bool page);
    int RewriteRouteArg(int v, bool page);
};

// Raised by every graphic change of a character (and the tile-set command);
// the frame update reloads the event sprites while it is set, then clears it.
extern int CharacterGraphicsChanged;

// Speed table value (quarter pixels per frame) of a move speed for the player
// and followers or for events; the index is clamped to 0..6.
int CharacterSpeed(int moveSpeed, bool party);
// Frames per pattern change of an animation speed (clamped to 0..6).
int AnimationFrames(int animationSpeed);
// Forgets the once-per-run animation-table adjustment (tests, new runs).
void ResetCharacterTables();

// Places (x, y) across the loop seam for touch tests (modes 0..3).
bool ShiftPositionForLoop(int mode, int& x, int& y);
// Centres the map scroll on a half-tile position.
void CentreScrollOn(int x, int y);
// The error location the next MoveTo reports (set by the commands that place
// characters); consumed by MoveTo.
struct MoveToRequester {
    int mapId = -1, mapEvent = -1, commonEvent = -1, line = -1;
    bool set = false;
};
MoveToRequester& MoveToRequesterLocation();

// Settings the player reads. Offsets in pixels, the player's shadow number
// and the follower spacing are read from the game state on every call of
// MapCamera() (the defaults hold without one). The lock bits (1 horizontal,
// 2 vertical) and the following-on flag live here: reset for a new game and
// carried by the player's save block.
struct MapCameraSettings {
    int lockBits = 0;
    int offsetX = 0, offsetY = 0;
    int followerSpacing = 2;
    int followingOn = 1;
    int playerShadow = 0;
};
MapCameraSettings& MapCamera();
