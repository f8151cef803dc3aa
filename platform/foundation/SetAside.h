// A lasting file that cannot be used is kept for inspection rather than overwritten.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Moves `file`, with the files that belong to it (its name followed by each of `companions`), to
// "<file>.corrupt-<seconds>[-N]", never replacing an earlier one, and warns once, naming both:
// "<what> <file> cannot be used (<fault>); moved aside to ...". When it cannot be moved, leaves
// it as it is, warns that this run keeps <what>'s data in memory only, and returns false.
bool platformSetAside(const std::filesystem::path& file, const std::string& what,
                      const std::string& fault, const std::vector<std::string>& companions = {});
