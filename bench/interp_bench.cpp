// Interpreter throughput. Each workload runs a script for one frame, checks its
// final variables (a broken run aborts instead of being timed) and reports the
// steps counted by the run loop: ns_per_step = time per interpreter step.
//   W1 pre-scanned common-event loop of v0 += 1, v1 = v0 * 3, v2 = v1 xor v0,
//      if v2 > 100 with a branch each way (fast codes)
//   W2 the same list as a map-event page (general path, no pre-scan)
//   W4 variable operations with indirect operands, a range, the clamp, real
//      mode and random numbers (general path inside a common event)
//   W5 a wait-0 loop (the cost of a yield through the run loop)
//   W6 a common-event call with two arguments and a result
//   Native: the W1 arithmetic as a plain C++ loop, per pass (about 9 steps)
// W3 (database and XY fast codes) waits for the database and XY-array commands.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/globals.h"
#include "core/run_state.h"
#include "data/common_events.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"

namespace {

constexpr int kPasses = 100000;

Data_EventCommand C(int code, std::vector<int32_t> args = {}, int indent = 0) {
    Data_EventCommand c;
    c.args = {code};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.indent = static_cast<uint8_t>(indent);
    return c;
}
int V(int i) { return 2000000 + i; }
int32_t Op(int a, int c, int flags = 0) { return (a << 8) | (c << 12) | flags; }

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    InitGlobals();
    RunState().runState = RUN_STATE_RUNNING;
    Game_Variables& v = LiveVariables();
    if (v.variableTables.size() < 10) v.variableTables.resize(10);
    v.variableTables[0].assign(1000, 0);
    CommonEventTable().Resize(4);
    v.commonSelfNumbers.assign(4, std::vector<int>(100, 0));
    v.commonSelfStrings.assign(4, std::vector<std::string>(5));
}

std::vector<Data_EventCommand> W1List() {
    return {C(179, {kPasses}),
            C(121, {V(0), 1, 0, Op(1, 0)}, 1),
            C(121, {V(1), V(0), 3, Op(0, 2)}, 1),
            C(121, {V(2), V(1), V(0), Op(0, 8)}, 1),
            C(111, {1, V(2), 100, 0x10 | 0}, 1),
            C(401, {1}, 1), C(121, {V(3), 1, 0, Op(1, 0)}, 2), C(0, {}, 2),
            C(420, {0}, 1), C(121, {V(3), 1, 0, Op(2, 0)}, 2), C(0, {}, 2),
            C(499, {}, 1), C(0, {}, 1), C(498), C(-1)};
}

int& Var(int i) { return LiveVariables().variableTables[0][i]; }

void Fail(const char* what) {
    std::fprintf(stderr, "interp_bench: %s gave wrong results\n", what);
    std::abort();
}

// Runs the list to its end, frame after frame; returns the steps counted.
int64_t RunToEnd(Game_Interpreter& in) {
    int64_t steps = 0;
    while (in.IsRunning()) {
        RunState().stepsThisFrame = 0;
        in.Update();
        steps += RunState().stepsThisFrame;
    }
    return steps;
}

void CheckW1() {
    int v3 = 0;
    for (int i = 1; i <= kPasses; ++i) v3 += ((3 * i) ^ i) > 100 ? 1 : -1;
    if (Var(0) != kPasses || Var(1) != 3 * kPasses || Var(2) != ((3 * kPasses) ^ kPasses) || Var(3) != v3)
        Fail("W1/W2");
}

void Report(benchmark::State& state, int64_t steps) {
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    // Rate of (steps x 1e-9) per second, inverted: nanoseconds per step.
    state.counters["ns_per_step"] = benchmark::Counter(
        static_cast<double>(steps) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void W1_PrescannedCommonEvent(benchmark::State& state) {
    Setup();
    CommonEventTable().records[0].commands = W1List();
    OptimizeCommonEvents();
    int64_t steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) Var(i) = 0;
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        CheckW1();
    }
    Report(state, steps);
}
BENCHMARK(W1_PrescannedCommonEvent)->Unit(benchmark::kMillisecond);

void W2_MapEventPage(benchmark::State& state) {
    Setup();
    interp::CommandListPtr list = interp::MakeCommandList(W1List());
    int64_t steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) Var(i) = 0;
        Game_Interpreter in;
        in.Setup(list, 1, -1, 1, 0);
        steps += RunToEnd(in);
        CheckW1();
    }
    Report(state, steps);
}
BENCHMARK(W2_MapEventPage)->Unit(benchmark::kMillisecond);

void W4_GeneralVariableOperations(benchmark::State& state) {
    Setup();
    CommonEventTable().records[0].commands = {
        C(179, {kPasses / 4}),
        C(121, {V(10), V(20), V(21), Op(0, 0, 0x20 | 0x40)}, 1),       // v10 = [v20] + [v21]
        C(121, {V(11), 1, 0, Op(1, 0, 0x10000), 3}, 1),                // v11..v14 += 1
        C(121, {V(15), V(11), 1000000, Op(0, 2, 1 | 8)}, 1),           // clamp(v11 * 1e6)
        C(121, {V(16), 7, 2, Op(0, 3, 2 | 4 | 8)}, 1),                 // real 7 / 2
        C(121, {V(17), 1, 6, Op(0, 6, 4 | 8)}, 1),                     // random 1..6
        C(121, {V(18), V(17), 0, Op(1, 0)}, 1),
        C(0, {}, 1), C(498), C(-1)};
    OptimizeCommonEvents();
    int64_t steps = 0;
    for (auto _ : state) {
        for (int i = 10; i < 30; ++i) Var(i) = 0;
        Var(20) = V(22);
        Var(21) = V(23);
        Var(22) = 5;
        Var(23) = 6;
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        const int n = kPasses / 4;
        if (Var(10) != 11 || Var(11) != n || Var(14) != n || Var(15) != 999999 || Var(16) != 3 ||
            Var(18) < n || Var(18) > 6 * n)
            Fail("W4");
    }
    Report(state, steps);
}
BENCHMARK(W4_GeneralVariableOperations)->Unit(benchmark::kMillisecond);

void W5_WaitZeroLoop(benchmark::State& state) {
    Setup();
    CommonEventTable().records[0].commands = {C(179, {kPasses / 4}), C(180, {0}, 1),
                                              C(121, {V(30), 1, 0, Op(1, 0)}, 1), C(0, {}, 1), C(498), C(-1)};
    OptimizeCommonEvents();
    int64_t steps = 0;
    for (auto _ : state) {
        Var(30) = 0;
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        if (Var(30) != kPasses / 4) Fail("W5");
    }
    Report(state, steps);
}
BENCHMARK(W5_WaitZeroLoop)->Unit(benchmark::kMillisecond);

void W6_CallWithArgumentsAndResult(benchmark::State& state) {
    Setup();
    auto& callee = CommonEventTable().records[1];
    callee.returnSlot = 2;
    callee.commands = {C(121, {1600002, 1600000, 1600001, Op(0, 0)}), C(-1)};
    CommonEventTable().records[0].commands = {
        C(179, {kPasses / 10}),
        C(210, {500001, 2 | (1 << 24), V(40), 1, V(41)}, 1),
        C(121, {V(40), V(41), 0, Op(0, 0)}, 1),
        C(0, {}, 1), C(498), C(-1)};
    OptimizeCommonEvents();
    int64_t steps = 0;
    for (auto _ : state) {
        Var(40) = 0;
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        if (Var(40) != kPasses / 10) Fail("W6");
    }
    Report(state, steps);
}
BENCHMARK(W6_CallWithArgumentsAndResult)->Unit(benchmark::kMillisecond);

// The W1 arithmetic in plain C++, reported per interpreter step of W1 (each
// pass is 9 steps there: 3 operations, the condition, the case body, the
// else-skip or branch end, the blank line, the loop end).
void Native_W1Arithmetic(benchmark::State& state) {
    int64_t steps = 0;
    for (auto _ : state) {
        int v0 = 0, v1 = 0, v2 = 0, v3 = 0;
        for (int i = 0; i < kPasses; ++i) {
            benchmark::DoNotOptimize(v0 += 1);
            v1 = v0 * 3;
            v2 = v1 ^ v0;
            v3 += v2 > 100 ? 1 : -1;
            benchmark::DoNotOptimize(v3);
        }
        if (v0 != kPasses) Fail("native");
        steps += 9LL * kPasses;
    }
    Report(state, steps);
}
BENCHMARK(Native_W1Arithmetic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
