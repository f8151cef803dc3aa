/*
 * Benchmark helpers for Linux: they measure the time since the process started and the
 * proportional set size of the process and all its descendants, read from /proc. finishOnce
 * records the launch time at its first call; one second later, from the GLib main loop, it sums
 * PSS over the process tree, writes one result line and ends the process. It therefore needs a
 * running GLib main loop.
 */
#include "Measure.h"

#include <dirent.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace bench {
namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and ')'.
std::vector<std::string> statFields(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    std::getline(file, line);
    std::vector<std::string> fields;
    // Splitting at the last ')' keeps a command name that holds spaces or ')' from shifting the
    // fields.
    auto close = line.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;  // fields[0] is field 3 (state)
}

std::string commandName(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// Pss of one process from smaps_rollup, or -1 when it cannot be read.
long long pssKiB(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/smaps_rollup");
    for (std::string line; std::getline(file, line);) {
        // atoll skips the spaces and stops at " kB", so "Pss:   1234 kB" gives 1234.
        if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
    }
    return -1;
}

std::vector<std::string> descendantsAndSelf() {
    std::map<std::string, std::vector<std::string>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // Only numeric entries under /proc are processes; the rest are skipped.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            auto fields = statFields(entry->d_name);
            // fields[1] is the parent pid, so this builds a parent-to-children map; a process that
            // exits mid-scan gives no fields and is left out.
            if (fields.size() > 1) children[fields[1]].push_back(entry->d_name);
        }
        closedir(proc);
    }
    std::vector<std::string> tree{std::to_string(getpid())};
    // Breadth-first walk from this process; an index loop is used because the vector grows during
    // the walk.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& child : children[tree[i]]) tree.push_back(child);
    }
    return tree;
}

}  // namespace

double processStartBootMilliseconds() {
    auto fields = statFields("self");
    if (fields.size() < 20) {
        std::fprintf(stderr, "bench: cannot read /proc/self/stat\n");
        _exit(1);
    }
    // fields[19] is the start time in clock ticks since boot: 250 ticks at 100 ticks per second
    // gives 2500 ms.
    return std::strtod(fields[19].c_str(), nullptr) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double bootMilliseconds() {
    timespec now{};
    // The boot-time clock shares its zero point with the start time above, so the two can be
    // subtracted.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

double millisecondsSinceProcessStart() {
    return bootMilliseconds() - processStartBootMilliseconds();
}

long long processTreePssKiB() {
    bool detail = g_getenv("BENCH_DETAIL") != nullptr;
    long long total = 0;
    for (const auto& pid : descendantsAndSelf()) {
        long long pss = pssKiB(pid);
        // Processes without a readable smaps_rollup are reported and left out of the total.
        if (pss < 0) {
            std::fprintf(stderr, "bench: no smaps_rollup for %s (%s)\n", pid.c_str(),
                         commandName(pid).c_str());
            continue;
        }
        if (detail)
            std::fprintf(stderr, "bench: %s %s pss_kib=%lld\n", pid.c_str(),
                         commandName(pid).c_str(), pss);
        total += pss;
    }
    return total;
}

void finishOnce(const std::string& outPath) {
    // Later calls return at once, so only the first call's path and launch time count.
    static bool done = false;
    if (done) return;
    done = true;
    struct Pending {
        double launchMs;
        std::string outPath;
    };
    // Launch time is taken now, not when the timer fires; the record is never freed because the
    // callback ends the process.
    auto* pending = new Pending{millisecondsSinceProcessStart(), outPath};
    g_timeout_add(
        1000,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            long long pss = processTreePssKiB();
            // An empty output path writes the result to stderr.
            FILE* out = p->outPath.empty() ? stderr : std::fopen(p->outPath.c_str(), "w");
            if (!out) {
                std::fprintf(stderr, "bench: cannot write %s: %s\n", p->outPath.c_str(),
                             std::strerror(errno));
                _exit(1);
            }
            std::fprintf(out, "launch_ms=%.1f pss_kib=%lld start_ms=%.1f\n", p->launchMs, pss,
                         processStartBootMilliseconds());
            if (out != stderr) std::fclose(out);
            // _exit does not flush stdio, so every stream is flushed here first.
            std::fflush(nullptr);
            _exit(0);
        },
        pending);
}

}  // namespace bench
