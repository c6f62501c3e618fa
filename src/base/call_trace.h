// An optional trace of named calls, used by tests to check the order in which
// the frame loop and the frame update call the subsystems. Off (null) normally.
#pragma once
#include <string>
#include <vector>

// Appends `name` to the active trace, if any.
void TraceCall(const char* name);
// Sets the trace that TraceCall appends to; null switches tracing off.
void SetCallTrace(std::vector<std::string>* trace);
