#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// Every test process keeps its lasting data (web engine data, cookies) in a home of its own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char* home = g_dir_make_tmp("brindlewick-home-XXXXXX", nullptr);
    g_setenv("XDG_DATA_HOME", home, TRUE);
    g_setenv("XDG_CACHE_HOME", home, TRUE);
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    g_free(home);
    return result;
}
