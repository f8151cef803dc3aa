#pragma once

#include <filesystem>
#include <string>

// The data directory's name: the main bundle's name in lower case.
std::string platformDataDirectoryName();

// Where the app's lasting data lives: a folder of that name under the user's data directory (XDG),
// made readable by the user alone (platformProtectDataDirectory runs first). When it cannot be made
// (a file in its place or in the place of a folder above it, no right to write there), the process
// ends with a message on standard error that names the folder and the reason.
std::filesystem::path platformDataDirectory();

// A folder of the app's below the data directory (`relative`, such as "webkit/data"), made with
// the folders on the way when missing. Anything else in the way is a leftover of the app's own:
// it is set aside (platformMoveAside) and the folder made. A folder that still cannot be made ends
// the process with a message that names it and the reason.
std::filesystem::path platformDataFolder(const std::filesystem::path& relative);

// Keeps the app's files to its user: from now on the process and the web engine's processes create
// files and folders without group or other access (file-creation mask 077), and the data
// directory, with what an older version left in it, is made user-only. Once per process, at the
// platform's start or the first use of the data directory, whichever comes first.
void platformProtectDataDirectory();
