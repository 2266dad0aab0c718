// What the program takes from its command line: deep links, nothing else.
#pragma once

#include <string>
#include <vector>

namespace bm {

// The launch arguments handed to the single-instance guard: the program name
// and the deep links of `schemes`; nothing else of the command line is read.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& schemes);

// True when every text is an absolute URL (the whole list is then one notice).
bool readable_deep_links(const std::vector<std::string>& urls);

}  // namespace bm
