#pragma once

#include <string_view>

// Writes one line (the text and a line feed) to standard output, whole, from any thread.
void print(std::string_view line);
