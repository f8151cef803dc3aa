// Launch time and memory of this process and its children, for the launch benchmarks.
#pragma once

#include <string>

namespace bench {

// When this process started, in milliseconds of the boot-time clock (CLOCK_BOOTTIME), to the
// kernel's clock tick.
double processStartBootMilliseconds();

// Now, in milliseconds of the boot-time clock.
double bootMilliseconds();

// Milliseconds from the start of this process to now.
double millisecondsSinceProcessStart();

// Proportional set size, in KiB, of this process and all its descendants.
long long processTreePssKiB();

// On the first call only: takes the launch time now, lets the processes settle for a second
// (the main loop keeps running), takes the memory, writes "launch_ms=<float> pss_kib=<int>
// start_ms=<float>" to the file at outPath (stderr when it is empty) and ends the process with
// status 0.
void finishOnce(const std::string& outPath);

}  // namespace bench
