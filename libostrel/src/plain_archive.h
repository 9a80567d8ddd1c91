// Plain codecs of the binary archives: the exact bytes Boost's binary
// archive has for the records a client sends and receives most (trees,
// paths, strings, flags, result maps), written and read without Boost's
// archive set-up and per-object bookkeeping.
//
// They never decide anything Boost would decide differently: a writer
// handles only values Boost writes in the plain layout (a tree where every
// node has one parent, for instance), and a reader accepts only input in
// exactly that layout, within its size and the tree depth limit.  For
// anything else they return false, and the caller goes through Boost, whose
// checks give the error or the value.  A reader fills a fresh value, which
// holds nothing of use after false.
#ifndef OSTREL_PLAIN_ARCHIVE_H
#define OSTREL_PLAIN_ARCHIVE_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "archive.h"

namespace ostrel {

class TreeNode;

namespace archive {

using StringMap = std::map<std::string, std::string>;
using Path = std::vector<std::string>;
using Paths = std::vector<std::vector<std::string>>;

// Whether this Boost writes the layout the plain codecs assume; checked
// once against Boost itself.  When not, everything goes through Boost.
bool plainLayoutAgrees();

bool encodePlain(const TreeNode& root, Payload& out);
bool encodePlain(const int& value, Payload& out);
bool encodePlain(const bool& value, Payload& out);
bool encodePlain(const std::string& value, Payload& out);
bool encodePlain(const Path& value, Payload& out);
bool encodePlain(const Paths& value, Payload& out);
template <class T> bool encodePlain(const T&, Payload&)
{
    return false;
}

bool decodePlain(const char* bytes, std::size_t size, TreeNode& out);
bool decodePlain(const char* bytes, std::size_t size, std::string& out);
bool decodePlain(const char* bytes, std::size_t size, bool& out);
bool decodePlain(const char* bytes, std::size_t size, Path& out);
bool decodePlain(const char* bytes, std::size_t size, StringMap& out);
template <class T> bool decodePlain(const char*, std::size_t, T&)
{
    return false;
}

} // namespace archive
} // namespace ostrel

#endif
