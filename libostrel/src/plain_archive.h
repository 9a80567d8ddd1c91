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
#include <memory>
#include <string>
#include <vector>

#include "archive.h"

namespace ostrel {

class TreeNode;
class FlatTree;
struct FlatTreeSieve;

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

// A tree answer in the plain layout read into a FlatTree as it arrives, so
// that a large answer is never held whole: only the names are kept.
class FlatTreeStream {
public:
    enum Status {
        more,    // every whole item is read: give the rest
        done,    // the tree is whole (bytes after it are not read)
        refused, // not in the plain layout, or malformed
    };
    // Into out, which must be fresh, through the sieve if any; answerSize
    // bytes in all.
    FlatTreeStream(FlatTree& out, std::size_t answerSize, const FlatTreeSieve* sieve = nullptr);
    ~FlatTreeStream();
    FlatTreeStream(const FlatTreeStream&) = delete;
    FlatTreeStream& operator=(const FlatTreeStream&) = delete;

    // Reads the whole items of the answer's next size bytes; used says how
    // many were taken (the rest must come again, followed by more).  Refused
    // with nothing used: no byte of the answer has been taken, and it may go
    // whole to another reader.  After refused, out holds nothing of use.
    Status read(const char* data, std::size_t size, std::size_t& used);

private:
    struct Reading;
    FlatTree& out_;
    const FlatTreeSieve* sieve_;
    std::size_t left_; // of the answer, from the next byte on
    std::unique_ptr<Reading> reading_;
};

} // namespace archive
} // namespace ostrel

#endif
