// The common-event pre-scan and the prepared run forms of the common events.
//
// OptimizeCommonEvents rewrites the command lists of the live common-event
// table in place (fast codes, jump data, operand places) and builds the shared
// run form of every common event. It first turns every fast code back into its
// base code and empties the jump data and operand places, so a re-scan always
// starts from the original codes. The data loader calls it after loading
// CommonEvent.dat and after a ".common" import; nothing runs a common event in
// between.
//
// Operand places are indices (variable table and entry, common-event self slot,
// database cell), looked up in the live store at each use: growing, replacing or
// loading the store never leaves a stale operand.
#pragma once
#include <vector>

#include "data/records.h"
#include "interp/command_list.h"

void OptimizeCommonEvents();

namespace interp {

// Prepares one command list of common event `commonEventIndex` in place.
void PrescanCommandList(Data_CommandList& commands, int commonEventIndex);
// Turns every fast code of a list back into its base code and empties the
// jump data and operand places.
void RevertPrescan(Data_CommandList& commands);
// The run form of common event `index` (null when out of range). Built by
// OptimizeCommonEvents; a record the last pre-scan did not see is built as it is.
CommandListPtr PreparedCommonEvent(int index);
// The same, as the table's own pointer (an empty one when out of range): valid
// until the next pre-scan or import, so it is copied or compared at once.
const CommandListPtr& PreparedCommonEventRef(int index);
// Forgets every prepared list (tests, shutdown).
void ClearPreparedCommonEvents();

// The prepared run forms by index (PreparedCommonEventRef keeps it as large as
// the table).
extern std::vector<CommandListPtr> gPrepared;
// PreparedCommonEventRef without the call when the list is built already
// (`count` is the table's size).
inline const CommandListPtr& PreparedCommonEventQuick(int index, int count) {
    if (static_cast<size_t>(count) == gPrepared.size() && static_cast<unsigned>(index) < gPrepared.size()) {
        const CommandListPtr& p = gPrepared[static_cast<size_t>(index)];
        if (p) return p;
    }
    return PreparedCommonEventRef(index);
}

}  // namespace interp
