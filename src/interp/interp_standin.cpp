#include "interp/interp_standin.h"

#include "core/call_trace.h"

int TextInputState = -1;
std::function<void()> MainInterpreterHook;

void UpdateMainInterpreter() {
    TraceCall("Game_Interpreter::Update");
    if (MainInterpreterHook) MainInterpreterHook();
    TraceCall("Game_Interpreter::ClearAutoRunCounts");
}

void UpdateParallelCommonEvents() { TraceCall("Game_CommonEventRunner::Update"); }
void StartMainInterpreter() { TraceCall("Game_Interpreter::Start"); }
void PollDownload() { TraceCall("Game_Downloader::Poll"); }
void DrawTextInputBoxes() { TraceCall("DrawTextInputBox"); }

void ClearTextInputState() {
    TraceCall("ClearTextInputState");
    TextInputState = -1;
}

void ResetInterpStandins() {
    TextInputState = -1;
    MainInterpreterHook = nullptr;
}
