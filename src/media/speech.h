// Speech: texts spoken with espeak-ng, played as a sound of the platform
// mixer. Without espeak-ng (or when it fails to start) the list is empty,
// speaking does nothing and IsSpeaking answers false; nothing is shown.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool EnsureSpeechVoice();
std::vector<std::u16string> ListSpeechVoices();
// rate -10..10 (0 normal; 10 three times as fast), volume 0..100, voicePart:
// the first voice whose name contains it becomes the voice (nullptr: keep).
// A new text cuts off the one still being spoken.
void SpeakText(const std::u16string& text, int32_t rate, uint16_t volume, const std::u16string* voicePart);
bool IsSpeaking();
void ReleaseSpeech();
