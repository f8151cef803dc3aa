#pragma once

#include <filesystem>

// Where the app's lasting data lives: "brindlewick" under the user's data directory (XDG), made
// readable by the user alone.
std::filesystem::path platformDataDirectory();
