// Hidden codes between image files and XY arrays: one pixel or the size of an
// image file, an image's channels into XY arrays, XY arrays into a PNG file,
// and the lists of XY arrays. The image-file services do the file work and
// keep every path inside the game folder; these codes read the arguments,
// prepare the arrays and add notes about arrays they create or miss.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/textutil.h"
#include "data/run_state.h"
#include "data/xy_arrays.h"
#include "interp/hidden_internal.h"
#include "interp/interpreter.h"
#include "media/image_files.h"
#include "text/text_codes.h"

namespace hidden {
namespace {

constexpr std::array<const char*, 4> kChannelNames{"A", "R", "G", "B"};

struct Channel {
    bool given = false;
    int32_t number = 0;
    std::string name;
};

struct ChannelArgs {
    std::array<Channel, 4> channels;  // alpha, red, green, blue
    size_t after = 2;                  // end of "/B=", or 2 without it
};

// "/A=" .. "/B=": each marker searched from the end of the last one found; a
// value runs to the next marker found, the last one to ">>" (load) or to the
// nearer of "/" and ">>" (save). An empty value gives no channel.
ChannelArgs ReadChannels(const std::string& t, bool named, bool save) {
    static constexpr std::array<std::string_view, 4> markers{"/A=", "/R=", "/G=", "/B="};
    std::array<size_t, 4> at{};
    size_t cursor = 2;
    for (size_t i = 0; i < 4; ++i) {
        at[i] = Find(t, markers[i], cursor);
        if (at[i] != npos) cursor = at[i] + 3;
    }
    ChannelArgs out;
    if (at[3] != npos) out.after = at[3] + 3;
    for (size_t i = 0; i < 4; ++i) {
        if (at[i] == npos) continue;
        const size_t start = at[i] + 3;
        size_t stop = npos;
        for (size_t j = i + 1; j < 4 && stop == npos; ++j) stop = at[j];
        std::string value;
        if (stop != npos) value = t.substr(start, stop - start);
        else if (save) value = NameAt(t, start);
        else {
            const size_t close = Find(t, ">>", start);
            value = close == npos ? Rest(t, start) : t.substr(start, close - start);
        }
        if (value.empty()) continue;
        Channel& c = out.channels[i];
        c.given = true;
        if (named) c.name = std::move(value);
        else c.number = NumberAt(value, 0);
    }
    return out;
}

bool Exists(const Channel& c, bool named) { return named ? NamedXyArrayExists(c.name) : XyArrayExists(c.number); }

std::string ArrayLabel(const Channel& c, bool named) {
    return named ? "\"" + c.name + "\"" : IntToText(c.number);
}

XyArray* LiveArray(const Channel& c, bool named) {
    Game_XyArrays& store = LiveXyArrays();
    if (named) {
        auto it = store.namedArrays.find(c.name);
        return it == store.namedArrays.end() ? nullptr : &it->second;
    }
    auto it = store.numberedArrays.find(c.number);
    return it == store.numberedArrays.end() ? nullptr : &it->second;
}

// The file name after the first ">>" at or after from; "" without one. The
// operand was expanded by the string operation: backslash marks go back to
// backslashes.
std::string FileAfter(const std::string& t, size_t from) {
    const size_t close = Find(t, ">>", from);
    return close == npos ? std::string() : ConvertControlCodes(Rest(t, close + 2));
}

}  // namespace

std::string ImageArgb(Game_Interpreter&, const std::string& t, size_t end) {
    const int32_t x = NumberAt(t, end);
    const size_t yAt = Find(t, "/Y=", end);
    if (yAt == npos) return "<<ERROR>> Missing \"/Y=\"";
    const int32_t y = NumberAt(t, yAt + 3);
    const size_t close = Find(t, ">>", yAt + 4);
    if (close == npos) return "<<ERROR>> Missing \">>\"";
    return GetImageFilePixel(RunState().loadedSoftImages, ConvertControlCodes(Rest(t, close + 2)), x, y);
}

std::string ImageSize(Game_Interpreter&, const std::string& t, size_t end) {
    return GetImageFileSize(RunState().loadedSoftImages, ConvertControlCodes(Rest(t, end)));
}

std::string LoadImageToXy(Game_Interpreter&, const std::string& t, size_t end) {
    const char kind = end < t.size() ? t[end] : '\0';
    if (kind != 'N' && kind != '/') return "<<Error>> Invalid Code <<LOAD_IMAGE_TO_XY?";
    const bool named = kind == 'N';
    const ChannelArgs args = ReadChannels(t, named, false);
    const std::string file = FileAfter(t, args.after);
    if (file.empty()) return "<<NotFound>>";
    std::string notes;
    for (size_t i = 0; i < 4; ++i) {
        const Channel& c = args.channels[i];
        if (c.given && !Exists(c, named))
            notes += std::string("\n") + kChannelNames[i] + " = New XY[" + ArrayLabel(c, named) + "] created.";
    }
    std::array<XyArray, 4> scratch;
    std::array<XyArray*, 4> arrays{};
    for (size_t i = 0; i < 4; ++i) {
        const Channel& c = args.channels[i];
        if (!c.given) {
            arrays[i] = &scratch[i];
            continue;
        }
        if (named) ResizeNamedXyArray(0, c.name);
        else ResizeXyArray(c.number, 0);
        arrays[i] = LiveArray(c, named);
        if (!arrays[i]) arrays[i] = &scratch[i];
    }
    // The given arrays grow to the image's size: within the arrays' total
    // limit, as every other growth (so that the arrays a save holds never pass it).
    auto mayGrow = [&](int width, int height) {
        if (width <= 0 || height <= 0) return true;
        int64_t growth = 0;
        for (size_t i = 0; i < 4; ++i) {
            if (arrays[i] == &scratch[i]) continue;
            bool counted = false;
            for (size_t k = 0; k < i; ++k) counted = counted || arrays[k] == arrays[i];
            if (!counted)
                growth += XyBlockGrowthBytes(*arrays[i], static_cast<size_t>(width), static_cast<size_t>(height));
        }
        return XyGrowthAllowed(growth);
    };
    return LoadImageFileToXyArrays(RunState().loadedSoftImages, *arrays[0], *arrays[1], *arrays[2], *arrays[3],
                                   file, mayGrow) +
           notes;
}

std::string SavePngFromXy(Game_Interpreter&, const std::string& t, size_t end) {
    const char kind = end < t.size() ? t[end] : '\0';
    if (kind != 'N' && kind != '/') return "0 <<Error>> Invalid Code <<SAVE_PNG_FROM_XY?>>  ?=N or / ";
    const bool named = kind == 'N';
    const ChannelArgs args = ReadChannels(t, named, true);
    const int32_t xSize = OptionNumber(t, "/XSIZE=", -1, args.after);
    const int32_t ySize = OptionNumber(t, "/YSIZE=", -1, args.after);
    const std::string file = FileAfter(t, args.after);
    if (file.empty()) return "<<NotFound>>";
    std::string notes;
    std::array<XyArray*, 4> arrays{};
    int32_t width = 0, height = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Channel& c = args.channels[i];
        if (!c.given) continue;
        arrays[i] = LiveArray(c, named);
        if (!arrays[i]) {
            notes += std::string("\n") + kChannelNames[i] + " = XY[" + ArrayLabel(c, named) + "] does not exist.";
            continue;
        }
        width = std::max(width, named ? NamedXyArrayXSize(c.name) : XyArrayXSize(c.number));
        height = std::max(height, named ? NamedXyArrayYSize(c.name) : XyArrayYSize(c.number));
    }
    if (xSize >= 0) width = xSize;
    if (ySize >= 0) height = ySize;
    // The given arrays grow to the image's size: within the arrays' total limit.
    if (width > 0 && height > 0 && int64_t{width} * height <= kMaxXyImagePixels) {
        int64_t growth = 0;
        for (XyArray* a : arrays)
            if (a) growth += XyBlockGrowthBytes(*a, static_cast<size_t>(width), static_cast<size_t>(height));
        if (!XyGrowthAllowed(growth)) return "<<CantCreateMemoryImage>>" + notes;
    }
    // Channels that are not given (or whose array is missing) pass as absent:
    // the service reads 255 for alpha and 0 for the colours.
    return SaveXyArraysAsPng(width, height, arrays[0], arrays[1], arrays[2], arrays[3], file) + notes;
}

std::string XyList(Game_Interpreter&, const std::string&, size_t) {
    std::vector<int32_t> keys;
    for (const auto& [key, array] : LiveXyArrays().numberedArrays) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (int32_t k : keys) {
        if (!out.empty()) out += '\n';
        out += IntToText(k);
    }
    return out;
}

std::string XynList(Game_Interpreter&, const std::string&, size_t) {
    std::vector<std::string> names;
    for (const auto& [name, array] : LiveXyArrays().namedArrays) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += '\n';
        out += names[i];
    }
    return out;
}

}  // namespace hidden
