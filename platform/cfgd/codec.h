// Archive encoding and decoding of payloads and answers.
//
// Binary archives on the Unix socket, text archives on TCP, default flags
// (header present), each value the single top-level object of its archive.
// Every archive written carries library version 14 in its header.
#pragma once

#include "archive_version.h"
#include "guarded_archive.h"
#include "records.h"
#include "tree.h"

#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace cfgd {

using ResultMap = std::map<std::string, std::string>;

// Highest archive library version accepted on input (the local Boost's).
constexpr unsigned kNewestArchiveVersion = 18;

template <class T>
std::string encodeArchive(const T& value, bool binary)
{
    std::ostringstream out;
    {
        if (binary) {
            boost::archive::binary_oarchive ar(out);
            ar << value;
        } else {
            boost::archive::text_oarchive ar(out);
            ar << value;
        }
    }
    std::string bytes = out.str();
    const bool patched = binary ? patchBinaryArchiveVersion(bytes) : patchTextArchiveVersion(bytes);
    if (!patched)
        throw std::logic_error("archive header not as expected");
    return bytes;
}

// Throws on any malformed input (archive exceptions, std::length_error for
// absurd sizes, std::runtime_error from the tree depth guard).
template <class T>
void decodeArchive(const std::string& bytes, bool binary, T& value)
{
    const long version = archiveVersion(bytes, binary);
    if (version < 0)
        throw std::runtime_error("payload is not an archive");
    if (version != 14 && version != static_cast<long>(kNewestArchiveVersion))
        throw std::runtime_error("unsupported archive version " + std::to_string(version));
    std::istringstream in(bytes);
    if (binary) {
        GuardedBinaryIArchive ar(in);
        ar >> value;
    } else {
        GuardedTextIArchive ar(in);
        ar >> value;
    }
}

// A tree answer: wire nodes built in a local arena and written as one
// archive.
std::string encodeTree(const Node& root, bool binary);
// A tree payload, checked and copied out of the wire records.
NodePtr decodeTree(const std::string& bytes, bool binary);

// Request 30's record: its tree (null when the record carries none) and its
// path list.
struct MonDataPayload {
    NodePtr tree;
    std::vector<std::string> paths;
};
MonDataPayload decodeMonData(const std::string& bytes, bool binary);

} // namespace cfgd
