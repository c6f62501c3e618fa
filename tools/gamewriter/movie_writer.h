// Generated movie files for test games: Ogg Theora clips of solid-colour
// frames, with an optional Vorbis sound track in the same file.
#pragma once
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace gamewriter {

// {"file", "width", "height", "fps", "colors": [[r, g, b], ...] (one frame
// each), "sound": a sound description as in "sounds" (its format is ignored)}
// -> the file's bytes (throws on bad input). The picture stream comes first;
// every header page precedes the data pages.
std::vector<uint8_t> MovieFromJson(const nlohmann::json& movie);

}  // namespace gamewriter
