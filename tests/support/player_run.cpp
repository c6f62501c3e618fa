#include "support/player_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace e2e {

std::string PlayerPath() {
    const char* dir = std::getenv("ZELK_BINARY_DIR");
    return std::string(dir ? dir : ZELK_BINARY_DIR) + "/zelkplayer";
}

PlayerRun RunPlayer(const std::string& args, const std::filesystem::path& work, int timeoutSeconds) {
    const std::filesystem::path err = work / "stderr.txt";
    const std::string cmd = "timeout -k 5 " + std::to_string(timeoutSeconds) + " '" + PlayerPath() + "' " + args +
                            " 2>'" + err.string() + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    PlayerRun run;
    run.stderrText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

nlohmann::json ReadJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(in, nullptr, false);
}

nlohmann::json SoundDbType(const std::string& first) {
    using nlohmann::json;
    json data = json::array();
    if (!first.empty()) data.push_back({{"name", "a"}, {"values", {first, 100, 100, 0}}});
    for (int i = 0; i < 10; ++i) data.push_back({{"name", ""}, {"values", {"", 0, 0, 0}}});
    return {{"name", "Sounds"},
            {"items", {{{"name", "File"}, {"kind", "string"}}, {{"name", "Volume"}}, {{"name", "Tempo"}}, {{"name", "Loop"}}}},
            {"data", data}};
}

}  // namespace e2e
