// The checked formatter for catalogue texts and printf-style templates. It knows
// %d %s %2d %5d %.2i %.2f %I64d %% (and the like width/precision forms), copies
// any other % sequence literally, and never takes game text as a format: game
// text goes in as an argument. A missing argument formats as 0 or empty text.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

class FormatArg {
public:
    FormatArg(int v) : kind_(Int), i_(v) {}
    FormatArg(long v) : kind_(Int), i_(v) {}
    FormatArg(long long v) : kind_(Int), i_(v) {}
    FormatArg(unsigned v) : kind_(Int), i_(v) {}
    FormatArg(double v) : kind_(Real), d_(v) {}
    FormatArg(std::string_view v) : kind_(Text), s_(v) {}
    FormatArg(const std::string& v) : kind_(Text), s_(v) {}
    FormatArg(const char* v) : kind_(Text), s_(v ? v : "") {}
    enum Kind { Int, Real, Text };
    Kind kind() const { return kind_; }
    int64_t asInt() const { return kind_ == Int ? i_ : kind_ == Real ? static_cast<int64_t>(d_) : 0; }
    double asReal() const { return kind_ == Real ? d_ : kind_ == Int ? static_cast<double>(i_) : 0.0; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    int64_t i_ = 0;
    double d_ = 0;
    std::string_view s_;
};

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args = {});
// Translate(key) then FormatText with the arguments. A literal key is checked
// against the catalogue when the caller is compiled (see catalogue/catalogue.h);
// for a key held in a variable use FormatText(TranslateRuntime(key), {...}).
std::string TranslateFormat(CatalogueKey key, std::initializer_list<FormatArg> args = {});
