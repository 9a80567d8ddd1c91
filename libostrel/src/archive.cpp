// Archive encoding and decoding of request payloads and answers.
#include "archive.h"

#include <cstring>
#include <istream>
#include <sstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "checked_archive.h"
#include "ostrel.h"
#include "tree_decode.h"

namespace ostrel {
namespace archive {

namespace {

const char signature[] = "serialization::archive";
constexpr std::size_t signatureLength = sizeof(signature) - 1;

// Rewrites the library version of a fresh archive's header.  The layout is
// checked byte for byte first, so a Boost whose header differs fails loudly
// instead of sending a corrupt request.
void patchVersion(std::string& bytes, bool text)
{
    const unsigned current = boost::archive::BOOST_ARCHIVE_VERSION();
    if (text) {
        // "22 serialization::archive 18 ..."
        const std::string head = std::to_string(signatureLength) + " " + signature + " ";
        const std::string was = std::to_string(current) + " ";
        if (bytes.compare(0, head.size(), head) != 0 ||
            bytes.compare(head.size(), was.size(), was) != 0)
            throw std::logic_error("ostrel: unexpected text archive header");
        bytes.replace(head.size(), was.size() - 1, std::to_string(writeVersion));
        return;
    }
    // size_t length, the signature, then the version as a 16-bit integer.
    std::size_t length;
    uint16_t version;
    const std::size_t at = sizeof length + signatureLength;
    if (bytes.size() < at + sizeof version)
        throw std::logic_error("ostrel: short binary archive header");
    std::memcpy(&length, bytes.data(), sizeof length);
    std::memcpy(&version, bytes.data() + at, sizeof version);
    if (length != signatureLength ||
        bytes.compare(sizeof length, signatureLength, signature) != 0 || version != current)
        throw std::logic_error("ostrel: unexpected binary archive header");
    version = writeVersion;
    std::memcpy(&bytes[at], &version, sizeof version);
}

// Read-only stream buffer over the payload, without copying it.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* data, std::size_t size)
    {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
};

template <class T> void assign(T& to, T& from)
{
    to = std::move(from);
}

void assign(TreeNode& to, TreeNode& from)
{
    for (TreeNode* child : to.children)
        delete child;
    to.children.clear();
    to.children.swap(from.children);
    for (TreeNode* child : to.children)
        child->parent = &to;
    to.name.swap(from.name);
}

} // namespace

template <class T> std::string encode(const T& value, bool text)
{
    std::ostringstream out;
    if (text) {
        boost::archive::text_oarchive oa(out);
        oa << value;
    } else {
        boost::archive::binary_oarchive oa(out);
        oa << value;
    }
    std::string bytes = out.str();
    patchVersion(bytes, text);
    return bytes;
}

template <class T> void decode(const char* bytes, std::size_t size, bool text, T& value)
{
    MemoryBuffer buffer(bytes, size);
    std::istream in(&buffer);
    T decoded{};
    if (text) {
        CheckedTextIArchive ia(in, size);
        ia >> decoded;
    } else {
        // Boost reads the version byte after the signature without an end
        // check; a header cut before it must fail here instead.
        if (size < sizeof(std::size_t) + signatureLength + 2)
            throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
        CheckedBinaryIArchive ia(in, size);
        ia >> decoded;
    }
    assign(value, decoded);
}

using StringMap = std::map<std::string, std::string>;
using Path = std::vector<std::string>;
using Paths = std::vector<std::vector<std::string>>;

template std::string encode(const int&, bool);
template std::string encode(const bool&, bool);
template std::string encode(const std::string&, bool);
template std::string encode(const Path&, bool);
template std::string encode(const Paths&, bool);
template std::string encode(const StringMap&, bool);
template std::string encode(const TreeNode&, bool);
template std::string encode(const MonData&, bool);
template std::string encode(const CfgshowNode&, bool);

template void decode(const char*, std::size_t, bool, int&);
template void decode(const char*, std::size_t, bool, bool&);
template void decode(const char*, std::size_t, bool, std::string&);
template void decode(const char*, std::size_t, bool, Path&);
template void decode(const char*, std::size_t, bool, Paths&);
template void decode(const char*, std::size_t, bool, StringMap&);
template void decode(const char*, std::size_t, bool, TreeNode&);
template void decode(const char*, std::size_t, bool, CfgshowNode&);

} // namespace archive
} // namespace ostrel
