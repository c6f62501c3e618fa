// Special-character expansion: the substitution codes of an event text are
// replaced by the values they name, its display codes become control marks and
// every other backslash a backslash mark (text/text_codes.h), so that the
// result can be stored, compared and drawn without being parsed again.
#pragma once
#include <string>

// mapEventId, commonEventId, mapId: the calling event (self variables).
// substituteOnly: substitution codes only (names and paths).
// wrapText: prefix + text + suffix after the lead line is handled (nulls add nothing).
// leadNumberLine: a first line "@n" sets system variable 0 to n and is removed.
std::string ExpandSpecialCharacters(std::string text, int mapEventId, int commonEventId, int mapId,
                                    bool substituteOnly = false, bool wrapText = false,
                                    const std::string* prefix = nullptr, const std::string* suffix = nullptr,
                                    bool leadNumberLine = false);

// Expands only the inner texts of the tokens "<<...>>" (no "<" or ">" inside),
// dropping their brackets; the text outside is copied unchanged.
std::string ExpandAngleTokens(const std::string& text, int mapEventId, int commonEventId, int mapId,
                              bool substituteOnly = false, bool wrapText = false,
                              const std::string* prefix = nullptr, const std::string* suffix = nullptr,
                              bool leadNumberLine = false);
