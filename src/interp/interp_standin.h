// The interpreter's per-frame entry points, called by the runtime core:
//   UpdateMainInterpreter()       Game_Interpreter::Update of the main interpreter,
//                                 then its ClearAutoRunCounts
//   UpdateParallelCommonEvents()  updates each parallel common-event runner, in
//                                 table order (the map makes and refreshes them)
//   StartMainInterpreter()        Game_Interpreter::Start with the main switch set
//   PollDownload()                the downloader's poll (Game_Downloader::Poll)
//   DrawTextInputBoxes()          the text-entry boxes of the main interpreter and
//                                 of each parallel runner (DrawTextInputBox below)
//   ClearTextInputState()         the global text-input state := -1 (none open)
//   ResetInterpStandins()         drops the runners and the kernel's global state
//                                 (InitGlobals, tests)
#pragma once
#include <functional>


void UpdateMainInterpreter();
void UpdateParallelCommonEvents();
void StartMainInterpreter();
void PollDownload();
void DrawTextInputBoxes();
class Game_Interpreter;
namespace interp {
// The text-entry box of an interpreter's deepest called event, when that one
// has an entry open: colours from the system database's text colours 10-12,
// the font type and position from the game state (cmd_string.cpp).
void DrawTextInputBox(Game_Interpreter* in);
}  // namespace interp
void ClearTextInputState();
void ResetInterpStandins();

// -1 when no text-input box is open.
extern int TextInputState;
// Test hook: run inside UpdateMainInterpreter before the main interpreter runs.
extern std::function<void()> MainInterpreterHook;

