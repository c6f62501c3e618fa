// The few drawing settings of the map scene that live in the game state, read
// in one place: smooth tile drawing (game-state value 122), the tile image
// mode (the game state's tile drawing switch), the tile mask mode, and the zoomed-window flag that every tile
// draw clears and the row sorter reads (held here, not saved).
#pragma once

struct SceneDrawState {
    int zoomedWindow = 0;
    int SmoothTileMode() const;
    int TileImageMode() const;
    int TileMaskMode() const;
};

SceneDrawState& SceneDrawSettings();
