// Archive encoding and decoding of request payloads and answers.
#include "archive.h"

#include <cstring>
#include <istream>
#include <algorithm>
#include <stdexcept>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "checked_archive.h"
#include "flat_tree.h"
#include "ostrel.h"
#include "plain_archive.h"
#include "tree_decode.h"

namespace ostrel {
namespace archive {

namespace {

const char signature[] = "serialization::archive";
constexpr std::size_t signatureLength = sizeof(signature) - 1;

// Blocks double from the first one and stop at a size where a large
// archive wastes little beyond its last block.
constexpr std::size_t largestBlock = 64 * 1024;

// Rewrites the library version of a fresh archive's header in place.  The
// layout is checked byte for byte first, so a Boost whose header differs
// fails loudly instead of sending a corrupt request.
void patchVersion(Payload& bytes, bool text)
{
    const unsigned current = boost::archive::BOOST_ARCHIVE_VERSION();
    if (text) {
        // "22 serialization::archive 18 ..."
        const std::string head = std::to_string(signatureLength) + " " + signature + " ";
        const std::string was = std::to_string(current) + " ";
        const std::string now = std::to_string(writeVersion);
        // Patched in place, so the new version must take the old one's room.
        if (now.size() != was.size() - 1 || bytes.size() < head.size() + was.size())
            throw std::logic_error("ostrel: unexpected text archive header");
        char* at = bytes.head(head.size() + was.size());
        if (head.compare(0, head.size(), at, head.size()) != 0 ||
            was.compare(0, was.size(), at + head.size(), was.size()) != 0)
            throw std::logic_error("ostrel: unexpected text archive header");
        std::memcpy(at + head.size(), now.data(), now.size());
        return;
    }
    // size_t length, the signature, then the version as a 16-bit integer.
    std::size_t length;
    uint16_t version;
    const std::size_t at = sizeof length + signatureLength;
    if (bytes.size() < at + sizeof version)
        throw std::logic_error("ostrel: short binary archive header");
    char* head = bytes.head(at + sizeof version);
    std::memcpy(&length, head, sizeof length);
    std::memcpy(&version, head + at, sizeof version);
    if (length != signatureLength || std::memcmp(head + sizeof length, signature, signatureLength) != 0 ||
        version != current)
        throw std::logic_error("ostrel: unexpected binary archive header");
    version = writeVersion;
    std::memcpy(head + at, &version, sizeof version);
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

void Payload::grow()
{
    const std::size_t used = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t size = std::min(largestBlock, 2 * static_cast<std::size_t>(epptr() - pbase()));
    if (blocks_.empty())
        firstUsed_ = used;
    else
        blocks_.back().used = used;
    done_ += used;
    blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), 0});
    char* begin = blocks_.back().bytes.get();
    setp(begin, begin + size);
}

Payload::int_type Payload::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    grow();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize Payload::xsputn(const char* s, std::streamsize n)
{
    std::streamsize left = n;
    while (left > 0) {
        if (pptr() == epptr())
            grow();
        const std::streamsize room = epptr() - pptr();
        const std::streamsize take = std::min(room, left);
        std::memcpy(pptr(), s, static_cast<std::size_t>(take));
        pbump(static_cast<int>(take));
        s += take;
        left -= take;
    }
    return n;
}

std::vector<boost::asio::const_buffer> Payload::buffers() const
{
    std::vector<boost::asio::const_buffer> parts;
    parts.reserve(blocks_.size() + 1);
    if (!blocks_.empty()) {
        parts.emplace_back(first_, firstUsed_);
        for (std::size_t i = 0; i + 1 < blocks_.size(); ++i)
            parts.emplace_back(blocks_[i].bytes.get(), blocks_[i].used);
    }
    if (pptr() != pbase())
        parts.emplace_back(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    return parts;
}

std::string Payload::str() const
{
    std::string bytes;
    bytes.reserve(size());
    for (const boost::asio::const_buffer& part : buffers())
        bytes.append(static_cast<const char*>(part.data()), part.size());
    return bytes;
}

char* Payload::head(std::size_t count)
{
    // The first block is never shorter than an archive header.
    static_assert(sizeof first_ >= 64, "the archive header must fit the first block");
    if (count > sizeof first_ || count > size())
        throw std::logic_error("ostrel: archive header outside the first block");
    return first_;
}

void Payload::clear()
{
    blocks_.clear();
    done_ = 0;
    firstUsed_ = 0;
    setp(first_, first_ + sizeof first_);
}

template <class T> void encode(const T& value, bool text, Payload& out)
{
    if (out.size() != 0)
        throw std::logic_error("ostrel: encoding into a used payload");
    if (!text && plainLayoutAgrees() && encodePlain(value, out))
        return;
    std::ostream stream(&out);
    if (text) {
        boost::archive::text_oarchive oa(stream);
        oa << value;
    } else {
        // Binary primitives go straight to the stream buffer, so the
        // archive need not put its own locale on the stream (which costs
        // more than encoding a small request).
        boost::archive::binary_oarchive oa(stream, boost::archive::no_codecvt);
        oa << value;
    }
    if (!stream)
        throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    patchVersion(out, text);
}

template <class T> void decode(const char* bytes, std::size_t size, bool text, T& value)
{
    if (!text && plainLayoutAgrees()) {
        T plain{};
        if (decodePlain(bytes, size, plain)) {
            assign(value, plain);
            return;
        }
    }
    T decoded{};
    MemoryBuffer buffer(bytes, size);
    std::istream in(&buffer);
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

namespace {

// The same tree laid out flat, its names copied into the flat tree's bytes.
void flatten(const TreeNode& root, FlatTree& out, const FlatTreeSieve* sieve)
{
    detail::FlatTreeBuild build(out, sieve);
    struct Frame {
        const TreeNode* node;
        FlatTree::Node at;
        std::size_t next; // child to open next
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, build.open(), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const TreeNode* child = top.node->children[top.next++];
            stack.push_back(Frame{child, build.open(), 0});
            continue;
        }
        build.close(top.at, top.node->name.data(), top.node->name.size(), static_cast<unsigned>(stack.size() - 1));
        stack.pop_back();
    }
    build.finish();
}

} // namespace

void decode(const char* bytes, std::size_t size, bool text, FlatTree& value, const FlatTreeSieve* sieve)
{
    if (!text) {
        FlatTree decoded;
        FlatTreeStream stream(decoded, size, sieve);
        std::size_t used;
        if (stream.read(bytes, size, used) == FlatTreeStream::done) {
            value = std::move(decoded);
            return;
        }
        if (used > 0 && sieve && sieve->restart)
            sieve->restart();
    }
    // Whatever the plain reader does not take, Boost reads or refuses.
    TreeNode tree;
    decode(bytes, size, text, tree);
    FlatTree flat;
    flatten(tree, flat, sieve);
    value = std::move(flat);
}

using StringMap = std::map<std::string, std::string>;
using Path = std::vector<std::string>;
using Paths = std::vector<std::vector<std::string>>;

template void encode(const int&, bool, Payload&);
template void encode(const bool&, bool, Payload&);
template void encode(const std::string&, bool, Payload&);
template void encode(const Path&, bool, Payload&);
template void encode(const Paths&, bool, Payload&);
template void encode(const StringMap&, bool, Payload&);
template void encode(const TreeNode&, bool, Payload&);
template void encode(const MonData&, bool, Payload&);
template void encode(const CfgshowNode&, bool, Payload&);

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
