// Integer helpers used everywhere game arithmetic happens: wrapping 32-bit
// arithmetic, division with the caller's zero rule, saturating parsing and
// clamped conversions. Never undefined behaviour, whatever the operands.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zm {

inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// a / b truncated toward zero; b == 0 gives onZero; INT_MIN / -1 gives INT_MIN.
inline int32_t SafeDiv(int32_t a, int32_t b, int32_t onZero = 0) {
    if (b == 0) return onZero;
    if (b == -1) return WrapNeg(a);
    return a / b;
}
// a % b with the sign of a; b == 0 gives onZero; INT_MIN % -1 gives 0.
inline int32_t SafeMod(int32_t a, int32_t b, int32_t onZero = 0) {
    if (b == 0) return onZero;
    if (b == -1) return 0;
    return a % b;
}

// Double to int32: NaN gives 0, out-of-range values saturate; truncates toward zero.
inline int32_t ClampToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
inline int32_t ClampToInt(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// value × percent / 100, truncated toward zero, saturating at the int32 range
// (volumes scaled by a master volume: both may be any number a game wrote).
inline int32_t ScalePercent(int32_t value, int32_t percent) {
    return ClampToInt(static_cast<int64_t>(value) * percent / 100);
}

// Like atoi, but saturating: leading spaces, an optional sign, then digits;
// stops at the first other character; no digits gives 0.
inline int32_t ParseIntSaturating(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL) v = 2147483648LL;
    }
    return ClampToInt(neg ? -v : v);
}

}  // namespace zm
