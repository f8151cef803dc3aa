/*
 * Serializes line writes with one static mutex and flushes each line at once.
 */
#include "Print.h"

#include <cstdio>
#include <mutex>

void print(std::string_view line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
