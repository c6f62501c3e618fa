// Binds the picture layer's hooks (media/picture_host.h) to the runtime: the
// map's scroll and size, the settings, the mouse, the test-play watch and log,
// and special-character expansion of picture file names.
#pragma once

void InstallPictureHooks();
