// Interpreter throughput. Each workload runs a script for one frame, checks its
// final variables (a broken run aborts instead of being timed) and reports the
// steps counted by the run loop: ns_per_step = time per interpreter step.
//   W1 pre-scanned common-event loop of v0 += 1, v1 = v0 * 3, v2 = v1 xor v0,
//      if v2 > 100 with a branch each way (fast codes)
//   W2 the same list as a map-event page (general path, no pre-scan)
//   W3 pre-scanned database and XY-array fast codes: a user-database cell
//      written (+=) and read (=), a variable-database cell written (-=) and
//      read (+=), an XY
//      array cell written (+=) by number and by name and read (=) by name per pass
//   W4 variable operations with indirect operands, a range, the clamp, real
//      mode and random numbers (general path inside a common event)
//   W5 a wait-0 loop (the cost of a yield through the run loop)
//   W6 a common-event call with two arguments and a result (one interpreter,
//      warmed up: allocs_per_call is what a warm call allocates)
//   W7 string commands: append, replace, a regular expression, a hidden code
//   W8 a call chain three deep with two arguments and a result at each level
//      (two callees that call again, the last a leaf); ns_per_pass is one
//      chain, ns_per_call a third of it
//   Native: the W1 arithmetic as a plain C++ loop, per pass (about 9 steps)
// Every workload also reports allocs_per_1000_steps: operator new calls per
// 1,000 counted steps (a counting operator new below).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/globals.h"
#include "data/run_state.h"
#include "data/common_events.h"
#include "data/database.h"
#include "data/game_state.h"
#include "data/variables.h"
#include "data/xy_arrays.h"
#include "base/counted_memory.h"
#include "interp/interpreter.h"
#include "interp/prescan.h"

// ---- allocation counting ---------------------------------------------------------
// The program's own operator new counts the blocks handed out while a
// zm::CountedMemory is open on the thread (src/base/counted_memory.h).

namespace {

constexpr int kPasses = 100000;

// Allocations made inside RunToEnd since the workload began.
int64_t gRunAllocations = 0;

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
    gRunAllocations = 0;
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
    zm::CountedMemory count;
    int64_t steps = 0;
    while (in.IsRunning()) {
        RunState().stepsThisFrame = 0;
        in.Update();
        steps += RunState().stepsThisFrame;
    }
    gRunAllocations += count.Allocations();
    return steps;
}

void CheckW1() {
    int v3 = 0;
    for (int i = 1; i <= kPasses; ++i) v3 += ((3 * i) ^ i) > 100 ? 1 : -1;
    if (Var(0) != kPasses || Var(1) != 3 * kPasses || Var(2) != ((3 * kPasses) ^ kPasses) || Var(3) != v3)
        Fail("W1/W2");
}

// `units` (when given) names a count per iteration (passes of a loop, calls)
// that is also reported as time and allocations per unit.
void Report(benchmark::State& state, int64_t steps, const char* unit = nullptr, int64_t unitsPerIteration = 0) {
    state.counters["allocs_per_1000_steps"] =
        steps > 0 ? 1000.0 * static_cast<double>(gRunAllocations) / static_cast<double>(steps) : 0.0;
    if (unit) {
        const double units = static_cast<double>(unitsPerIteration) * static_cast<double>(state.iterations());
        state.counters[std::string("ns_per_") + unit] = benchmark::Counter(
            units * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters[std::string("allocs_per_") + unit] =
            units > 0 ? static_cast<double>(gRunAllocations) / units : 0.0;
    }
    gRunAllocations = 0;
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    // Rate of (steps x 1e-9) per second, inverted: nanoseconds per step.
    state.counters["ns_per_step"] = benchmark::Counter(
        static_cast<double>(steps) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void W1_PrescannedCommonEvent(benchmark::State& state) {
    Setup();
    CommonEventTable().records[0].commands = W1List();
    OptimizeCommonEvents();
    // One interpreter for every run, as a common-event runner keeps its own:
    // a warm-up run gives the loop stacks their capacity, so the timed runs
    // show the steady state.
    Game_Interpreter in;
    in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
    RunToEnd(in);
    gRunAllocations = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) Var(i) = 0;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        CheckW1();
    }
    Report(state, steps, "pass", kPasses);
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
    Report(state, steps, "pass", kPasses);
}
BENCHMARK(W2_MapEventPage)->Unit(benchmark::kMillisecond);

// Operation word of the database command: slot (0 variable, 2 user), operator,
// direction (0 write the cell, 1 read into the variable).
int32_t DbWord(int slot, int op, int direction) { return (slot << 8) | (op << 4) | (direction << 12); }

void W3_DatabaseFastCodes(benchmark::State& state) {
    Setup();
    for (Game_Database* db : {&UserDatabase(), &VariableDatabase()}) {
        db->SetTypeCount(1);
        db->SetItemKinds(0, {1, 2, 1}, 3, {0, 0, 0});
        db->SetDataCount(0, 4);
    }
    IndexDatabases();
    const int n = kPasses / 4;
    CommonEventTable().records[0].commands = {
        C(179, {n}),
        C(121, {V(51), 1, 0, Op(1, 0)}, 1),                         // v51 += 1
        C(250, {0, 1, 2, DbWord(2, 1, 0), V(52)}, 1),                // user[0][1].2 += v52
        C(250, {0, 1, 2, DbWord(2, 0, 1), V(53)}, 1),                // v53 = user[0][1].2
        C(250, {0, V(54), 0, DbWord(0, 2, 0), V(51)}, 1),            // var[0][v54].0 -= v51
        C(250, {0, V(54), 0, DbWord(0, 1, 1), V(55)}, 1),            // v55 += var[0][v54].0
        C(255, {7, V(56), 3, 1 << 4, V(52)}, 1),                     // xy7[v56][3] += v52
        C(255, {0, V(56), 3, 0x10000 | (1 << 4), V(52)}, 1),         // xy"tbl"[v56][3] += v52
        C(255, {0, V(56), 3, 0x10000 | 0x1000, V(57)}, 1),           // v57 = xy"tbl"[v56][3]
        C(0, {}, 1), C(498), C(-1)};
    {
        std::vector<Data_EventCommand> list = CommonEventTable().records[0].commands;
        for (auto& c : list)
            if (c.Code() == 255) c.strings = {"", "tbl", "", ""};
        CommonEventTable().records[0].commands = list;
    }
    OptimizeCommonEvents();
    for (const auto& c : CommonEventTable().records[0].commands)
        if (c.Code() == 250 || c.Code() == 255) Fail("W3 (not prepared)");
    int64_t steps = 0;
    for (auto _ : state) {
        Var(51) = Var(53) = Var(55) = 0;
        Var(52) = 1;
        Var(54) = 3;
        Var(56) = 2;
        Var(57) = 0;
        ResetLiveXyArrays();
        *UserDatabase().NumberCellPointer(0, 1, 2) = 0;
        *VariableDatabase().NumberCellPointer(0, 3, 0) = 0;
        Game_Interpreter in;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        steps += RunToEnd(in);
        // v55 = sum over passes of -(1 + 2 + ... + i)
        int32_t v55 = 0;
        int64_t cell = 0;
        for (int i = 1; i <= n; ++i) {
            cell -= i;
            v55 = static_cast<int32_t>(static_cast<uint32_t>(v55) + static_cast<uint32_t>(static_cast<int32_t>(cell)));
        }
        if (Var(53) != n || *UserDatabase().NumberCellPointer(0, 1, 2) != n || Var(55) != v55 ||
            *VariableDatabase().NumberCellPointer(0, 3, 0) != static_cast<int32_t>(cell) ||
            GetXyArrayValue(7, 2, 3) != n || Var(57) != n)
            Fail("W3");
    }
    Report(state, steps);
}
BENCHMARK(W3_DatabaseFastCodes)->Unit(benchmark::kMillisecond);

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
    // One interpreter for every run (as a common-event runner keeps its own),
    // warmed up once: the timed runs show the cost of a warm call.
    Game_Interpreter in;
    auto run = [&] {
        Var(40) = 0;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        const int64_t n = RunToEnd(in);
        if (Var(40) != kPasses / 10) Fail("W6");
        return n;
    };
    run();
    gRunAllocations = 0;
    int64_t steps = 0;
    for (auto _ : state) steps += run();
    Report(state, steps, "call", kPasses / 10);
}
BENCHMARK(W6_CallWithArgumentsAndResult)->Unit(benchmark::kMillisecond);

// W8: calls that are not leaves. Per pass common event 0 calls 1 with v42 and
// 1, 1 calls 2 with its two arguments, 2 calls 3, 3 adds them; each level
// returns its callee's result (self 2), and the pass stores it back into v42.
void W8_CallChainThreeDeep(benchmark::State& state) {
    Setup();
    auto& table = CommonEventTable().records;
    for (int c = 1; c <= 3; ++c) table[c].returnSlot = 2;
    table[3].commands = {C(121, {1600002, 1600000, 1600001, Op(0, 0)}), C(-1)};
    for (int c = 1; c <= 2; ++c)
        table[c].commands = {C(210, {500000 + c + 1, 2 | (1 << 24), 1600000, 1600001, 1600002}), C(-1)};
    table[0].commands = {
        C(179, {kPasses / 10}),
        C(210, {500001, 2 | (1 << 24), V(42), 1, V(43)}, 1),
        C(121, {V(42), V(43), 0, Op(0, 0)}, 1),
        C(0, {}, 1), C(498), C(-1)};
    OptimizeCommonEvents();
    Game_Interpreter in;
    auto run = [&] {
        Var(42) = 0;
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        const int64_t n = RunToEnd(in);
        if (Var(42) != kPasses / 10) Fail("W8");
        return n;
    };
    run();  // warm-up: every level keeps its spare child
    gRunAllocations = 0;
    int64_t steps = 0;
    for (auto _ : state) steps += run();
    Report(state, steps, "pass", kPasses / 10);
    state.counters["ns_per_call"] = benchmark::Counter(
        3.0 * static_cast<double>(kPasses / 10) * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(W8_CallChainThreeDeep)->Unit(benchmark::kMillisecond);

// W7: string commands in a pre-scanned common-event loop, per pass: append a
// literal to a string variable, set a text and replace a word in it, set
// "key=42" and extract its two groups with a regular expression, and run a
// hidden code (the byte count of a text). allocs_per_string_command counts
// operator new calls per string command of the timed runs.
Data_EventCommand S(std::vector<int32_t> args, std::vector<std::string> strings) {
    Data_EventCommand c = C(122, std::move(args), 1);
    c.strings = std::move(strings);
    return c;
}
constexpr int kStrPasses = kPasses / 10;
constexpr int kStringCommandsPerPass = 6;

void W7_StringCommands(benchmark::State& state) {
    Setup();
    constexpr int s1 = 3000001, s2 = 3000002, s3 = 3000003, s4 = 3000004;
    constexpr int kExt = 1 << 18;
    CommonEventTable().records[0].commands = {
        C(179, {kStrPasses}),
        S({s1, 1 << 8}, {"ab"}),                                         // S1 += "ab"
        S({s2, 0}, {"the quick brown fox jumps"}),                       // S2 = text
        S({s2, 9 << 8}, {"quick", "slow"}),                              // replace in S2
        S({s3, 0}, {"key=42 and more"}),                                 // S3 = text
        S({s3, kExt | (5 << 8)}, {"(\\w+)=(\\d+)"}),                     // extract groups
        S({s4, 5 << 8}, {"<<GET_STRING_BYTE_COUNT>>hello there"}),       // hidden code
        C(0, {}, 1), C(498), C(-1)};
    OptimizeCommonEvents();
    Game_Variables& v = LiveVariables();
    Game_Interpreter in;
    auto run = [&] {
        v.SetString(s1, "");
        in.Setup(interp::PreparedCommonEvent(0), -1, 0, 500000, -1);
        return RunToEnd(in);
    };
    run();  // warm-up: the variables and the pattern cache reach their steady state
    gRunAllocations = 0;
    int64_t steps = 0, commands = 0;
    for (auto _ : state) {
        steps += run();
        commands += int64_t{kStrPasses} * kStringCommandsPerPass;
        if (v.GetString(s1).size() != 2u * kStrPasses || v.GetString(s2) != "the slow brown fox jumps" ||
            v.GetString(s3) != "key\n42" || v.GetString(s4) != "11")
            Fail("W7");
    }
    const double perCommand =
        commands > 0 ? static_cast<double>(gRunAllocations) / static_cast<double>(commands) : 0.0;
    Report(state, steps);
    state.counters["allocs_per_string_command"] = perCommand;
}
BENCHMARK(W7_StringCommands)->Unit(benchmark::kMillisecond);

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
