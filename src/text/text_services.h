// What the text subsystem uses of the pictures and the sound layer, reached through hooks that the runtime installs (text sits beside
// those subsystems, not above them). An empty hook gives the neutral answer
// written beside it.
#pragma once
#include <functional>
#include <string>

struct TextServices {
    // File name of picture n; empty hook or no picture: "<<NotFound>>".
    std::function<std::string(int n)> pictureFileName;
    // Plays sound effect `id` of the system database (channel -1, no fade) [nothing].
    std::function<void(int id)> playSystemSoundEffect;
    // Registers a sound-effect file by name with volume and tempo percent and
    // returns its row id; -1 when the file is found nowhere (the text reports
    // it); -3 when the sound layer has no row for it for another reason, which
    // it reported itself where there was one to report [-2: no sound layer, the
    // code then plays nothing and reports nothing].
    std::function<int(const std::string& name, int volume, int tempo)> registerSoundFile;
    // Plays a registered row as a sound effect on channel 0 [nothing].
    std::function<void(int id)> playSoundRow;
    // The draw filter restored after sharp inline images (0 nearest, 1 bilinear).
    int defaultDrawFilter = 0;
};

TextServices& TextHooks();
