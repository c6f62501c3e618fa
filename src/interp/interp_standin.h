// Stand-in for the event interpreter's per-frame entry points, until the real
// interpreter exists. The runtime core calls only these:
//   UpdateMainInterpreter()       Game_Interpreter::Update of the main interpreter,
//                                 then its ClearAutoRunCounts
//   UpdateParallelCommonEvents()  every parallel common-event runner, in list order
//   StartMainInterpreter()        Game_Interpreter::Start with the main switch set
//   PollDownload()                Game_Downloader::Poll
//   DrawTextInputBoxes()          the text-input boxes of the main interpreter,
//                                 the map events and the common-event runners
//   ClearTextInputState()         the global text-input state := -1 (none open)
//   ResetInterpStandins()         rebuilds the stand-in state (InitGlobals, tests)
#pragma once
#include <functional>

void UpdateMainInterpreter();
void UpdateParallelCommonEvents();
void StartMainInterpreter();
void PollDownload();
void DrawTextInputBoxes();
void ClearTextInputState();
void ResetInterpStandins();

// -1 when no text-input box is open.
extern int TextInputState;
// Test hook: run inside UpdateMainInterpreter, as a running command would.
extern std::function<void()> MainInterpreterHook;
