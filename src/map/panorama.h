// The panorama (drawn behind the tiles) and the fog (drawn over the scene):
// one image each, repeated with wrap-around from a scroll offset that moves by
// its own speed, follows the map scroll through a parallax divisor, shakes
// with the map and follows the map zoom and the screen scale. Their settings
// (number, file text, speeds, parallax, fog blend and opacity) live in the
// game state so that they are saved; these objects only hold the loaded image
// and the running offsets.
#pragma once
#include <cstdint>
#include <string>

class Game_State;

class Game_ScrollLayer {
public:
    explicit Game_ScrollLayer(bool fog) : isFog(fog) {}
    void ChangeImage();
    void ChangeImageByName();
    void UpdateScroll();
    void Draw();
    // Back to no image (scene set-up).
    void Clear();
    // A save made while a by-name request waits for the next draw: the
    // settings in `gs` as that draw leaves them (the file text's first line,
    // the speeds and parallax of a multi-line text, the number -2, or -1 for
    // an empty name). Reads the scene's objects not at all, so that a save
    // before any map settles it too; false when no request waits.
    static bool SettleRequestForSave(Game_State& gs, bool fog);
    // The rebuild after a refused load's put-back: the layer takes the scroll
    // `running` had once its image is loaded again, in place of a start at 0.
    void KeepScrollForReload(const Game_ScrollLayer& running);

    int32_t shownNumber = -1;
    int32_t imageSet = -1;
    int32_t width = 0, height = 0;
    int32_t offsetX = 0, offsetY = 0;  // eighths of a pixel
    int32_t accumX = 0, accumY = 0;

private:
    struct Settings {
        int32_t* number;
        std::string* text;
        int32_t* speedX;
        int32_t* speedY;
        int32_t* parallax;
    };
    static Settings SettingsOf(Game_State& gs, bool fog);
    static std::string TakeFileText(const Settings& s, bool fog);
    bool GetSettings(Settings& s) const;
    bool isFog;
    bool keepScroll = false;
    int32_t keptOffsetX = 0, keptOffsetY = 0, keptAccumX = 0, keptAccumY = 0;
};

class Game_Panorama : public Game_ScrollLayer {
public:
    Game_Panorama() : Game_ScrollLayer(false) {}
};

class Game_Fog : public Game_ScrollLayer {
public:
    Game_Fog() : Game_ScrollLayer(true) {}
};
