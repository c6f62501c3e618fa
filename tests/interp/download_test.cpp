// The download command against a small HTTP server run by the test on the
// loopback interface (never the internet): bodies into files and string
// variables, the size cap, the time limit, a 404, redirects within and across
// schemes, POST bodies, the waiting and non-waiting forms and the abort.
#include "interp_fixture.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <cstdio>

#include "data/gamedat.h"
#include "data/system_vars.h"
#include "interp/downloader.h"
#include "interp/interp_standin.h"

namespace ZELK_TEST_FILE {

using namespace interp_test;

namespace {

constexpr int S(int i) { return 3000000 + i; }

// One connection at a time, HTTP/1.0 style (the connection closes after each
// answer). Paths:
//   /hello.txt       200, "Hello, world", with a length
//   /nolength.txt    200, 3000 bytes, no length (ends with the connection)
//   /big.bin         200, 3000 bytes with their length
//   /slow.txt        200, a length of 100, 10 bytes, then nothing until stopped
//   /missing.txt     404
//   /moved.txt       302 to /hello.txt; /away.txt 302 to an ftp:// URL
//   /echo            the request's Content-Type line and body
//   /bom.txt         EF BB BF + "text"
class TestServer {
public:
    TestServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TestServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        for (std::thread& t : handlers_) t.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Requests() const { return requests_.load(); }

private:
    static void SendAll(int c, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            const ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    static std::string Answer(int code, const std::string& body, bool withLength = true,
                              const std::string& extra = std::string()) {
        std::string head = "HTTP/1.0 " + std::to_string(code) + (code == 200 ? " OK" : " X") + "\r\n" + extra;
        if (withLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return head + "\r\n" + body;
    }
    void Serve() {
        while (!stop_) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++requests_;
            handlers_.emplace_back([this, c] { Handle(c); });
        }
    }
    // Answers one connection (on its own thread, so a stalled answer holds no other).
    void Handle(int c) {
        {
            std::string req;
            char buf[4096];
            // Headers, then the body by its length.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const size_t headEnd = req.find("\r\n\r\n");
            size_t want = 0;
            const size_t cl = req.find("Content-Length: ");
            if (cl != std::string::npos && cl < headEnd) want = std::stoul(req.substr(cl + 16));
            while (headEnd != std::string::npos && req.size() < headEnd + 4 + want) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            const size_t sp = req.find(' ');
            std::string path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
            path = path.substr(0, path.find('?'));
            if (path == "/hello.txt") {
                SendAll(c, Answer(200, "Hello, world"));
            } else if (path == "/nolength.txt") {
                SendAll(c, Answer(200, std::string(3000, 'n'), false));
            } else if (path == "/big.bin") {
                SendAll(c, Answer(200, std::string(3000, 'b')));
            } else if (path == "/slow.txt") {
                SendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
                // Nothing more until the client gives up or the server stops.
                for (int i = 0; i < 300 && !stop_; ++i) {
                    char probe;
                    if (recv(c, &probe, 1, MSG_DONTWAIT) == 0) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            } else if (path == "/missing.txt") {
                SendAll(c, Answer(404, "not here"));
            } else if (path == "/moved.txt") {
                SendAll(c, Answer(302, "", true, "Location: /hello.txt\r\n"));
            } else if (path == "/away.txt") {
                SendAll(c, Answer(302, "", true, "Location: ftp://127.0.0.1/hello.txt\r\n"));
            } else if (path == "/echo") {
                const size_t ct = req.find("Content-Type: ");
                const std::string type = ct == std::string::npos ? "" : req.substr(ct, req.find("\r\n", ct) - ct);
                SendAll(c, Answer(200, type + "|" + req.substr(headEnd + 4)));
            } else if (path == "/bom.txt") {
                SendAll(c, Answer(200, "\xEF\xBB\xBFtext"));
            } else {
                SendAll(c, Answer(404, ""));
            }
            shutdown(c, SHUT_WR);
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
    std::vector<std::thread> handlers_;  // touched by the accepting thread only, joined at the end
};

class DownloadTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        if (HasFatalFailure()) return;
        // UTF-8 game data: texts pass unconverted.
        GameDat().optionFlag = 1;
        interp::Downloader().SetLimits(1000000, 5000);
    }
    void TearDown() override {
        interp::Downloader().Abort();
        interp::Downloader().SetLimits(100000000, 600000);
        InterpTest::TearDown();
    }
    // Download command: arg 1 flags (1 memory only, 2 wait), arg 2 the target
    // variable, arg 3 the options; str 0 URL, str 1 file, str 2 body.
    static Data_EventCommand Download(const std::string& url, const std::string& file, int flags, int variable,
                                      int options = 0x100, const std::string& body = std::string()) {
        return C(260, {flags, variable, options}, 0, {url, file, body});
    }
    static Data_EventCommand Set(int var, int value) { return C(121, {V(var), value, 0, 0}); }
    // Frames (poll, then the interpreter) until the download is idle; false on a timeout.
    bool RunUntilIdle(Game_Interpreter& in, int maxMs = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        do {
            PollDownload();
            Frame(in);
            if (!interp::Downloader().Busy()) {
                Frame(in);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    static int SysVar(int n) { return LiveVariables().GetNumber(9000000 + n); }
    // Every entry of the game folder (names), to see that nothing partial is left.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.path().filename() != "Game_ErrorLog.txt") names.push_back(e.path().lexically_relative(dir).string());
        return names;
    }
    std::string FileText(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    TestServer server;
};

TEST_F(DownloadTest, BodyGoesToTheFileAndTheVariableAndTheEventWaits) {
    auto in = Start({Download(server.Url("/hello.txt"), "Net/got.txt", 2, S(1)), Set(1, 1)});
    EXPECT_EQ(Var(1), 0);  // waiting
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(Var(1), 1);
    EXPECT_EQ(FileText("Net/got.txt"), "Hello, world");
    EXPECT_EQ(LiveVariables().GetString(S(1)), "Hello, world");
    EXPECT_EQ(SysVar(48), 1);
    EXPECT_EQ(SysVar(43), 12);
    EXPECT_EQ(SysVar(44), 12);
    EXPECT_EQ(SysVar(51), 200);
    // A target name ending in "/" takes the URL's file name; memory only writes
    // no file; a leading byte-order mark is dropped from the stored text.
    in = Start({Download(server.Url("/hello.txt?x=1"), "Net/", 2, S(2))});
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(FileText("Net/hello.txt"), "Hello, world");
    in = Start({Download(server.Url("/bom.txt"), "", 3, S(3))});
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(LiveVariables().GetString(S(3)), "text");
    EXPECT_FALSE(std::filesystem::exists(dir / "bom.txt"));
    // A redirect within the scheme is followed.
    in = Start({Download(server.Url("/moved.txt"), "moved.txt", 2, S(4))});
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(FileText("moved.txt"), "Hello, world");
    EXPECT_EQ(SysVar(48), 1);
}

TEST_F(DownloadTest, FailuresLeaveNoFileAndReportTheirState) {
    interp::Downloader().SetLimits(1000, 500);
    struct Case {
        const char* path;
        int status;  // system variable 51 afterwards
    };
    // Over the cap with and without an announced length, stalled past the
    // time limit, not found, redirected to another scheme.
    const Case cases[] = {{"/big.bin", 200}, {"/nolength.txt", 200}, {"/slow.txt", 200},
                          {"/missing.txt", 404}, {"/away.txt", 302}};
    for (const Case& c : cases) {
        SetVar(1, 0);
        auto in = Start({Download(server.Url(c.path), "Net/out.bin", 2, S(1)), Set(1, 1)});
        ASSERT_TRUE(RunUntilIdle(*in)) << c.path;
        EXPECT_EQ(Var(1), 1) << c.path;  // the waiting event goes on
        EXPECT_EQ(SysVar(48), -1) << c.path;
        EXPECT_EQ(SysVar(51), c.status) << c.path;
        EXPECT_EQ(LiveVariables().GetString(S(1)), "") << c.path;
        EXPECT_TRUE(FolderEntries().empty()) << c.path << ": " << (FolderEntries().empty() ? "" : FolderEntries()[0]);
    }
    EXPECT_EQ(ErrorCount(), 0);  // these failures are silent
}

TEST_F(DownloadTest, TheGameGoesOnDuringANonWaitingDownloadAndAbortStopsIt) {
    auto in = Start({Download(server.Url("/slow.txt"), "slow.txt", 0, S(1)), Set(1, 1)});
    EXPECT_EQ(Var(1), 1);  // the next command ran at once
    // Frames go on while the body trickles in; the text so far is readable.
    for (int i = 0; i < 20 && SysVar(43) < 10; ++i) {
        PollDownload();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(SysVar(43), 10);
    EXPECT_EQ(SysVar(48), 0);
    EXPECT_EQ(LiveVariables().GetString(9900022), "0123456789");
    // A second download meanwhile is refused with a message and leaves the first.
    Start({Download(server.Url("/hello.txt"), "x.txt", 0, 0)});
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_TRUE(interp::Downloader().Busy());
    // Writing -1 to system variable 48 aborts: state -1, no file, a waiting event released.
    const auto t0 = std::chrono::steady_clock::now();
    LiveVariables().SetNumber(9000048, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    PollDownload();
    EXPECT_FALSE(interp::Downloader().Busy());
    EXPECT_EQ(SysVar(48), -1);
    EXPECT_TRUE(FolderEntries().empty());
    EXPECT_EQ(LiveVariables().GetString(9900022), "<<NoData>>");
}

TEST_F(DownloadTest, PostBodyWithContentTypeMarkersAndRefusedTargets) {
    auto in = Start({Download(server.Url("/echo"), "", 3, S(1), 0x100 | 0x10 | 0x20,
                              "dropped<<CONTENT>>text/plain<<CONTENT_END>>payload=1")});
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(LiveVariables().GetString(S(1)), "Content-Type: text/plain|payload=1");
    // A plain form body.
    in = Start({Download(server.Url("/echo"), "", 3, S(2), 0x100 | 0x10 | 0x20 | 0x40, "a b&c")});
    ASSERT_TRUE(RunUntilIdle(*in));
    EXPECT_EQ(LiveVariables().GetString(S(2)), "Content-Type: application/x-www-form-urlencoded|a+b&c");
    // Targets outside the game folder are refused before anything is fetched.
    const int before = server.Requests();
    for (const char* target : {"../out.txt", "/tmp/out.txt", "a/./b.txt"}) {
        in = Start({Download(server.Url("/hello.txt"), target, 2, 0), Set(3, 1)});
        EXPECT_EQ(Var(3), 1) << target;
        SetVar(3, 0);
        EXPECT_FALSE(interp::Downloader().Busy());
    }
    EXPECT_EQ(server.Requests(), before);
    EXPECT_EQ(ErrorCount(), 3);
    // A URL without a file name is refused with its message; -4 does nothing.
    Start({Download("nourl", "x.txt", 0, 0)});
    EXPECT_EQ(ErrorCount(), 4);
    Start({Download(server.Url("/hello.txt"), "x.txt", 0, -4)});
    EXPECT_FALSE(interp::Downloader().Busy());
    EXPECT_EQ(server.Requests(), before);
}

// HTTPS to a server whose certificate nobody signed (a python3 server with a
// fresh self-signed certificate): the download fails and leaves nothing.
TEST_F(DownloadTest, HttpsRefusesAnUnsignedCertificate) {
    if (std::system("command -v openssl >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "openssl or python3 missing";
    const std::filesystem::path tls = dir.parent_path() / (dir.filename().string() + "-tls");
    std::filesystem::create_directories(tls);
    const std::string key = (tls / "k.pem").string(), cert = (tls / "c.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                           "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1")
                              .c_str()),
              0);
    std::ofstream(tls / "hello.txt") << "secret";
    std::ofstream(tls / "serve.py") << "import http.server, ssl, os, sys, functools\n"
                                       "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[3])\n"
                                       "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
                                       "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                                       "c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
                                       "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                                       "print(os.getpid(), s.server_address[1], flush=True)\n"
                                       "s.serve_forever()\n";
    FILE* pipe = popen(("python3 '" + (tls / "serve.py").string() + "' '" + cert + "' '" + key + "' '" +
                        tls.string() + "' 2>/dev/null")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    int pid = 0, port = 0;
    const bool started = std::fscanf(pipe, "%d %d", &pid, &port) == 2;
    if (started) {
        auto in = Start({Download("https://127.0.0.1:" + std::to_string(port) + "/hello.txt", "hello.txt", 2, S(1))});
        EXPECT_TRUE(RunUntilIdle(*in));
        EXPECT_EQ(SysVar(48), -1);
        EXPECT_EQ(LiveVariables().GetString(S(1)), "");
        EXPECT_TRUE(FolderEntries().empty());
        kill(pid, SIGTERM);
    }
    pclose(pipe);
    std::filesystem::remove_all(tls);
    ASSERT_TRUE(started) << "the TLS server did not start";
}

}  // namespace

}  // namespace ZELK_TEST_FILE
