// Speech: texts spoken with espeak-ng, played as a sound of the platform
// mixer. Without espeak-ng (or when it fails to start) the list is empty,
// speaking does nothing and IsSpeaking answers false; nothing is shown.
//
// The synthesis runs on a worker thread beside the main thread, so a long text
// does not hold up the frame; the sound starts at the frame update after the
// synthesis is done (PollSpeech). A headless run waits for the synthesis at
// the first frame update after the request, so its output is the same on
// every run. The worker only turns text into samples: it never touches the
// game state.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

bool EnsureSpeechVoice();
std::vector<std::u16string> ListSpeechVoices();
// rate -10..10 (0 normal; 10 three times as fast), volume 0..100, voicePart:
// the first voice whose name contains it becomes the voice (nullptr: keep).
// A new text cuts off the one still being spoken (or still being synthesised).
void SpeakText(const std::u16string& text, int32_t rate, uint16_t volume, const std::u16string* voicePart);
// True from the request until its sound has played to its end.
bool IsSpeaking();
// Once per frame (the sound manager's update): starts the sound of a finished
// synthesis; headless, waits for it.
void PollSpeech();
void ReleaseSpeech();

// What the synthesiser is asked for one text.
struct SpeechRequest {
    std::string text;        // UTF-8
    int wordsPerMinute = 175;
    std::string voice;       // the full voice name to switch to; empty keeps the voice chosen before
    int volume = 100;        // 0..100, applied to the sound (for the record)
};

// The synthesiser behind the speech functions: espeak-ng, or another one
// installed with SetSpeechEngine (tests).
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Main thread, once: false when there is no synthesiser. *sampleRate: the
    // rate of the samples Synthesize gives.
    virtual bool Start(int* sampleRate) = 0;
    // Main thread, once after Start: the voice names.
    virtual std::vector<std::string> Voices() = 0;
    // Worker thread: mono 16-bit samples of the request, appended to out;
    // cancelled() turns true when a newer request has come (stop early).
    virtual void Synthesize(const SpeechRequest& request, std::vector<int16_t>* out,
                            const std::function<bool()>& cancelled) = 0;
    // Main thread, after the worker has ended.
    virtual void Stop() = 0;
};
// Releases the speech and makes `engine` the synthesiser of the next use
// (nullptr: espeak-ng again).
void SetSpeechEngine(std::unique_ptr<SpeechEngine> engine);
// The speed in words per minute of a rate -10..10.
int SpeechWordsPerMinute(int32_t rate);
