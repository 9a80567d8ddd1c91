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

// The lines below prefix (followed by a blank), without it, in order.
inline Lines linesUnder(const Lines &lines, const std::string &prefix)
{
    Lines out;
    for (const std::string &line : lines)
        if (line.compare(0, prefix.size() + 1, prefix + " ") == 0)
            out.push_back(line.substr(prefix.size() + 1));
    return out;
}

#endif
