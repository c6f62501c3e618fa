// What a game needs to show and play, filled in where a description leaves it
// out (docs/gamewriter.md, "Defaults the writer fills in"): the chip-sheet and
// layer settings of Game.dat, the three databases, the system database's map
// list, sound tables, window images, text colours and normal variables, and
// the window images those rows name.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace gamewriter {

// The description completed with the defaults. Expects a description that
// passed CheckDescription; what the description gives is kept as given.
nlohmann::json WithGameDefaults(const nlohmann::json& description);

// The file, named from Data/, of map `id` whose description names none:
// "MapData/Map005.mps" for 5.
std::string DefaultMapFile(int id);

}  // namespace gamewriter
