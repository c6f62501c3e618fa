// The keys and value types a game description may hold. Checked before
// anything is written, so that a misspelt key or a value of the wrong type is
// refused with its place in the description instead of being ignored.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace gamewriter {

// Empty when the description is well formed; otherwise one line naming the
// place ("commonEvents[0].commands[3].strings") and what is wrong there.
std::string CheckDescription(const nlohmann::json& description);

}  // namespace gamewriter
