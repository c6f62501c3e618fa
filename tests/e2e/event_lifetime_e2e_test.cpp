// End to end: interpreters, events and pending requests that a command ends,
// replaces or drops while they are in use, played headless on small game
// folders (run under the sanitizer build too, where a use after free fails
// the player): a parallel page that calls its own event's current page after
// its page choice changed, directly and through a common event; calls and
// reservations of events without a page; a load inside a call; what a load
// drops and what it starts again; erasing and copying the running event.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/player_run.h"

namespace ZELK_TEST_FILE {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int V(int n) { return 2000000 + n; }
constexpr int S(int n) { return 3000000 + n; }
constexpr int kSelf0 = 1100000;  // self variable 0 of the running map event
constexpr int kAdd = 0x100;      // variable operation: +=

using e2e::Cmd;

// A page condition: self variable 0 of the event equals `value`.
json SelfIs(int value) { return json::array({{{"op", 2}, {"var", kSelf0}, {"value", value}, {"used", 1}}}); }

// A loopback HTTP server that answers every request with `body`.
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneAnswerServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/text.txt"; }

private:
    void Serve() {
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            const std::string answer =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
            size_t off = 0;
            while (off < answer.size()) {
                const ssize_t n = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            shutdown(c, SHUT_WR);
            close(c);
        }
    }
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class EventLifetimeE2E : public e2e::PlayerTest {
protected:
    json Describe(const json& events, const json& commonEvents) {
        e2e::OneMapGame game;
        game.title = "Lifetime";
        game.events = events;
        game.commonEvents = commonEvents;
        return e2e::Describe(game);
    }

    json Play(const fs::path& game, int frames, const std::string& more = "") {
        const fs::path dump = work / "state.json";
        fs::remove(dump);
        const e2e::PlayerRun run = e2e::RunPlayer("--headless --frames " + std::to_string(frames) + " " + more +
                                                      " --dump-state '" + dump.string() + "' '" + game.string() + "'",
                                                  work);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        const json d = e2e::ReadJsonFile(dump);
        return d.is_discarded() ? json::object() : d;
    }

    static const json* EventById(const json& d, int id) {
        if (!d.contains("events")) return nullptr;
        for (const auto& e : d["events"])
            if (e["id"] == id) return &e;
        return nullptr;
    }

    static std::string Str(const json& d, int n) {
        if (!d.contains("stringVariables") || d["stringVariables"].size() <= static_cast<size_t>(n)) return {};
        return d["stringVariables"][static_cast<size_t>(n)].get<std::string>();
    }

    static int Var(const json& d, int n) {
        if (!d.contains("normalVariables") || d["normalVariables"].size() <= static_cast<size_t>(n)) return 0;
        return d["normalVariables"][static_cast<size_t>(n)].get<int>();
    }
};

// Event 1's parallel page 0 sets its self variable 0 and then calls the
// event's current page (210 with page -1), directly or through common event 0,
// which calls the map event that called it. The call re-chooses the page, and
// the re-choice ends the run of the interpreter that made the call (and of the
// common event between): neither the old page's line after the call (V10) nor
// the common event's (V15) ever runs. The call itself runs the page chosen:
// - page 1 (self 0 == 1) parallel, counting V11: the call runs it once, and it
//   runs from its first line at each of the event's later updates;
// - page 1 a decide page: the call runs it up to its wait (V11), and the run
//   ends with the update that made the call (V12 after the wait never
//   counts); nothing else starts it;
// - no page 1, and page 0 only while self 0 == 0: the event has no page, and
//   the call runs nothing.
// The interpreter that made the call is freed once its update has returned,
// never while code runs in it (the sanitizer build reported a use after free
// here).
TEST_F(EventLifetimeE2E, AParallelPageThatCallsItsOwnPageAfterAPageChangeEndsThere) {
    enum NewPage { kParallel, kDecide, kNone };
    struct Case {
        const char* name;
        NewPage page;
        bool throughCommon;
    };
    const Case cases[] = {
        {"new page parallel", kParallel, false}, {"new page decide", kDecide, false}, {"no page", kNone, false},
        {"new page parallel, through a common event", kParallel, true},
        {"new page decide, through a common event", kDecide, true},
        {"no page, through a common event", kNone, true},
    };
    const int frames = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json call = c.throughCommon ? Cmd(210, {500000, 0}) : Cmd(210, {-1, -1});
        json page0 = {{"start", 2},
                      {"commands", {Cmd(121, {kSelf0, 1, 0, 0}), call, Cmd(121, {V(10), 1, 0, kAdd})}}};
        if (c.page == kNone) page0["conditions"] = SelfIs(0);
        json pages = json::array({page0});
        if (c.page == kParallel)
            pages.push_back({{"start", 2}, {"conditions", SelfIs(1)}, {"commands", {Cmd(121, {V(11), 1, 0, kAdd})}}});
        if (c.page == kDecide)
            pages.push_back({{"start", 0},
                             {"conditions", SelfIs(1)},
                             {"commands", {Cmd(121, {V(11), 1, 0, kAdd}), Cmd(180, {5}), Cmd(121, {V(12), 1, 0, kAdd})}}});
        const json event = {{"id", 1}, {"name", "Caller"}, {"x", 3}, {"y", 3}, {"pages", pages}};
        const json common = json::array({{{"name", "CallBack"}, {"startKind", 0},
                                          {"commands", {Cmd(210, {1, -1}), Cmd(121, {V(15), 1, 0, kAdd})}}}});
        const json d = Play(WriteGame(Describe(json::array({event}), common)), frames);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        const json* e = EventById(d, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ((*e)["page"], c.page == kNone ? -1 : 1);
        EXPECT_EQ(Var(d, 10), 0) << "the old page's line after the call ran";
        EXPECT_EQ(Var(d, 15), 0) << "the common event's line after the call ran";
        // The event updates frames + 1 times (the first frame updates the map
        // twice: the transfer onto the start map, then the frame's own update);
        // the first update made the call.
        const int runs[] = {frames + 1, 1, 0};
        EXPECT_EQ(Var(d, 11), runs[c.page]);
        EXPECT_EQ(Var(d, 12), 0) << "the called page ran on after its wait";
    }
}

// The run a page change ended (event 1's parallel page 0 sets its self
// variable 0 and calls the event's current page, now page 1) goes with the
// update that made the call: its call runs page 1 up to the page's first wait
// and never runs again. Page 1 is a parallel page that loops, counting V11
// once a frame; the event's own new interpreter runs it from the next update.
// - a looping page: counted once a frame, not twice (the call's run and the
//   event's interpreter each counting);
// - an erasure of event 1 (173, no fade) or a switch to its decide page 2
//   (V20 := 1) 20 frames in, made by an auto-run common event that reads V11
//   into V1 two frames later and into V2 30 frames after that: the counting
//   stops with the erasure or the switch (V2 = V1), and page 2 never runs
//   (V13);
// - an event that flips between two looping parallel pages, each counting and
//   then calling the event's current page after choosing the other: every
//   flip is a call of its own, at the depth of a fresh run, so 2,000 frames of
//   flips never reach the 500-level call box, and each page counts twice a
//   flip (once in the call, once in the event's interpreter after it).
TEST_F(EventLifetimeE2E, TheRunAPageChangeEndedGoesWithTheUpdateThatEndedIt) {
    auto loop = [](json body) {
        json list = json::array({Cmd(170, json::array())});
        for (json& c : body) {
            c["indent"] = 1;
            list.push_back(c);
        }
        list.push_back(Cmd(0, json::array(), json::array(), 1));
        list.push_back(Cmd(498, json::array()));
        return list;
    };
    const json starter = {{"start", 2}, {"commands", {Cmd(121, {kSelf0, 1, 0, 0}), Cmd(210, {-1, -1})}}};
    const json counting = {{"start", 2},
                           {"conditions", SelfIs(1)},
                           {"commands", loop({Cmd(121, {V(11), 1, 0, kAdd}), Cmd(180, {1})})}};

    {
        SCOPED_TRACE("a looping page");
        const json event = {{"id", 1}, {"name", "Caller"}, {"x", 3}, {"y", 3}, {"pages", {starter, counting}}};
        const int frames = 60;
        const json d = Play(WriteGame(Describe(json::array({event}), json::array())), frames);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ((*EventById(d, 1))["page"], 1);
        // One count an update, frames + 1 updates (the first frame updates
        // the map twice), the first of them the call's.
        EXPECT_EQ(Var(d, 11), frames + 1);
    }

    for (const bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "erased" : "page switch");
        const json decide = {{"start", 0},
                             {"conditions", {{{"op", 2}, {"var", V(20)}, {"value", 1}, {"used", 1}}}},
                             {"commands", {Cmd(121, {V(13), 1, 0, kAdd})}}};
        const json event = {{"id", 1}, {"name", "Caller"}, {"x", 3}, {"y", 3},
                            {"pages", {starter, counting, decide}}};
        const json script = {Cmd(121, {V(0), 1, 0, 0}), Cmd(180, {20}),
                             erase ? Cmd(173, {1, 0}) : Cmd(121, {V(20), 1, 0, 0}),
                             Cmd(180, {2}), Cmd(121, {V(1), V(11), 0, 0}), Cmd(180, {30}),
                             Cmd(121, {V(2), V(11), 0, 0})};
        const json common = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                          {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        const json d = Play(WriteGame(Describe(json::array({event}), common)), 80);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ((*EventById(d, 1))["page"], erase ? -1 : 2);
        EXPECT_GT(Var(d, 1), 15) << "the page counted before the change";
        EXPECT_EQ(Var(d, 2), Var(d, 1)) << "the page ran on after the event lost it";
        EXPECT_EQ(Var(d, 13), 0);
    }

    {
        SCOPED_TRACE("flips between two looping pages");
        auto flip = [&](int self, int counter) {
            return json{{"start", 2},
                        {"conditions", SelfIs(self)},
                        {"commands", loop({Cmd(121, {V(counter), 1, 0, kAdd}), Cmd(180, {1}),
                                           Cmd(121, {kSelf0, 1 - self, 0, 0}), Cmd(210, {-1, -1})})}};
        };
        const json event = {{"id", 1}, {"name", "Flip"}, {"x", 3}, {"y", 3}, {"pages", {flip(0, 11), flip(1, 12)}}};
        const int frames = 2000;
        const json d = Play(WriteGame(Describe(json::array({event}), json::array())), frames);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump().substr(0, 600);
        // A flip every second update: each page's turn lasts two updates and
        // counts twice (the call, then the event's interpreter), so one count
        // an update in all.
        const int counts = Var(d, 11) + Var(d, 12);
        EXPECT_GE(counts, frames - 4);
        EXPECT_LE(counts, frames + 4);
        EXPECT_LE(std::abs(Var(d, 11) - Var(d, 12)), 2);
    }
}

// Unchanged page choice: the call runs the current page as a child (once,
// since the page calls only on its first run) and the caller goes on after it.
TEST_F(EventLifetimeE2E, AParallelPageThatCallsItsOwnUnchangedPageRunsItAndGoesOn) {
    for (const bool throughCommon : {false, true}) {
        SCOPED_TRACE(throughCommon ? "through a common event" : "directly");
        const json call = throughCommon ? Cmd(210, {500000, 0}, json::array(), 1) : Cmd(210, {-1, -1}, json::array(), 1);
        const json page = {{"start", 2},
                           {"commands",
                            {Cmd(121, {V(20), 1, 0, kAdd}), Cmd(111, {1, V(20), 1, 0x12}), Cmd(401, {1}), call,
                             Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array()),
                             Cmd(121, {V(21), 1, 0, kAdd})}}};
        const json event = {{"id", 1}, {"name", "Caller"}, {"x", 3}, {"y", 3}, {"pages", json::array({page})}};
        const json common = json::array({{{"name", "CallBack"}, {"startKind", 0},
                                          {"commands", {Cmd(210, {1, -1}), Cmd(121, {V(15), 1, 0, kAdd})}}}});
        const int frames = 10;
        const json d = Play(WriteGame(Describe(json::array({event}), common)), frames);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ((*EventById(d, 1))["page"], 0);
        // The page runs once an update, frames + 1 times (the first frame
        // updates the map twice); its first run counts V20 and V21 twice each
        // (the called copy, and the caller itself before and after the call).
        EXPECT_EQ(Var(d, 20), frames + 2);
        EXPECT_EQ(Var(d, 21), frames + 2);
        EXPECT_EQ(Var(d, 15), throughCommon ? 1 : 0);
    }
}

// A load made by a common event that a map event's page calls, the page
// running in the main interpreter: the load drops the map's events and the
// main interpreter's run, while the page's list is still being run by the
// code that made the call. The load goes through, and nothing after it runs
// in the callee or in the caller. Common event 0 saves slot 1 with V0 = 1;
// event 1's auto-run page (while V0 == 1 and V2 == 0) then calls common event
// 1, which loads slot 1 (where V2 is 0 again, so the page runs again next
// frame: a load every frame).
TEST_F(EventLifetimeE2E, ALoadInsideACallFromAMapEventsPageStopsBothRuns) {
    const json page = {{"start", 1},
                       {"conditions", json::array({{{"op", 2}, {"var", V(0)}, {"value", 1}, {"used", 1}},
                                                   {{"op", 2}, {"var", V(2)}, {"value", 0}, {"used", 1}}})},
                       {"commands", {Cmd(121, {V(2), 1, 0, 0}), Cmd(210, {500001, 0}), Cmd(121, {V(10), 1, 0, kAdd})}}};
    const json event = {{"id", 1}, {"name", "Loader"}, {"x", 3}, {"y", 3}, {"pages", json::array({page})}};
    const json common = json::array(
        {{{"name", "Save"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
          {"commands", {Cmd(121, {V(0), 1, 0, 0}), Cmd(220, {0, 1})}}},
         {{"name", "Load"}, {"startKind", 0}, {"commands", {Cmd(220, {1, 1}), Cmd(121, {V(15), 1, 0, kAdd})}}}});
    const json d = Play(WriteGame(Describe(json::array({event}), common)), 12);
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(Var(d, 0), 1);
    EXPECT_EQ(Var(d, 10), 0) << "the page went on after the load";
    EXPECT_EQ(Var(d, 15), 0) << "the common event went on after the load";
    // The page set V2 before the call; the load took it back to the saved 0.
    EXPECT_EQ(Var(d, 2), 0);
}

// An event without an active page runs nothing when its current page is
// called (210 with page -1) and is not started by a reservation (211), the
// list its last page left notwithstanding: event 6 erased with a fade of 0, 1
// or 10 frames, event 7 after the variable its only page needs changed. A call
// of a page by its number still runs that page (V6 and V7 count 1 each).
TEST_F(EventLifetimeE2E, AnEventWithoutAPageIsNeitherCalledNorStarted) {
    for (const int fade : {0, 1, 10}) {
        SCOPED_TRACE("fade " + std::to_string(fade));
        const json erased = {{"id", 6}, {"name", "Erased"}, {"x", 3}, {"y", 3},
                             {"pages", {{{"start", 0}, {"commands", {Cmd(121, {V(6), 1, 0, kAdd})}}}}}};
        const json lost = {{"id", 7}, {"name", "Lost"}, {"x", 5}, {"y", 3},
                           {"pages", {{{"start", 0},
                                       {"conditions", {{{"op", 2}, {"var", V(9)}, {"value", 0}, {"used", 1}}}},
                                       {"commands", {Cmd(121, {V(7), 1, 0, kAdd})}}}}}};
        // The script runs once (it ends by setting V0).
        const json script = {Cmd(173, {6, fade}), Cmd(121, {V(9), 1, 0, 0}), Cmd(180, {30}),
                             Cmd(211, {6}),       Cmd(211, {7}),              Cmd(180, {5}),
                             Cmd(210, {6, -1}),   Cmd(210, {7, -1}),          Cmd(180, {5}),
                             Cmd(210, {6, 0}),    Cmd(210, {7, 0}),           Cmd(121, {V(5), 1, 0, 0}),
                             Cmd(121, {V(0), 1, 0, 0})};
        const json common = json::array({{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                          {"comparison", 2}, {"conditionValue", 0}, {"commands", script}}});
        const json d = Play(WriteGame(Describe(json::array({erased, lost}), common)), 60);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(Var(d, 5), 1) << "the script ran to its end";
        EXPECT_EQ((*EventById(d, 6))["page"], -1);
        EXPECT_EQ((*EventById(d, 7))["page"], -1);
        EXPECT_EQ(Var(d, 6), 1);
        EXPECT_EQ(Var(d, 7), 1);
    }
}

// Requests the running game makes in the frame it loads a save do not reach
// the loaded game. Common event 0 saves slot 5 (the player at tile (1, 1),
// V16 = 0), sets V16 and loads slot 5 two frames later. Event 1's parallel
// page (on while V16 == 1) runs in both frames (map events run before the
// main interpreter) and makes its request in the second, the load's frame:
// - a transfer of the player to tile (6, 6) (half tiles 12, 12);
// - the decide key pressed by the auto-input command (for the next frame);
// - a download (into memory, not waited for) whose text would go to string
//   variable 5.
// The loaded game has the player where the save has it, its parallel common
// event runs in every frame after the load (counting V21) and never reads the
// decide key (V22, 10 while it is down, summed into V23), and the downloaded
// text never reaches it.
TEST_F(EventLifetimeE2E, ALoadDropsTheRequestsTheRunningGameLeftPending) {
    const OneAnswerServer server("from the running game");
    struct Case {
        const char* name;
        json request;
    };
    const Case cases[] = {
        {"transfer", Cmd(130, {-1, 6, 6, -1, 0, 0}, json::array(), 1)},
        {"decide key", Cmd(125, {1}, json::array(), 1)},
        {"download", Cmd(260, {1, S(5), 0x100}, {server.Url(), "", ""}, 1)},
    };
    const int frames = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json requester = {
            {"id", 1}, {"name", "Requester"}, {"x", 7}, {"y", 1},
            {"pages", {{{"start", 2},
                        {"conditions", {{{"op", 2}, {"var", V(16)}, {"value", 1}, {"used", 1}}}},
                        {"commands", {Cmd(121, {V(18), 1, 0, kAdd}), Cmd(111, {1, V(18), 2, 0x12}), Cmd(401, {1}),
                                      c.request, Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())}}}}}};
        const json common = json::array(
            {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
              {"commands", {Cmd(121, {V(0), 1, 0, 0}), Cmd(220, {0, 5}), Cmd(121, {V(16), 1, 0, 0}), Cmd(180, {2}),
                            Cmd(220, {1, 5}), Cmd(121, {V(17), 1, 0, 0})}}},
             {{"name", "Counter"},
              {"startKind", 3},
              {"commands", {Cmd(121, {V(21), 1, 0, kAdd}), Cmd(123, {V(22), 0x10}), Cmd(121, {V(23), V(22), 0, kAdd})}}}});
        const json d = Play(WriteGame(Describe(json::array({requester}), common)), frames);
        ASSERT_TRUE(d.contains("player")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(Var(d, 16), 0) << "the save was loaded";
        EXPECT_EQ(Var(d, 17), 0) << "the script went on after the load";
        EXPECT_EQ(d["player"]["x"], 2);
        EXPECT_EQ(d["player"]["y"], 2);
        // The save holds V21 = 0 (the counter had not run yet); the load comes
        // in the third frame.
        EXPECT_EQ(Var(d, 21), frames - 3);
        EXPECT_EQ(Var(d, 23), 0) << "the loaded game read the decide key";
        EXPECT_EQ(Str(d, 5), "") << "the download filled the loaded game's variable";
    }
}

// The same requests, made in the frame in which the game starts again: back to
// the title (174) or the start of a replay (220 with operation 2, from the
// save in slot 5). Neither reaches the new game: the player stands at the
// start position, the decide key is never read, and the download never fills
// string variable 5. Only the first game makes the requests and starts again:
// the script counts its runs in save-file variable V30 of slot 9 (V30 = 2 in
// the new game).
TEST_F(EventLifetimeE2E, AStartAgainDropsTheRequestsTheRunningGameLeftPending) {
    const OneAnswerServer server("from the running game");
    struct Request {
        const char* name;
        json command;
    };
    const Request requests[] = {
        {"transfer", Cmd(130, {-1, 6, 6, -1, 0, 0}, json::array(), 1)},
        {"decide key", Cmd(125, {1}, json::array(), 1)},
        {"download", Cmd(260, {1, S(5), 0x100}, {server.Url(), "", ""}, 1)},
    };
    struct Restart {
        const char* name;
        json command;
        json errorLog;  // a replay of the few frames before the save ends soon, with its notice
    };
    const Restart restarts[] = {
        {"back to the title", Cmd(174, json::array(), json::array(), 1), json::array()},
        {"replay start", Cmd(220, {2, 5}, json::array(), 1),
         json::array({"The replay data has ended", "", "", "--------------------"})},
    };
    const int frames = 60;
    int folder = 0;
    for (const Restart& r : restarts) {
        for (const Request& c : requests) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.name);
            const json requester = {
                {"id", 1}, {"name", "Requester"}, {"x", 7}, {"y", 1},
                {"pages", {{{"start", 2},
                            {"conditions", {{{"op", 2}, {"var", V(16)}, {"value", 1}, {"used", 1}}}},
                            {"commands", {Cmd(121, {V(18), 1, 0, kAdd}), Cmd(111, {1, V(18), 2, 0x12}), Cmd(401, {1}),
                                          c.command, Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())}}}}}};
            const json script = {Cmd(121, {V(0), 1, 0, 0}),  Cmd(221, {V(30), 9, V(30)}), Cmd(121, {V(30), 1, 0, kAdd}),
                                 Cmd(222, {V(30), 9, V(30)}), Cmd(111, {1, V(30), 1, 0x12}), Cmd(401, {1}),
                                 Cmd(220, {0, 5}, json::array(), 1), Cmd(121, {V(16), 1, 0, 0}, json::array(), 1),
                                 Cmd(180, {2}, json::array(), 1), r.command, Cmd(121, {V(17), 1, 0, 0}, json::array(), 1),
                                 Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())};
            const json common = json::array(
                {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                  {"conditionValue", 0}, {"commands", script}},
                 {{"name", "Counter"},
                  {"startKind", 3},
                  {"commands",
                   {Cmd(121, {V(21), 1, 0, kAdd}), Cmd(123, {V(22), 0x10}), Cmd(121, {V(23), V(22), 0, kAdd})}}}});
            // A folder of its own: slot 9 of an earlier case would hold its count.
            const std::string name = "restart" + std::to_string(++folder);
            fs::remove_all(work / name);
            const json d = Play(WriteGame(Describe(json::array({requester}), common), name), frames);
            ASSERT_TRUE(d.contains("player")) << d.dump();
            EXPECT_EQ(d["errorLog"], r.errorLog);
            EXPECT_EQ(Var(d, 30), 2) << "the game started again once";
            EXPECT_EQ(Var(d, 16), 0);
            EXPECT_EQ(Var(d, 17), 0) << "the script went on after starting again";
            EXPECT_GT(Var(d, 21), frames / 2) << "the new game ran";
            EXPECT_EQ(d["player"]["x"], 2);
            EXPECT_EQ(d["player"]["y"], 2);
            EXPECT_EQ(Var(d, 23), 0) << "the new game read the decide key";
            EXPECT_EQ(Str(d, 5), "") << "the download filled the new game's variable";
        }
    }
}

// A save holds no running event: after a load, a parallel common event and a
// map event's parallel page start again from their first line, with the
// variables the save holds. Each counts its starts (V30, V32) before a wait
// of 100 frames and would count V31, V33 after it. The save comes 10 frames
// in (each has started once), the load 40 frames later; a resumed run would
// have finished its wait 100 frames after its start and not started again.
TEST_F(EventLifetimeE2E, ALoadStartsParallelEventsAgainFromTheirFirstLine) {
    const json page = {{"start", 2},
                       {"commands", {Cmd(121, {V(32), 1, 0, kAdd}), Cmd(180, {100}), Cmd(121, {V(33), 1, 0, kAdd})}}};
    const json event = {{"id", 1}, {"name", "Parallel"}, {"x", 3}, {"y", 3}, {"pages", json::array({page})}};
    const json common = json::array(
        {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2}, {"conditionValue", 0},
          {"commands", {Cmd(121, {V(0), 1, 0, 0}), Cmd(180, {10}), Cmd(220, {0, 1}), Cmd(180, {40}), Cmd(220, {1, 1})}}},
         {{"name", "Mover"},
          {"startKind", 3},
          {"commands", {Cmd(121, {V(30), 1, 0, kAdd}), Cmd(180, {100}), Cmd(121, {V(31), 1, 0, kAdd})}}}});
    const json d = Play(WriteGame(Describe(json::array({event}), common)), 130);
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(Var(d, 30), 2);
    EXPECT_EQ(Var(d, 31), 0);
    EXPECT_EQ(Var(d, 32), 2);
    EXPECT_EQ(Var(d, 33), 0);
}

// Other commands that end or copy a running event's interpreter do it where
// nothing runs in it:
// - event 1's parallel page erases its own event (no fade) in the middle of
//   its run: the run ends there (V41 never counts), and the event loses its
//   page, and the interpreter with it, at its next update;
// - event 2's parallel page calls common event 1, which makes a copy of the
//   calling event (id 9) while the template's interpreter is running it: the
//   copy takes a copy of that run and starts its own from its first line, the
//   template's run goes on (V43 in the common event, V44 after the call, both
//   once a run, the copy's runs included; the copy's own attempt to make
//   event 9 again is refused).
TEST_F(EventLifetimeE2E, ErasingOrCopyingTheRunningEventWaitsForItsRunToReturn) {
    const json eraser = {{"id", 1}, {"name", "Eraser"}, {"x", 3}, {"y", 3},
                         {"pages", {{{"start", 2},
                                     {"commands", {Cmd(121, {V(40), 1, 0, kAdd}), Cmd(173, {-1, 0}),
                                                   Cmd(121, {V(41), 1, 0, kAdd})}}}}}};
    const json tmpl = {{"id", 2}, {"name", "Template"}, {"x", 5}, {"y", 3},
                       {"pages", {{{"start", 2},
                                   {"commands", {Cmd(210, {500000, 0}), Cmd(121, {V(44), 1, 0, kAdd}),
                                                 Cmd(180, {5})}}}}}};
    const json common = json::array(
        {{{"name", "Copier"},
          {"startKind", 0},
          {"commands", {Cmd(122, {S(1), 5 << 8}, {"<<MAKE_EVENT_X=6/Y=6/ID=9/COPY=-1>>"}),
                        Cmd(121, {V(43), 1, 0, kAdd})}}}});
    const int frames = 30;
    const json d = Play(WriteGame(Describe(json::array({eraser, tmpl}), common)), frames);
    ASSERT_TRUE(d.contains("events")) << d.dump();
    EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
    EXPECT_EQ(Var(d, 40), 1);
    EXPECT_EQ(Var(d, 41), 0);
    EXPECT_EQ((*EventById(d, 1))["page"], -1);
    ASSERT_NE(EventById(d, 9), nullptr);
    EXPECT_EQ(Str(d, 1), "<<Error>> Invalid ID") << "the last answer is the copy's refused attempt";
    EXPECT_GT(Var(d, 44), 5);
    EXPECT_EQ(Var(d, 43), Var(d, 44));
}

// A text entry (text colour 10, red, marks the entry's place, given by
// system variables 40 and 41) that event 1's decide page 1 opens, called from
// its parallel page 0:
// - by its number, the page choice unchanged: the call waits in the entry,
//   which is drawn;
// - as the event's current page after page 0 set the self variable page 1
//   needs: the call opens the entry, and the entry closes with the run the
//   page change ended, at the end of that update; no entry is left drawn (nor
//   open for the keys) with no run waiting in it.
TEST_F(EventLifetimeE2E, ATextEntryInACallGoesWithTheRunThatMadeTheCall) {
    const json entry = {Cmd(121, {9000040, 100, 0, 0}), Cmd(121, {9000041, 60, 0, 0}), Cmd(122, {S(1), 3, 20})};
    for (const bool byNumber : {true, false}) {
        SCOPED_TRACE(byNumber ? "called by its number" : "called as the current page after a page change");
        const json page0 = byNumber ? json{{"start", 2}, {"commands", {Cmd(210, {-1, 1})}}}
                                    : json{{"start", 2}, {"commands", {Cmd(121, {kSelf0, 1, 0, 0}), Cmd(210, {-1, -1})}}};
        const json pages = {page0, {{"start", 0}, {"conditions", SelfIs(1)}, {"commands", entry}}};
        const json event = {{"id", 1}, {"name", "Caller"}, {"x", 3}, {"y", 3}, {"pages", pages}};
        json game = Describe(json::array({event}), json::array());
        json colours = json::array();
        for (int i = 0; i < 13; ++i)
            colours.push_back(i == 10 ? json::array({200, 40, 40}) : json::array({255, 255, 255}));
        game["databases"]["system"]["types"][12] = e2e::TextColourType(colours);
        kitgfx::DecodedImage shot;
        const json d = PlayWithScreenshot(WriteGame(game), 20, &shot);
        ASSERT_TRUE(d.contains("events")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ((*EventById(d, 1))["page"], byNumber ? 0 : 1);
        ASSERT_GT(shot.width, 101);
        const uint32_t p = shot.pixels[61 * static_cast<size_t>(shot.width) + 101];
        if (byNumber) {
            EXPECT_EQ(p & 0xFFFFFF, 0xC82828u) << std::hex << p;
        } else {
            EXPECT_NE(p & 0xFFFFFF, 0xC82828u) << std::hex << p;
        }
    }
}


// Event 1's parallel page opens a text entry once (V4 guards it) into S2 and
// would count V5 when it is confirmed. Each way below ends that run while the
// entry is open: a transfer to another map, a page change (page 1 while
// V1 == 1), and the test-play reload (F11), which also starts the main run
// again while it waits in an entry of its own. The entry goes with the run:
// none is left open, typing goes to no entry (the input method is off), and
// what is typed after it reaches no variable.
TEST_F(EventLifetimeE2E, ATextEntryGoesWithTheRunEveryWayTheRunEnds) {
    const json entry = {Cmd(111, {1, V(4), 0, 0x12}), Cmd(401, {1}), Cmd(121, {V(4), 1, 0, 0}, json::array(), 1),
                        Cmd(122, {S(2), 3, 20}, json::array(), 1), Cmd(121, {V(5), 1, 0, 0}, json::array(), 1),
                        Cmd(0, json::array(), json::array(), 1), Cmd(499, json::array())};
    const json pages = {{{"start", 2}, {"commands", entry}},
                        {{"start", 0}, {"conditions", {{{"op", 2}, {"var", V(1)}, {"value", 1}, {"used", 1}}}}}};
    const json asker = {{"id", 1}, {"name", "Asker"}, {"x", 5}, {"y", 3}, {"pages", pages}};
    const struct {
        const char* name;
        json script;  // after the entry opened
        std::string input, options;
        bool mainRunWaits;
    } ways[] = {
        {"transfer", json::array({Cmd(130, {-1, 2, 2, 1, 0, 0})}), "", "", false},
        {"page change", json::array({Cmd(121, {V(1), 1, 0, 0})}), "", "", false},
        {"F11 (test play)", json::array(), "10 key F11\n", "--test-play", false},
        {"F11 (test play), the main run waiting", json::array(), "10 key F11\n", "--test-play", true},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        json script = json::array({Cmd(121, {V(0), 1, 0, 0})});
        if (w.mainRunWaits) {
            script.push_back(Cmd(122, {S(2), 3, 20}));
            script.push_back(Cmd(121, {V(5), 1, 0, 0}));
        } else {
            script.push_back(Cmd(180, {5}));
            for (const json& c : w.script) script.push_back(c);
        }
        const json scriptEvent = {{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)},
                                  {"conditionValue", 0}, {"commands", script}};
        json game = Describe(w.mainRunWaits ? json::array() : json::array({asker}), json::array({scriptEvent}));
        json second = game["maps"][0];
        second["id"] = 1;
        second["events"] = json::array();
        game["maps"].push_back(second);
        game["databases"]["system"]["types"][0]["data"].push_back(
            {{"name", "B"}, {"values", json::array({"MapData/Map001.mps"})}});
        const fs::path folder = WriteGame(game);
        const fs::path in = work / "input.txt";
        std::ofstream(in) << "zelk-input 1\n" << w.input << "20 text \"Bob\"\n22 key Enter\n";
        const json d = Play(folder, 30, w.options + " --input '" + in.string() + "'");
        ASSERT_TRUE(d.contains("textEntries")) << d.dump();
        EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
        EXPECT_EQ(Var(d, 0), 1);
        if (!w.mainRunWaits) {
            EXPECT_EQ(Var(d, 4), 1) << "the entry was opened";
        }
        EXPECT_EQ(d["mapId"], w.name == std::string("transfer") ? 1 : 0);
        EXPECT_EQ(d["textEntries"]["open"], 0);
        EXPECT_EQ(d["textEntries"]["active"], false);
        EXPECT_EQ(Str(d, 2), "");
        EXPECT_EQ(Var(d, 5), 0) << "the typing confirmed an entry";
    }
}

// A run waits in a `+=` entry into S0 when the game ends: a load, the return
// to the title (174) or F12. The script sets S0 to "SAVED", saves, sets it to
// "PRE" and V2 to 1; then the entry opens (in a parallel map event, in a
// parallel common event, or in a common event the main run calls) and the
// game ends: the script loads, the parallel common event "End" returns to
// the title, or F12 is pressed. The entry's text goes to the
// game it was opened in, never to the next: the loaded S0 is the save's, a
// new game's is empty (the new script sets it only 20 frames in). Before, the
// runs destroyed after the variables were reset or loaded stored "PRE" there.
TEST_F(EventLifetimeE2E, ATextEntryEndedWithItsGameStoresNothingInTheNextOne) {
    const json entry = {Cmd(122, {S(0), 0x103, 20}), Cmd(121, {V(5), 1, 0, 0})};
    const json v2is1 = {{{"op", 2}, {"var", V(2)}, {"value", 1}, {"used", 1}}};
    enum class Asker { MapEvent, CommonEvent, MainRunsCall };
    enum class End { Load, ToTitle, F12 };
    for (const Asker asker : {Asker::MapEvent, Asker::CommonEvent, Asker::MainRunsCall}) {
        for (const End end : {End::Load, End::ToTitle, End::F12}) {
            SCOPED_TRACE(testing::Message() << "asker " << static_cast<int>(asker) << ", end "
                                            << (end == End::Load ? "load" : end == End::ToTitle ? "174" : "F12"));
            json script = json::array({Cmd(121, {V(0), 1, 0, 0}), Cmd(180, {20}), Cmd(122, {S(0), 0, 0}, {"SAVED"}),
                                       Cmd(220, {0, 1}), Cmd(122, {S(0), 0, 0}, {"PRE"}), Cmd(121, {V(2), 1, 0, 0})});
            // A load is the main run's (a parallel run may not load), which
            // therefore waits in no entry of its own then.
            // (The main run's call is ended before the reset at 174 and F12
            // alike: one of the two is enough.)
            if (asker == Asker::MainRunsCall && end != End::ToTitle) continue;
            if (asker == Asker::MainRunsCall) script.push_back(Cmd(210, {500003}));
            if (end == End::Load) {
                script.push_back(Cmd(180, {10}));
                script.push_back(Cmd(220, {1, 1}));
            }
            json endScript = json::array({Cmd(180, {10})});
            if (end == End::ToTitle) endScript.push_back(Cmd(174, json::array()));
            endScript.push_back(Cmd(180, {100000}));
            const json none = json::array();
            const json commons = json::array(
                {{{"name", "Script"}, {"startKind", 1}, {"conditionVar", V(0)}, {"comparison", 2},
                  {"conditionValue", 0}, {"commands", script}},
                 {{"name", "Ask"}, {"startKind", asker == Asker::CommonEvent ? 2 : 0}, {"conditionVar", V(2)},
                  {"comparison", 2}, {"conditionValue", 1}, {"commands", asker == Asker::CommonEvent ? entry : none}},
                 {{"name", "End"}, {"startKind", 2}, {"conditionVar", V(2)}, {"comparison", 2},
                  {"conditionValue", 1}, {"commands", endScript}},
                 {{"name", "Called"}, {"commands", entry}}});
            json events = json::array();
            if (asker == Asker::MapEvent)
                events.push_back({{"id", 1}, {"name", "Asker"}, {"x", 5}, {"y", 3},
                                  {"pages", {json::object(), {{"start", 2}, {"conditions", v2is1}, {"commands", entry}}}}});
            const fs::path folder = WriteGame(Describe(events, commons));
            const fs::path in = work / "input.txt";
            std::ofstream(in) << "zelk-input 1\n" << (end == End::F12 ? "34 key F12\n" : "");
            const json d = Play(folder, 42, "--input '" + in.string() + "'");
            ASSERT_TRUE(d.contains("textEntries")) << d.dump();
            EXPECT_TRUE(d["errorLog"].empty()) << d["errorLog"].dump();
            EXPECT_EQ(Var(d, 0), 1) << "the script ran in the game after";
            EXPECT_EQ(Var(d, 2), 0) << "the game after holds V2 as the save or a new game does";
            EXPECT_EQ(Str(d, 0), end == End::Load ? "SAVED" : "");
            EXPECT_EQ(Var(d, 5), 0);
            EXPECT_EQ(d["textEntries"]["open"], 0);
            EXPECT_EQ(d["textEntries"]["active"], false);
        }
    }
}

}  // namespace

}  // namespace ZELK_TEST_FILE
