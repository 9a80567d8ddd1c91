/* Test support: the stand-in daemon's text replies ("dump monitor",
 * "traps") as lines. */
#ifndef ARIX_TEST_TREE_LINES_H
#define ARIX_TEST_TREE_LINES_H

#include <algorithm>
#include <cstddef>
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

// The "traps" reply lines past the first seen ones, each without the trap
// name before its comma; seen becomes the count of all.
inline Lines newTrapLines(const Lines &all, size_t &seen)
{
    Lines out(all.begin() + std::min(seen, all.size()), all.end());
    seen = all.size();
    for (std::string &t : out)
        t = t.substr(t.find(',') + 1);
    return out;
}

#endif
