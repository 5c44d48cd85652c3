// What changes from one run of a check program to the next, taken out of its output so the rest
// can be compared byte for byte with an approved file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace approved_test {

// A path of this run as the program prints it, and the name it is masked by ("<temp>").
struct MaskedPath {
    std::string text;
    std::string_view name;
};

// `text` with `paths` replaced (in the order given, a path also as a JSON string writes it),
// then the rules of output_mask.cpp applied line by line: durations, times and dates, sizes that
// follow from the pid or the build folder's path, sandbox home names numbered as they first
// appear, slow-run notices dropped. Every other byte stays.
std::string mask_output(std::string_view text, const std::vector<MaskedPath>& paths);

}  // namespace approved_test
