/*
 * Turns the argument strings into a checked CliOptions, and supplies the help text and the game
 * folder to fall back on. Parsing has two stages: a walk over the arguments fills a local copy,
 * then the rules that span several options are tested, because options may come in any order. File
 * names become absolute during the walk, so the later checks compare full names. Some checks look
 * at the disk as it is at that moment, but nothing is created or written. The first problem found
 * ends the parse with one message.
 */
#include "core/cli.h"

#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/intmath.h"

namespace fs = std::filesystem;

namespace {

// Joins a relative name to the current folder and folds "." and ".." by text alone, without
// following links: in /home/u, "out/../a.png" becomes "/home/u/a.png". When the current folder
// cannot be read, the name comes back as it was given.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(path), ec);
    return ec ? path : p.lexically_normal().string();
}

// Accepts digits only, so a sign, a space or a decimal point fails. *out is written only on
// success and keeps its former value otherwise.
bool ParseCount(const std::string& text, int64_t* out) {
    // Twelve digits give at most 999999999999, so the multiplication below cannot overflow an
    // int64_t.
    if (text.empty() || text.size() > 12) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// An output file named on the command line is written at the end of a run:
// a folder that is not there is said at once, not after the whole run.
bool OutputFolderExists(const std::string& option, const std::string& path, std::string* error) {
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent and means the current folder, which needs no test. With
    // the error code, is_directory answers false instead of throwing, so a folder that cannot be
    // examined is reported like a missing one.
    if (folder.empty() || fs::is_directory(folder, ec)) return true;
    *error = option + ": the folder " + folder.string() + " does not exist";
    return false;
}

// Only the letters of text are lowered, so tail must be given in lower case: "shot.PNG" ends with
// ".png", but a tail of ".PNG" would match nothing.
bool EndsWithNoCase(const std::string& text, std::string_view tail) {
    // Also keeps the subtraction in the index below from wrapping around for a text shorter than
    // the tail.
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// True when both names reach one file that a write would replace: the same
// name spelled otherwise ("./a", "b/../a"), through a link, or a second hard
// link. A device or a pipe takes one write after the other and may be shared.
bool OneFileForBoth(const std::string& a, const std::string& b) {
    std::error_code ec;
    // status follows links, so a link counts as the kind of file it leads to.
    const fs::file_status sa = fs::status(a, ec);
    const fs::file_status sb = fs::status(b, ec);
    const bool aExists = fs::exists(sa), bExists = fs::exists(sb);
    // equivalent compares the files themselves and not their names, which is what finds a second
    // hard link. The test for a regular file comes first, so two names for one device count as
    // separate outputs.
    if (aExists && bExists) return fs::is_regular_file(sa) && fs::equivalent(a, b, ec) && !ec;
    // A file that exists and one that does not cannot be the same, so no names need resolving.
    if (aExists || bExists) return false;
    // Neither is there yet: the names' folders resolved through their links.
    const fs::path ca = fs::weakly_canonical(a, ec);
    // Without a resolved name only the spelling is left to compare; the parser passes names that
    // Absolute has already normalized.
    if (ec) return a == b;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (ec) return a == b;
    return ca == cb;
}

}  // namespace

// This text is written by hand and not derived from the parser, so an option added to or changed
// in ParseCommandLine must be changed here too.
std::string UsageText() {
    return "Usage: zelkplayer [OPTIONS] [GAME_FOLDER]\n"
           "Plays the game in GAME_FOLDER (default: the current folder when it holds Data/,\n"
           "else the bundled sample game).\n"
           "\n"
           "  --help                 show this text and exit\n"
           "  --version              show the version and exit\n"
           "  --headless             run without a window or sound device (virtual clock)\n"
           "  --frames N             stop after N frame updates, then shut down normally\n"
           "  --input FILE           scripted device states for a headless run\n"
           "  --screenshot FILE.png  write the last drawn game screen at the end\n"
           "  --audio-out FILE.wav   write the mixed sound of a headless run\n"
           "  --error-box MODE       headless answer to error boxes: confirm (default) or end\n"
           "                         (--input, --audio-out and --error-box need --headless)\n"
           "  --fail-on-error        end with status 2 when the run reported any error\n"
           "  --dump-state FILE.json write the game state at the end of the run\n"
           "  --dump-debug FILE.txt  write the title line, the debug window's text and the debug log at the end\n"
           "  --restart-record FILE  (tests) a restart writes the command line it would run to FILE and ends\n"
           "  --test-play            run as a test play (test-play tools and checks; there\n"
           "                         F3 shows the debug window, F11 reloads the edited\n"
           "                         data files, Shift+F11 switches full screen, F12 goes\n"
           "                         back to the title)\n"
           "  --window-scale N       window scale factor (1-8)\n"
           "  --fullscreen           start in full-screen mode\n"
           "  --cursor-lock          let F9 keep the mouse inside the window (on at start)\n"
           "\n"
           "Exit status: 0 after a normal end; 1 when the command line is wrong, the folder\n"
           "is not a game, start-up fails or an asked-for output file could not be written;\n"
           "2 when the run ended on an error box (--error-box end), or reported any error\n"
           "while --fail-on-error is given.\n";
}

// Everything is gathered in o and copied to *out only after the last check, so a failed parse
// leaves *out untouched. --help and --version merely set flags: a wrong argument beside them still
// fails the parse.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions* out, std::string* error) {
    CliOptions o;
    // errorBoxEnd is false both by default and after "--error-box confirm", so this flag is needed
    // to tell whether the option was given at all.
    bool errorBoxGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value whatever it looks like: in "--frames --headless"
        // the second word is the value, and ParseCount then refuses it. Advancing i keeps the loop
        // from reading the value again as an option, while a still refers to the option itself for
        // the messages.
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = "option " + a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        // A file option with an empty name would silently read or write nothing.
        auto fileName = [&](std::string* v) {
            if (!value(v)) return false;
            if (v->empty()) {
                *error = a + " needs a file name, not an empty one";
                return false;
            }
            *v = Absolute(*v);
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--test-play") {
            o.testPlay = true;
        } else if (a == "--fail-on-error") {
            o.failOnError = true;
        } else if (a == "--fullscreen") {
            o.fullscreen = true;
        } else if (a == "--cursor-lock") {
            o.cursorLock = true;
        } else if (a == "--frames") {
            if (!value(&v)) return false;
            // Zero is accepted and differs from the default of -1, which means no limit and cannot
            // be typed because ParseCount refuses the sign.
            if (!ParseCount(v, &o.frames)) {
                *error = "--frames needs a whole number of 0 or more (at most 12 digits), not '" + v + "'";
                return false;
            }
        } else if (a == "--window-scale") {
            if (!value(&v)) return false;
            int64_t n = 0;
            // Zero is refused because windowScale uses it for "the game's choice". The upper bound
            // also makes the cast to int below lossless.
            if (!ParseCount(v, &n) || n < 1 || n > 8) {
                *error = "--window-scale needs a number from 1 to 8, not '" + v + "'";
                return false;
            }
            o.windowScale = static_cast<int>(n);
        } else if (a == "--input") {
            // A file option given twice keeps the last name, as each call overwrites the field.
            if (!fileName(&o.inputScript)) return false;
        } else if (a == "--screenshot") {
            if (!fileName(&o.screenshot)) return false;
        } else if (a == "--audio-out") {
            if (!fileName(&o.audioOut)) return false;
        } else if (a == "--dump-state") {
            if (!fileName(&o.dumpState)) return false;
        } else if (a == "--dump-debug") {
            if (!fileName(&o.dumpDebug)) return false;
        } else if (a == "--restart-record") {
            if (!fileName(&o.restartRecord)) return false;
        } else if (a == "--error-box") {
            if (!value(&v)) return false;
            errorBoxGiven = true;
            if (v == "confirm") o.errorBoxEnd = false;
            else if (v == "end") o.errorBoxEnd = true;
            else {
                *error = "--error-box takes confirm or end, not '" + v + "'";
                return false;
            }
        } else if (a.empty()) {
            // An empty name would fall back to the default game (and write its Game.ini).
            *error = "the game folder is empty: give the folder that holds Data/";
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a + " (see --help)";
            return false;
        } else if (o.gameFolder.empty()) {
            // The folder is kept as typed, not made absolute. A lone "-" is too short for the
            // option test above and is taken as a folder; a folder whose longer name starts with
            // "-" has to be written as "./-name".
            o.gameFolder = a;
        } else {
            *error = "only one game folder can be given: '" + o.gameFolder + "' and then '" + a + "' (see --help)";
            return false;
        }
    }
    // An empty path means that the option was not given, since fileName refuses empty names.
    for (const auto& [option, path] : {std::pair<const char*, const std::string*>{"--screenshot", &o.screenshot},
                                        {"--audio-out", &o.audioOut},
                                        {"--dump-state", &o.dumpState},
                                        {"--dump-debug", &o.dumpDebug}}) {
        if (!path->empty() && !OutputFolderExists(option, *path, error)) return false;
    }
    // Each output needs a file of its own: the later write would replace the earlier.
    const std::pair<const char*, const std::string*> outputs[] = {{"--screenshot", &o.screenshot},
                                                                  {"--audio-out", &o.audioOut},
                                                                  {"--dump-state", &o.dumpState},
                                                                  {"--dump-debug", &o.dumpDebug},
                                                                  {"--restart-record", &o.restartRecord}};
    // The comparison gives the same answer both ways round, so starting j after i tests each pair
    // once: five outputs make ten pairs.
    for (size_t i = 0; i < std::size(outputs); ++i)
        for (size_t j = i + 1; j < std::size(outputs); ++j) {
            const std::string& a = *outputs[i].second;
            const std::string& b = *outputs[j].second;
            // Two options that were not given both hold an empty path and would compare as one
            // file, so they must be skipped before the comparison.
            if (a.empty() || b.empty() || !OneFileForBoth(a, b)) continue;
            *error = std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file (" + b +
                     "): give each output a file of its own";
            return false;
        }
    // The screenshot is always PNG data: another extension would mislabel it.
    if (!o.screenshot.empty() && !EndsWithNoCase(o.screenshot, ".png")) {
        *error = "--screenshot writes a PNG file: give a name ending in .png, not '" + o.screenshot + "'";
        return false;
    }
    // A windowed run plays from the real devices in real time, and its error
    // boxes wait for the person at the window (or for the window to close).
    if (!o.headless) {
        // Names a single option, in this fixed order and not in the order typed: with "--audio-out
        // a.wav --input b.txt" the message is about --input.
        const char* headlessOnly = !o.inputScript.empty() ? "--input"
                                   : !o.audioOut.empty()  ? "--audio-out"
                                   : errorBoxGiven        ? "--error-box"
                                                          : nullptr;
        if (headlessOnly) {
            *error = std::string(headlessOnly) + " works only with --headless";
            return false;
        }
    }
    *out = o;
    return true;
}

std::string DefaultGameFolder() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // ec is tested first because a failed current_path gives an empty path, and "Data" would then
    // be looked up as a relative name.
    if (!ec && fs::is_directory(cwd / "Data", ec)) return cwd.string();
    // On Linux this link leads to the running executable, however it was started:
    // /opt/z/zelkplayer gives /opt/z/samples/sample. The call sets ec anew, so an error from the
    // Data test does not carry over. Whether the sample folder exists is not tested here.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return (exe.parent_path() / "samples" / "sample").string();
    // Last resort when the link cannot be read; the result is an empty string if the current
    // folder was unknown as well.
    return cwd.string();
}
