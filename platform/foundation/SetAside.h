// A lasting file that cannot be used is kept for inspection rather than overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Moves `path` (a file, or whatever stands where a file or folder should be), with the files that
// belong to it (its name followed by each of `companions`), to "<path>.corrupt-<seconds>[-N]",
// never replacing an earlier one. The new path, or none with errno set.
std::optional<std::filesystem::path> platformMoveAside(
    const std::filesystem::path& path, const std::vector<std::string>& companions = {});

// Moves `file` and its companions aside as platformMoveAside does, and warns once, naming both:
// "<what> <file> cannot be used (<fault>); moved aside to ...". When it cannot be moved, leaves
// it as it is, warns that this run keeps <what>'s data in memory only, and returns false.
bool platformSetAside(const std::filesystem::path& file, const std::string& what,
                      const std::string& fault, const std::vector<std::string>& companions = {});
