// Reading the player's --audio-out capture in end-to-end tests: a 44-byte WAV
// header, then 44.1 kHz 16-bit stereo samples.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace e2e {

struct CapturedAudio {
    std::vector<int16_t> left, right;
};

// Both channels of the capture; empty when the file is missing or shorter
// than its header.
inline CapturedAudio ReadCapturedAudio(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CapturedAudio s;
    for (size_t at = 44; at + 4 <= d.size(); at += 4) {
        int16_t l, r;
        std::memcpy(&l, d.data() + at, 2);
        std::memcpy(&r, d.data() + at + 2, 2);
        s.left.push_back(l);
        s.right.push_back(r);
    }
    return s;
}

// The samples of `channel` from second `from` to second `to` (cut at its end).
inline std::pair<size_t, size_t> SampleRange(const std::vector<int16_t>& channel, double from, double to) {
    return {static_cast<size_t>(from * 44100), std::min(channel.size(), static_cast<size_t>(to * 44100))};
}

// Root-mean-square level between two times; 0 for an empty range.
inline double Rms(const std::vector<int16_t>& channel, double from, double to) {
    const auto [a, b] = SampleRange(channel, from, to);
    if (b <= a) return 0;
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(channel[i]) * channel[i];
    return std::sqrt(sum / double(b - a));
}

// How often the signal changes sign between two times (twice its frequency
// per second for a tone).
inline int Crossings(const std::vector<int16_t>& channel, double from, double to) {
    const auto [a, b] = SampleRange(channel, from, to);
    int n = 0;
    for (size_t i = a + 1; i < b; ++i)
        if ((channel[i - 1] < 0) != (channel[i] < 0)) ++n;
    return n;
}

// The largest step from one sample to the next between two times.
inline int MaxStep(const std::vector<int16_t>& channel, double from, double to) {
    const auto [a, b] = SampleRange(channel, from, to);
    int m = 0;
    for (size_t i = a + 1; i < b; ++i) m = std::max(m, std::abs(channel[i] - channel[i - 1]));
    return m;
}

}  // namespace e2e
