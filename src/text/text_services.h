// What the text subsystem uses of the pictures, the XY arrays and the sound
// layer, reached through hooks that the runtime installs (text sits beside
// those subsystems, not above them). An empty hook gives the neutral answer
// written beside it.
#pragma once
#include <functional>
#include <string>

struct TextServices {
    // File name of picture n; empty hook or no picture: "<<NotFound>>".
    std::function<std::string(int n)> pictureFileName;
    // XY arrays, numbered (named false, key the number in decimal) or named.
    // arrayExists [false]; ySize, columnCount, columnLength [0]; value [0].
    std::function<bool(bool named, const std::string& key)> xyArrayExists;
    std::function<int(bool named, const std::string& key)> xyYSize;
    std::function<int(bool named, const std::string& key)> xyColumnCount;
    std::function<int(bool named, const std::string& key, int x)> xyColumnLength;
    std::function<int(bool named, const std::string& key, int x, int y)> xyValue;
    // Plays sound effect `id` of the system database (channel -1, no fade) [nothing].
    std::function<void(int id)> playSystemSoundEffect;
    // Registers a sound-effect file by name with volume and tempo percent and
    // returns its row id, -1 when the file is missing [-2: no sound layer, the
    // code then plays nothing and reports nothing].
    std::function<int(const std::string& name, int volume, int tempo)> registerSoundFile;
    // Plays a registered row as a sound effect on channel 0 [nothing].
    std::function<void(int id)> playSoundRow;
    // The draw filter restored after sharp inline images (0 nearest, 1 bilinear).
    int defaultDrawFilter = 0;
};

TextServices& TextHooks();
