/* Test support: the stand-in daemon's text replies ("dump monitor",
 * "traps") as lines. */
#ifndef ARIX_TEST_TREE_LINES_H
#define ARIX_TEST_TREE_LINES_H

#include <sstream>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

inline Lines splitLines(const std::string &text)
{
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

#endif
