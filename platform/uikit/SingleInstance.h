// One running copy of the app per data directory.
#pragma once

#include <filesystem>
#include <string>

typedef struct _GApplication GApplication;

// The name on the session bus of the app's copy for `directory`: the bundle's identifier and a
// digest of the directory, so that copies for other directories (another user's home, a test's)
// are told apart.
std::string UIApplicationBusName(const std::filesystem::path& directory);

// Claims the data directory for this process, before anything in it is opened. When another
// process runs the app for the same directory, this start goes to it instead: over the session bus,
// where there is one, its window comes to the front; then this process exits with a message on
// standard error, also when that copy does not answer within a few seconds. The copy that holds
// the claim answers on the bus from the moment the name is free. A repeat in the process that
// holds the claim keeps it. `application`, named by UIApplicationBusName for the data directory,
// is this copy's presence on the bus: it is registered there once the name is free.
void UIApplicationClaimDataDirectory(GApplication* application, const std::string& programName);

// The claim's lock alone: a lock on `directory` itself, which the kernel drops when the process
// ends, however it ends. True when this process holds it (already, or now).
bool UIApplicationLockDataDirectory(const std::filesystem::path& directory);
