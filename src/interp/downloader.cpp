/*
 * Runs one HTTP or HTTPS transfer on a libcurl worker thread while the game loop goes on. Start
 * checks the request, fills a job record and launches RunJob; the curl callbacks then feed bytes
 * and progress into that record. Poll, called from the main thread, copies the progress out and,
 * once the job is marked done, lets Finish store the text and release the ticket. Failures and
 * aborts go through Reset, which also frees the busy flag. The job is shared by pointer, so it
 * outlives a worker that had to be detached.
 */
#include "interp/downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/errors.h"
#include "base/game_ini.h"
#include "base/paths.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "data/file_access.h"
#include "data/game_state.h"
#include "data/run_state.h"
#include "data/save_cache.h"
#include "data/variables.h"
#include "interp/interpreter.h"
#include "platform/kit_file.h"
#include "platform/kit_system.h"

namespace interp {

namespace {

// Total announced when the server gives no length.
constexpr int kUnknownTotal = 100000000;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "http(s)://" + a loopback host + ":" or "/".
bool IsLoopbackUrl(const std::string& url) {
    // p becomes the index just past "://", where the host name must begin.
    size_t p;
    if (StartsWith(url, "http://")) p = 7;
    else if (StartsWith(url, "https://")) p = 8;
    else return false;
    for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
        const std::string h = host;
        if (url.compare(p, h.size(), h) == 0 && p + h.size() < url.size() &&
            (url[p + h.size()] == ':' || url[p + h.size()] == '/'))
            return true;
    }
    return false;
}

// The scheme of the URL in lower case ("" when it has none).
std::string SchemeOf(const std::string& url) {
    const size_t p = url.find("://");
    if (p == std::string::npos) return std::string();
    std::string s = url.substr(0, p);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// Cuts an incomplete UTF-8 sequence off the end.
void CutIncompleteUtf8Tail(std::string& s) {
    // Walks back over at most four bytes to the last lead byte and compares the length it
    // announces with the bytes present. For 61 E3 81 the lead E3 needs 3 but only 2 are there, so
    // the text is cut to 61; with a third byte of that sequence present nothing is cut. Four
    // continuation bytes in a row leave the text as it is.
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4) {
        --i;
        ++back;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (need > back) s.resize(i);
        return;
    }
}

int64_t NowMs() {
    // The steady clock does not jump when the system time is changed, so differences stay valid; a
    // single value means nothing on its own.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Everything the worker touches. Set up by the main thread before the worker
// starts; afterwards the worker writes the atomics, the data under the mutex
// and the failure lines (before `done`), the main thread reads them.
struct DownloadJob {
    // ---- fixed before the start ----
    std::string url, body, contentType, scheme, targetPath, proxy;
    bool hasBody = false, memoryOnly = false, proxyOff = false;
    int64_t maxBytes = 0, maxMs = 0;
    int endWaitMs = 0;
    int64_t startMs = 0;
    // ---- progress (worker writes, main thread copies) ----
    std::atomic<int> state{0}, received{0}, total{0}, speed{0}, elapsed{0}, remaining{0}, status{-1};
    std::atomic<bool> abort{false}, done{false};
    bool firstChunk = true;  // worker only
    CURL* handle = nullptr;  // worker only
    // ---- received bytes ----
    std::mutex mutex;
    // Read and changed under `mutex`, because ReceivedText may copy it while OnData is still
    // appending.
    std::string data;
    bool hasData = false;
    // ---- report lines for the main thread (written before done) ----
    std::string failure[3];
    // Separate from the data mutex: JoinOrLeave can time out on this pair even while the worker
    // holds `mutex` for a long file write.
    std::condition_variable doneCv;
    std::mutex doneMutex;

    // Waits up to ms, returning early on an abort.
    void Sleep(int ms) {
        // Sleeps in slices of 10 ms, so an abort is noticed within about one slice instead of
        // after the whole wait.
        const int64_t until = NowMs() + ms;
        while (!abort.load() && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

namespace {

// Speed is the average since the start, in whole seconds. 5000 bytes after 2300 ms give 2 s and
// 2500 bytes/s; with a total of 20000 the rest is 15000 / 2500 = 6 s. Both divisors are at least
// 1, which covers the first second and a speed of 0. With an unknown total the remaining time
// keeps its earlier value.
void UpdateRates(DownloadJob& job) {
    const int64_t ms = NowMs() - job.startMs;
    const int seconds = static_cast<int>(ms / 1000);
    job.elapsed = seconds;
    const int speed = static_cast<int>(job.received.load() / std::max(seconds, 1));
    job.speed = speed;
    if (job.total.load() != kUnknownTotal)
        job.remaining = std::max(0, job.total.load() - job.received.load()) / std::max(speed, 1);
}

// libcurl's write callback, run on the worker thread inside curl_easy_perform. Returning fewer
// bytes than were offered makes the transfer fail with a write error, so each `return 0` here ends
// the download.
size_t OnData(char* bytes, size_t size, size_t count, void* user) {
    auto* job = static_cast<DownloadJob*>(user);
    const size_t n = size * count;  // size is always 1
    if (job->abort.load()) return 0;
    if (job->firstChunk) {
        // The answer's status and length are known once its body starts: only
        // a 200 answer is stored, and an announced length past the cap is
        // refused before any of it is kept.
        job->firstChunk = false;
        long code = 0;
        curl_easy_getinfo(job->handle, CURLINFO_RESPONSE_CODE, &code);
        job->status = static_cast<int>(code);
        if (code != 200) return 0;
        curl_off_t length = -1;
        curl_easy_getinfo(job->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) {
            if (length > job->maxBytes) return 0;
            // The cast cannot overflow: the length is within maxBytes, which SetLimits holds at or
            // below kUnknownTotal.
            job->total = static_cast<int>(length);
            std::lock_guard<std::mutex> lock(job->mutex);
            job->data.reserve(static_cast<size_t>(length) + 10);
        } else {
            job->total = kUnknownTotal;
        }
    }
    // Added in 64 bits and checked before the append, so the buffer never grows past the cap even
    // when no length was announced or more arrives than was announced.
    const int64_t after = int64_t{job->received.load()} + static_cast<int64_t>(n);
    if (after > job->maxBytes) return 0;  // cut at the cap
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->data.append(bytes, n);
        job->hasData = true;
    }
    job->received = static_cast<int>(after);
    UpdateRates(*job);
    return n;
}

// Called by libcurl during the transfer even when no bytes arrive, so an abort also works on a
// stalled server and the elapsed time keeps moving. A nonzero result cancels the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<DownloadJob*>(user);
    if (job->abort.load()) return 1;
    UpdateRates(*job);
    return 0;
}

// Runs on the worker thread; touches only the job.
void RunJob(const std::shared_ptr<DownloadJob>& holder) {
    // The steps run in a fixed order: transfer, closing wait, file write, clean-up of a failed
    // job, then `state`, and `done` last. Once the main thread sees `done`, the result and the
    // failure lines are final.
    DownloadJob& job = *holder;
    bool ok = false;
    // Only http and https are spoken; a URL without its scheme is not guessed at.
    CURL* curl = job.scheme == "http" || job.scheme == "https" ? curl_easy_init() : nullptr;
    if (curl) {
        job.handle = curl;
        struct curl_slist* headers = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects stay within the scheme the game asked for.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, job.scheme.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zelkwright");
        // Keeps libcurl from using signals for its timeouts, which is required when transfers run
        // in a threaded program.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(job.maxMs));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<int64_t>(job.maxMs, 30000)));
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(job.maxBytes));
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &job);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &job);
        // The progress callback is off by default; without this line OnProgress would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // Only a 200 answer carries the body.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L);
        if (job.proxyOff) curl_easy_setopt(curl, CURLOPT_PROXY, "");
        else if (!job.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, job.proxy.c_str());
        if (job.hasBody) {
            headers = curl_slist_append(headers, ("Content-Type: " + job.contentType).c_str());
            // The size has to be set before the body is copied: libcurl then takes exactly that
            // many bytes, where it would otherwise stop at the first zero byte. Setting the body
            // also turns the request into a POST.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, job.body.c_str());
        } else {
            headers = curl_slist_append(headers, "Accept: */*");
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        const CURLcode rc = curl_easy_perform(curl);
        long code = -1;
        // An empty answer never reaches OnData, so the status is read again here. Without any
        // answer the code is 0 and the status stays as it was, -1 at the start.
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
            job.status = static_cast<int>(code);
        ok = rc == CURLE_OK && code == 200 && !job.abort.load();
        // libcurl does not copy the header list, so it may be freed only after the transfer has
        // ended.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // The job still counts as running during this wait, which keeps the next download from
    // starting too soon. An abort cuts it short and is then caught by the check below.
    if (ok && job.endWaitMs > 0) job.Sleep(job.endWaitMs);
    if (ok && !job.memoryOnly) {
        // Under the mutex, so that an abort either comes first (nothing is
        // written) or waits for a complete file.
        std::lock_guard<std::mutex> lock(job.mutex);
        if (job.abort.load()) {
            ok = false;
        } else {
            const size_t slash = job.targetPath.rfind('/');
            // Creates the target's folder first, since the path may name one that does not exist
            // yet.
            if (slash != std::string::npos && slash > 0) KitCreateFolders(job.targetPath.substr(0, slash));
            if (!KitWriteFileAtomic(job.targetPath, job.data)) {
                job.failure[0] =
                    "[ダウンロード] ファイルがダウンロードできませんでした。以下のファイルが読み取り専用になっていないかご確認下さい。";
                job.failure[1] = job.targetPath;
                ok = false;
            }
        }
    }
    // A failed job gives up its partial bytes, so ReceivedText answers with its no-data marker
    // instead of a fragment.
    if (!ok) {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.data.clear();
        job.data.shrink_to_fit();
        job.hasData = false;
    }
    job.state = ok ? 1 : -1;
    {
        // `done` changes under the mutex that JoinOrLeave waits with; otherwise the notification
        // could fall between its test and its sleep and be lost.
        std::lock_guard<std::mutex> lock(job.doneMutex);
        job.done = true;
    }
    job.doneCv.notify_all();
}

}  // namespace

Game_Downloader::Game_Downloader() = default;

Game_Downloader::~Game_Downloader() {
    if (job_) job_->abort = true;
    JoinOrLeave(300);
}

// Ends ownership of the worker either way, so `worker_` is not joinable afterwards. The wait is
// bounded to keep the main thread from hanging on a slow connection; a wait of 0 joins only a
// worker that is already done.
void Game_Downloader::JoinOrLeave(int waitMs) {
    std::thread& worker = worker_;
    if (!worker.joinable()) return;
    bool ended = true;
    if (job_) {
        std::unique_lock<std::mutex> lock(job_->doneMutex);
        ended = job_->doneCv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return job_->done.load(); });
    }
    // A worker stuck past the wait keeps its own job record alive and ends on its own.
    if (ended) worker.join();
    else worker.detach();
}

void Game_Downloader::SetLimits(int64_t maxBytes, int64_t maxMs) {
    // The upper bound keeps the byte counts within int. The lower bound of 1 ms below matters
    // because libcurl reads a timeout of 0 as no limit at all.
    maxBytes_ = std::clamp<int64_t>(maxBytes, 1, kUnknownTotal);
    maxMs_ = std::max<int64_t>(maxMs, 1);
}

bool Game_Downloader::Start(const DownloadRequest& req, int32_t* ticket) {
    if (ticket) *ticket = 0;
    if (busy_) return false;
    busy_ = true;
    ticket_ = nextTicket_;
    // Wraps to 1 rather than 0, since 0 stands for no ticket.
    nextTicket_ = nextTicket_ >= INT32_MAX ? 1 : nextTicket_ + 1;
    if (req.hold && ticket) *ticket = ticket_;
    const std::string& url = req.url;
    const bool loopback = IsLoopbackUrl(url);
    // The file name of the URL: after its last "/", without the query.
    const std::string noQuery = url.substr(0, url.find('?'));
    if (url.size() < 2 || url.find('/', 1) == std::string::npos) {
        ShowFailure(Translate("URLにファイル名が指定されていません"), "URL : " + url.substr(0, 240), std::string());
        return true;
    }
    std::string urlFile = noQuery.substr(noQuery.rfind('/') + 1);
    if (urlFile.empty()) urlFile = "index.htm";
    if (!IsSafeRelativePath(req.targetName)) {
        if (TestPlayMode > 0)
            ShowFailure(Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                        Translate("[エラー] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                        EventLocationText());
        else
            Reset();
        return true;
    }
    std::string target = req.targetName;
    std::replace(target.begin(), target.end(), '\\', '/');
    // Removes one slash per pass until no pair is left, so "a///b" becomes "a/b".
    for (size_t p; (p = target.find("//")) != std::string::npos;) target.erase(p, 1);
    // A target that names a folder takes the file name from the URL: "data/" becomes "data/b.txt".
    if (!target.empty() && target.back() == '/') target += urlFile;
    // A file the path guard would refuse is refused before anything is fetched.
    if (!req.memoryOnly && !KitIsPathInsideGameFolder(target)) {
        ShowFailure(Translate("エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                    req.targetName, EventLocationText());
        return true;
    }

    auto job = std::make_shared<DownloadJob>();
    job->url = url;
    job->scheme = SchemeOf(url);
    job->memoryOnly = req.memoryOnly;
    job->hasBody = req.hasBody;
    job->targetPath = GameFolder() + target;
    job->maxBytes = maxBytes_;
    job->maxMs = maxMs_;
    job->contentType = "application/x-www-form-urlencoded";
    job->body = req.body;
    if (req.hasBody) {
        // A body may begin with its own content type between two markers, 11 and 15 characters
        // long. "<<CONTENT>>text/plain<<CONTENT_END>>abc" is sent as "abc" with type "text/plain".
        // If either marker is missing, the whole body goes out with the form type.
        const size_t a = req.body.find("<<CONTENT>>");
        const size_t b = a == std::string::npos ? a : req.body.find("<<CONTENT_END>>", a + 11);
        if (b != std::string::npos) {
            job->contentType = req.body.substr(a + 11, b - a - 11);
            job->body = req.body.substr(b + 15);
        }
    }
    // Game.ini: "NO" a direct connection, empty the system's settings.
    if (Proxy == "NO") job->proxyOff = true;
    else if (!Proxy.empty()) job->proxy = Proxy + ":" + ProxyPort;

    // Remote hosts are paced: starts close together in play time wait.
    if (!loopback) {
        // Shifts the history by one, then compares this start with the 1st, 2nd, 4th and 5th
        // before it; each one at most 30 s back adds to both waits. Starts at 100, 110 and 120 s
        // give the third a wait of 200 + 200 = 400 ms before it and 900 + 100 + 100 = 1100 ms
        // after it. The most possible is 2400 ms and 1800 ms.
        for (int i = 5; i >= 1; --i) startHistory_[i] = startHistory_[i - 1];
        const int now = gGameState ? gGameState->playTimeSeconds : 0;
        startHistory_[0] = now;
        const int slots[4] = {1, 2, 4, 5};
        const int startWaits[4] = {200, 200, 1000, 1000};
        const int endWaits[4] = {100, 100, 300, 400};
        int wait = 0;
        job->endWaitMs = 900;
        for (int k = 0; k < 4; ++k) {
            if (now - startHistory_[slots[k]] <= 30) {
                wait += startWaits[k];
                job->endWaitMs += endWaits[k];
            }
        }
        if (wait > 0) KitWaitMs(wait);
    }
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Must come before `job_` is replaced, because it waits on the old job's flag, and before
    // `worker_` is assigned, because assigning over a joinable std::thread terminates the program.
    JoinOrLeave(0);
    job->startMs = NowMs();
    job_ = job;
    req_ = req;
    published_[0] = published_[1] = published_[2] = published_[3] = published_[4] = 0;
    published_[5] = 0;
    published_[6] = -1;
    // The lambda holds its own shared_ptr, which keeps the job valid after a detach.
    worker_ = std::thread([job] { RunJob(job); });
    return true;
}

int Game_Downloader::PublishedValue(int n) const {
    if (n >= 43 && n <= 48) return published_[n - 43];
    if (n == 51) return published_[6];
    return 0;
}

void Game_Downloader::Poll() {
    if (job_ && busy_) {
        const DownloadJob& j = *job_;
        published_[0] = j.received;
        // The placeholder total is shown to the game as -1.
        published_[1] = j.total == kUnknownTotal ? -1 : j.total.load();
        published_[2] = j.speed;
        published_[3] = j.elapsed;
        published_[4] = j.remaining;
        published_[5] = j.state;
        published_[6] = j.status;
    }
    if (busy_ && job_ && job_->done.load()) Finish();
}

void Game_Downloader::Finish() {
    JoinOrLeave(1000);
    std::shared_ptr<DownloadJob> job = job_;
    if (job->state.load() != 1) {
        // A transfer that fails without failure lines, such as a 404 or a timeout, shows no box;
        // the game sees it only in the published state and status.
        ShowFailure(job->failure[0], job->failure[1], job->failure[2]);
        published_[6] = job->status;
        return;
    }
    published_[5] = 1;
    // A file downloaded over a save: a read of the save after this takes the file.
    if (!job->memoryOnly) SaveFileReplaced(job->targetPath);
    if (req_.targetVariable > 0) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            // The text ends at the first zero byte, so binary data stores only what comes before
            // it; without one the whole data is taken.
            text = job->data.substr(0, job->data.find('\0'));
        }
        if (req_.convertReceivedText) text = CodePageToUtf8(text);
        text = ExpandEventText(text, req_.requesterMapEvent, req_.requesterCommonEvent, req_.requesterMap);
        if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
        LiveVariables().SetString(req_.targetVariable, text);
    }
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->data.clear();
        job->data.shrink_to_fit();
        job->hasData = false;
    }
    // Released last, so the event waiting on the ticket goes on only when the string variable
    // already holds the text.
    busy_ = false;
    ticket_ = 0;
}

void Game_Downloader::Reset() {
    if (job_) {
        std::lock_guard<std::mutex> lock(job_->mutex);
        job_->data.clear();
        job_->data.shrink_to_fit();
        job_->hasData = false;
    }
    // Received, total and state become -1; the other published values keep their last reading. The
    // job record stays, but without data.
    published_[0] = published_[1] = published_[5] = -1;
    busy_ = false;
    ticket_ = 0;
}

void Game_Downloader::ShowFailure(const std::string& l1, const std::string& l2, const std::string& l3) {
    if (!l1.empty() || !l2.empty() || !l3.empty()) ShowErrorBox(true, l1, l2, l3);
    Reset();
}

void Game_Downloader::Abort() {
    if (job_ && worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(job_->mutex);
            // Set under the data mutex that RunJob holds from its abort check to the end of the
            // write, so the flag cannot slip in between the two.
            job_->abort = true;
        }
        JoinOrLeave(300);
        Reset();
    } else if (busy_) {
        Reset();
    }
}

// Gives a marker instead of text when there is nothing to show or the data holds a zero byte.
// Finish and Reset drop the bytes, so text is available only while the download is busy.
std::string Game_Downloader::ReceivedText() {
    if (!job_) return "<<NoData>>";
    std::string text;
    {
        std::lock_guard<std::mutex> lock(job_->mutex);
        if (!job_->hasData) return "<<NoData>>";
        // Copied under the lock and processed outside it, so the worker is held up only for the
        // copy.
        text = job_->data;
    }
    if (text.find('\0') != std::string::npos) return "<<BinaryFile>>";
    CutIncompleteUtf8Tail(text);
    if (req_.convertReceivedText) text = CodePageToUtf8(text);
    return text;
}

Game_Downloader& Downloader() {
    // Destroyed at program exit, where the destructor raises the abort flag and waits up to 300 ms
    // for the worker.
    static Game_Downloader downloader;
    return downloader;
}

void DeleteDownloadTempFolder() {
    const std::string folder = GameFolder() + "_NetDownloadData";
    if (!KitIsFolder(folder)) return;
    // The contents are moved out before the folder itself is removed.
    MoveFolderTree(folder, GameFolder());
    KitRemoveFolder(folder);
}

}  // namespace interp
