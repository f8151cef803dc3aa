#pragma once

#include <filesystem>

// Where the app's lasting data lives: "brindlewick" under the user's data directory (XDG), made
// readable by the user alone (platformProtectDataDirectory runs first).
std::filesystem::path platformDataDirectory();

// Keeps the app's files to its user: from now on the process and the web engine's processes create
// files and folders without group or other access (file-creation mask 077), and the data
// directory, with what an older version left in it, is made user-only. Once per process, at the
// platform's start or the first use of the data directory, whichever comes first.
void platformProtectDataDirectory();
