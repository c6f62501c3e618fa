#include "core/system_strings.h"

#include "base/game_ini.h"
#include "data/system_vars.h"

namespace {
std::string gCommandLineText;
}  // namespace

void SetCommandLineArguments(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) {
        if (!text.empty()) text += ' ';
        if (a.empty() || a.find(' ') != std::string::npos)
            text += '"' + a + '"';
        else
            text += a;
    }
    gCommandLineText = std::move(text);
}

const std::string& CommandLineText() { return gCommandLineText; }

void InstallRuntimeSystemStrings() {
    SystemVarServices& sv = SysVarServices();
    sv.proxyText = [](int n) { return n == 20 ? Proxy : ProxyPort; };
    sv.setProxyText = [](int n, const std::string& text) { (n == 20 ? Proxy : ProxyPort) = text; };
    sv.commandLineText = [] { return gCommandLineText; };
}
