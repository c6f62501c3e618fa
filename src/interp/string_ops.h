// Text helpers of the string operation (cmd_string.cpp), kept apart for tests.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace interp {

// Adds steps to the frame's step budget (never past its end).
void AddStringSteps(int steps);
// Bytes of the first character: by its UTF-8 lead byte (1..4, other bytes 1),
// a control mark 0x01 whole (its length byte + 1); at least 1 and at most the
// text's length; 0 for an empty text.
size_t FirstCharacterLength(std::string_view v);
// Start of the last character: marks count as one unit of (length byte + 1)
// bytes, other characters by their lead byte (1..6 bytes); the walk stops at
// the end also inside a cut-off unit. 0 for an empty text.
size_t LastCharacterStart(std::string_view v);
// Every backslash outside control marks becomes the escaped-backslash mark.
void EscapePlainBackslashes(std::string* s);
// Removes occurrences of pat (the mark-aware search) until none is left, as
// repeated removal of the first occurrence would, in linear time.
void RemoveAllOccurrences(std::string* s, std::string_view pat);
// Replaces every occurrence left to right, going on after each inserted text.
// Stops building once the text passes maxBytes. False when none was found.
bool ReplaceEvery(std::string* s, std::string_view pat, std::string_view rep, size_t maxBytes);

// Typed text made safe to store: 0x01 bytes dropped, backslashes escaped as
// marks, every "<R>", "<C>" and "<L>" removed.
std::string CleanTypedText(std::string typed);

}  // namespace interp
