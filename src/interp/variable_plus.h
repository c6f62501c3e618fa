// The variable operation plus (cmd_variable_plus.cpp): what outside code needs.
#pragma once

namespace interp {
// The test-play report of a map position outside the map is shown once per
// run; this arms it again (a new run, tests).
void ResetPositionRangeReport();
}  // namespace interp
