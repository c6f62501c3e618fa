#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Every test process gets a temporary folder of its own (TMPDIR, which
// std::filesystem::temp_directory_path and the players it starts follow), so
// that test programs of several build folders can run at the same time without
// sharing fixture folders. It is removed when the tests end.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const char* base = std::getenv("TMPDIR");
    const fs::path own = fs::path(base && *base ? base : "/tmp") / ("zelk-test-" + std::to_string(::getpid()));
    fs::create_directories(own, ec);
    if (!ec) ::setenv("TMPDIR", own.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!ec) fs::remove_all(own, ec);
    return result;
}
