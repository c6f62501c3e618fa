// The screen calls the runtime core uses (screen size and scale, draw-target
// selection, the present, the scaled full-screen mode), from core/window.h.
#pragma once
#if __has_include("core/window.h")
#include "core/window.h"
#else
// TODO(core): core/window.h is being written; these are its declarations.
extern int ScreenWidth;
extern int ScreenHeight;
extern int ScreenScale;
void SetScaledScreenMode(bool on, bool force);
void SelectDrawScreen(int ignored, bool clear);
void PresentScaledScreen();
#endif
