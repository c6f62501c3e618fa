// The headless state dump (--dump-state FILE.json): the variables, the system
// values, the changed database cells, the map id, the player position and the
// error-log lines of the run, as one JSON object (docs/state-dump.md).
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/database_io.h"  // DumpDbCell

// Fills the changed cells of a database (kind: 0 user, 1 variable, 2 system).
// ChangedDatabaseCells (data/database_io.h) unless a test sets another; null
// sets it back.
using DumpDbCellsFn = void (*)(int kind, std::vector<DumpDbCell>* cells);
void SetDumpDatabaseSource(DumpDbCellsFn fn);

// Hands the dump's JSON text to the sink piece by piece (each piece about a
// megabyte at most, so large tables are never held whole); false when the sink
// failed.
using DumpSink = std::function<bool(std::string_view)>;
bool StreamStateDump(const DumpSink& sink);
// The dump as JSON text.
std::string BuildStateDumpJson();
// Writes the dump to a file path of the host (not a game path), as
// KitHostOutput does (platform/kit_host.h): a file through a temporary name
// renamed over the target, a device or pipe straight. False on any failure,
// with errno set to the system's reason.
bool WriteStateDump(const std::string& path);
