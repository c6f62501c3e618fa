#include "interp/tile_index.h"

#include "base/intmath.h"
#include "data/gamedat.h"

namespace interp {

int32_t ConvertTileIndex(int32_t index, int32_t direction) {
    if (GameDataVersion() >= 230 && GameDat().optionFlag != 0) return index;
    // Chip numbers come from variables: near the int limit the shift wraps.
    if (direction == 1) return index >= 16 ? zm::WrapAdd(index, 16) : index;
    if (direction == -1) {
        if (index >= 16 && index <= 31) return -1;
        return index >= 32 ? index - 16 : index;
    }
    return index;
}

}  // namespace interp
