/*
 * Records call names in a vector the caller owns, which must outlive its use here.
 */
#include "base/call_trace.h"

namespace {
std::vector<std::string>* g_trace = nullptr;
}

void TraceCall(const char* name) {
    if (g_trace != nullptr) g_trace->emplace_back(name);
}

void SetCallTrace(std::vector<std::string>* trace) { g_trace = trace; }
