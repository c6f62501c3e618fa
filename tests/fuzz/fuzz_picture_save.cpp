// Fuzzes the picture and mask-history save blocks: the first two bytes choose
// the save version, the rest is the block. The readers must stop at the end of
// the bytes, size nothing by a damaged count, and leave a list sorted by number
// that writes back without trouble.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/save_stream.h"
#include "media/masks.h"
#include "media/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int16_t version = static_cast<int16_t>(100 + (data[0] | (data[1] << 8)) % 60);
    const bool utf8 = (data[1] & 0x80) != 0;
    {
        SaveStream r;
        r.AdoptBuffer(std::vector<uint8_t>(data + 2, data + size), 0);
        r.saveVersion = version;
        r.utf8Strings = utf8 ? 1 : 0;
        Game_PictureList list;
        list.ReadSave(r);
        for (size_t i = 1; i < list.pictures.size(); ++i)
            if (list.pictures[i - 1].number >= list.pictures[i].number) __builtin_trap();
        SaveStream w;
        w.measureOnly = 1;
        list.WriteSave(w);
        Game_MaskHistory h;
        ReadMaskHistoryInto(r, h);
        WriteMaskHistory(w, h);
    }
    return 0;
}
