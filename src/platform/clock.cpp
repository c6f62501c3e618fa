// The two clocks: CLOCK_MONOTONIC for real runs and a virtual clock for
// headless runs that moves only when the program sleeps or spins.
#include <time.h>

#include <cerrno>
#include <ctime>

#include "platform/backend.h"

namespace kitsys {
namespace {

// Setting the wall clock does not move this count. Nanoseconds are cut down to whole microseconds,
// so 1 s and 2999 ns gives 1000002.
int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// std::tm counts years from 1900 and months from 0, so 100 and 0 become year 2000, month 1.
KitLocalTime FromTm(const std::tm& t) {
    return KitLocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min,         t.tm_sec,     t.tm_wday};
}

class RealClock final : public Clock {
public:
    int64_t NowUs() override { return MonotonicUs(); }
    void SleepUs(int64_t us) override {
        if (us <= 0) return;
        // nanosleep refuses a nanosecond part of a full second or more, hence the split: 2,500,000
        // us becomes 2 s and 500,000,000 ns.
        timespec req{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        // Receives the unslept time when a signal interrupts, so the retry sleeps only for the
        // rest.
        timespec rem{};
        while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    }
    void SpinUntilUs(int64_t tickUs) override {
        // Sleep through all but the last millisecond, then spin for precision.
        for (;;) {
            const int64_t left = tickUs - MonotonicUs();
            if (left <= 0) return;
            // With 5000 us left this sleeps 4000; the spare millisecond absorbs a late wake-up.
            // From 1500 us down the loop only polls.
            if (left > 1500) SleepUs(left - 1000);
        }
    }
    KitLocalTime LocalTime() override {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return FromTm(t);
    }
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t epochUs) : epoch_(epochUs), now_(epochUs) {}
    int64_t NowUs() override { return now_; }
    void SleepUs(int64_t us) override {
        if (us > 0) now_ += us;
    }
    void SpinUntilUs(int64_t tickUs) override {
        // A target already past changes nothing, so virtual time never runs backwards.
        if (tickUs > now_) now_ = tickUs;
    }
    KitLocalTime LocalTime() override { return VirtualLocalTime(now_ - epoch_); }

private:
    int64_t epoch_;
    int64_t now_;
};

}  // namespace

// 90,000,000 us gives 00:01:30 on 2000-01-01. gmtime_r keeps the result independent of the
// machine's time zone.
KitLocalTime VirtualLocalTime(int64_t elapsedUs) {
    constexpr std::time_t kStart = 946684800;  // 2000-01-01 00:00:00 UTC
    const std::time_t t = kStart + static_cast<std::time_t>(elapsedUs / 1'000'000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return FromTm(tm);
}

std::unique_ptr<Clock> MakeRealClock() { return std::make_unique<RealClock>(); }
std::unique_ptr<Clock> MakeVirtualClock(int64_t epochUs) {
    return std::make_unique<VirtualClock>(epochUs);
}

}  // namespace kitsys
