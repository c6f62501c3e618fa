// Game_Player: the player character with its five followers: input steps,
// the camera, loop wrap, triggers of map events, routes and the trail the
// followers walk.
#pragma once
#include <array>

#include "map/character.h"

class Game_Player : public Game_Character {
public:
    Game_Player();

    void Update(bool input, bool movement);
    void RecordStep(int direction);
    void RecordPixelStep(int dx, int dy);
    void GatherFollowers();
    // In a block read from a save (the saved ints kept as read): drops the
    // rest of a step under way on one axis, for a position written into it.
    void EndSavedStep(bool alongX);
    bool CheckTriggersHere(const std::array<uint8_t, 11>& kinds);
    bool CheckTriggersThere(const std::array<uint8_t, 11>& kinds);
    bool TouchEventsAt(int x, int y, int direction);
    void UpdateFollowers();
    bool FreeToAct();

    bool WriteSave() const;
    bool ReadSave(bool apply);

    uint8_t MovedByInput = 0;
    // A player read from a save without applying it (a block of another
    // layout written again in this one): its block keeps the saved ints of
    // its file (the camera lock and following flag that save loads with), not
    // the running game's settings.
    uint8_t KeepsSavedSettings = 0;
    uint8_t CopySteps = 0;
    int32_t CopiedStep = 0;
    // The directions of the steps copied since the followers' last update,
    // oldest first (run state: a route run at once steps more than once a
    // frame).
    std::vector<int32_t> CopiedSteps;
    std::vector<Game_Character> Followers;

private:
    void FollowCamera(int oldDrawnX, int oldDrawnY);
    void WrapLoop();
};

Game_Player& GamePlayer();
// Follower k (0..4), or null.
Game_Character* GameFollower(int k);
// A character by id: -2 the player, -3..-7 followers, 0 and up map events.
Game_Character* FindMapCharacter(int id);
// Rebuilds the player and followers with the current game settings.
void ResetPartyForNewGame();
// Whether an event runs in the main interpreter (a command list is held).
bool MainInterpreterBusy();
