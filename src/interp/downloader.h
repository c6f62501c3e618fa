// Game_Downloader: one HTTP or HTTPS download at a time for the download
// command (260), on the program's only worker thread.
//
// The main thread starts a download, polls it once per frame (publishing its
// progress for system variables 43-48 and 51), stores the received text in the
// target string variable and releases the waiting event; it can abort it at
// any time. The worker (libcurl) only touches its own job record, which it
// shares with the downloader through a shared_ptr: progress values are atomics,
// the received bytes sit under the job's mutex, and the abort flag is polled
// by the transfer's progress callback. A worker still running after an abort
// has timed out keeps only its job record alive and never writes the file.
//
// Certificates are checked, only http and https are spoken, redirects are
// followed only within the URL's own scheme, and every download has a size
// cap and a time limit. The body is written through the path guard in one
// atomic replace (no partial file is ever left).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace interp {

struct DownloadJob;

// What the download command asks for.
struct DownloadRequest {
    std::string url;
    std::string targetName;        // relative to the game folder; "" with memoryOnly
    bool memoryOnly = false;
    int targetVariable = 0;        // string variable receiving the text (> 0)
    bool hold = false;             // the calling event waits
    bool hasBody = false;          // POST
    std::string body;
    bool convertReceivedText = true;  // received text is in the game's code page
    int requesterMapEvent = -1, requesterCommonEvent = -1, requesterMap = -1;
};

class Game_Downloader {
public:
    Game_Downloader();
    ~Game_Downloader();
    Game_Downloader(const Game_Downloader&) = delete;
    Game_Downloader& operator=(const Game_Downloader&) = delete;

    // False only when a download is busy. A refused URL or target reports
    // itself and leaves the downloader idle (true). *ticket receives the number
    // the waiting event holds (0 when nothing was started).
    bool Start(const DownloadRequest& request, int32_t* ticket);
    // Once per frame: publishes the progress, finishes an ended download.
    void Poll();
    // Stops the running download (at most ~300 ms), leaving no file.
    void Abort();
    // The text received so far (system string 22).
    std::string ReceivedText();
    // True while the download that handed out `ticket` is busy.
    bool Holds(int32_t ticket) const { return busy_ && ticket == ticket_; }
    bool Busy() const { return busy_; }
    // System variables 43..48 and 51 (the published values).
    int PublishedValue(int n) const;

    // Size cap in bytes and time limit in milliseconds of each download
    // (defaults 100,000,000 and 600,000); tests lower them.
    void SetLimits(int64_t maxBytes, int64_t maxMs);

private:
    void Finish();
    void Reset();
    void ShowFailure(const std::string& l1, const std::string& l2, const std::string& l3);
    void JoinOrLeave(int waitMs);

    std::shared_ptr<DownloadJob> job_;
    std::thread worker_;
    DownloadRequest req_;
    bool busy_ = false;
    int32_t ticket_ = 0;
    int32_t nextTicket_ = 1;
    int64_t maxBytes_ = 100000000;
    int64_t maxMs_ = 600000;
    int startHistory_[7] = {0, 0, 0, -100, -100, -100, -100};
    // 43 received, 44 total, 45 speed, 46 elapsed, 47 remaining, 48 state, 51 status.
    int published_[7] = {0, 0, 0, 0, 0, -1, -1};
};

// The one downloader (built on first use).
Game_Downloader& Downloader();

// Start-up: the files of a "_NetDownloadData" folder left in the game folder
// move into the game folder and the folder goes.
void DeleteDownloadTempFolder();

}  // namespace interp
