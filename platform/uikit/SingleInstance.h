// One running copy of the app per data directory.
#pragma once

#include <filesystem>
#include <string>

// Claims the data directory for this process, before anything in it is opened. When another
// process runs the app for the same directory, this start goes to it instead: over the session bus,
// where there is one, its window comes to the front; then this process exits with a message on
// standard error, also when that copy does not answer within a few seconds. The copy that holds
// the claim answers on the bus from the moment the name is free. A repeat in the process that
// holds the claim keeps it.
void UIApplicationClaimDataDirectory(const std::string& programName);

// The claim's lock alone: a lock on `directory` itself, which the kernel drops when the process
// ends, however it ends. True when this process holds it (already, or now).
bool UIApplicationLockDataDirectory(const std::filesystem::path& directory);
