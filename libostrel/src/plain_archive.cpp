// Plain codecs of the binary archives (see plain_archive.h).  The field
// types are those of Boost's binary archive: class ids 16 bits, object ids,
// versions and item versions 32, tracking flags 8, counts and lengths
// size_t.
#include "plain_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <type_traits>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "flat_tree.h"
#include "ostrel.h"

namespace ostrel {
namespace archive {

namespace {

const char signature[] = "serialization::archive";
constexpr std::size_t signatureLength = sizeof(signature) - 1;
const unsigned char nativeSizes[] = {sizeof(int), sizeof(long), sizeof(float), sizeof(double)};

// Signature, the version to send, native sizes and the byte order mark.
void writeHeader(Payload& out)
{
    out.writeValue<std::size_t>(signatureLength);
    out.write(signature, signatureLength);
    out.writeValue<uint16_t>(static_cast<uint16_t>(writeVersion));
    out.write(nativeSizes, sizeof nativeSizes);
    out.writeValue<int>(1);
}

void writeString(Payload& out, const std::string& value)
{
    out.writeValue<std::size_t>(value.size());
    out.write(value.data(), value.size());
}

// A class's information, written before its first object: whether its
// objects are tracked, and version 0.  A vector of strings is tracked here:
// the library also sends one through a pointer (in the monitoring-write
// record), and Boost then tracks every one, giving each an object id.
void writeClass(Payload& out, bool tracked)
{
    out.writeValue<bool>(tracked);
    out.writeValue<uint32_t>(0);
}

void writeStrings(Payload& out, const Path& words)
{
    out.writeValue<std::size_t>(words.size());
    out.writeValue<uint32_t>(0); // item version
    for (const std::string& word : words)
        writeString(out, word);
}

class Reader {
public:
    // beyond: bytes of the same answer after these, not here yet.
    Reader(const char* at, std::size_t size, std::size_t beyond = 0) : at_(at), end_(at + size), beyond_(beyond) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
    // What is left of the whole answer.
    std::size_t total() const { return left() + beyond_; }
    const char* at() const { return at_; }
    // Flags are read as bytes: a byte that is no bool must not become one.
    template <class T> bool read(T& value)
    {
        static_assert(!std::is_same_v<T, bool>, "read flags as unsigned char");
        if (left() < sizeof value)
            return false;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    template <class T> bool expect(T wanted)
    {
        T value;
        return read(value) && value == wanted;
    }
    // The next size bytes, or null when the input is shorter: one check
    // for a run of fixed fields.
    const char* take(std::size_t size)
    {
        if (left() < size)
            return nullptr;
        const char* data = at_;
        at_ += size;
        return data;
    }
    bool bytes(const char*& data, std::size_t size)
    {
        if (left() < size)
            return false;
        data = at_;
        at_ += size;
        return true;
    }
    bool string(std::string& value)
    {
        std::size_t length;
        const char* data;
        if (!read(length) || !bytes(data, length))
            return false;
        value.assign(data, length);
        return true;
    }
    // A count of items that take at least least bytes each; more than the
    // input can hold is left to Boost to refuse.
    bool count(std::size_t& n, std::size_t least)
    {
        return read(n) && expect<uint32_t>(0) && n <= left() / least;
    }

private:
    const char* at_;
    const char* end_;
    std::size_t beyond_;
};

// Versions whose binary layout is the one read here: the one sent, and this
// Boost's own.
bool readHeader(Reader& in)
{
    const char* text;
    uint16_t version;
    return in.expect<std::size_t>(signatureLength) && in.bytes(text, signatureLength) &&
           std::memcmp(text, signature, signatureLength) == 0 && in.read(version) &&
           (version == writeVersion || version == boost::archive::BOOST_ARCHIVE_VERSION()) &&
           in.bytes(text, sizeof nativeSizes) && std::memcmp(text, nativeSizes, sizeof nativeSizes) == 0 &&
           in.expect<int>(1);
}

bool readUntrackedClass(Reader& in)
{
    return in.expect<unsigned char>(0) && in.expect<uint32_t>(0);
}

// An outermost vector of strings: tracked (with its object id, the first)
// as this library writes it, or not, as a program that never sends one
// through a pointer writes it.
bool readOutermostStringsClass(Reader& in)
{
    unsigned char tracked;
    return in.read(tracked) && tracked <= 1 && in.expect<uint32_t>(0) && (!tracked || in.expect<uint32_t>(0));
}

bool readStrings(Reader& in, Path& words)
{
    std::size_t n;
    if (!in.count(n, sizeof(std::size_t)))
        return false;
    words.resize(n);
    for (std::string& word : words)
        if (!in.string(word))
            return false;
    return true;
}

template <class T> T fieldAt(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T> void putField(char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

// A node below the outermost one starts with a fixed run: its class and
// object id, its parent's class and id (a reference), then the count and
// item version of its children.
constexpr std::size_t childHead = 2 + 4 + 2 + 4 + sizeof(std::size_t) + 4;

// Nothing in the vector is listed twice.  That each child is there and
// names node as its parent is checked when the child is written, so the
// children are not read twice.
bool plainChildren(const TreeNode& node, std::vector<const TreeNode*>& scratch)
{
    const std::vector<TreeNode*>& children = node.children;
    if (children.size() <= 8) {
        for (std::size_t i = 0; i < children.size(); ++i)
            for (std::size_t j = i + 1; j < children.size(); ++j)
                if (children[i] == children[j])
                    return false;
        return true;
    }
    scratch.assign(children.begin(), children.end());
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end()) == scratch.end();
}

template <class T> std::string boostBinary(const T& value)
{
    std::ostringstream bytes;
    {
        boost::archive::binary_oarchive oa(bytes);
        oa << value;
    }
    std::string written = bytes.str();
    // The plain writers put the version to send; Boost its own.
    const uint16_t version = writeVersion;
    if (written.size() >= sizeof(std::size_t) + signatureLength + sizeof version)
        std::memcpy(&written[sizeof(std::size_t) + signatureLength], &version, sizeof version);
    return written;
}

template <class T> bool writesAsBoost(const T& value)
{
    Payload mine;
    return encodePlain(value, mine) && mine.str() == boostBinary(value);
}

template <class T> bool readsAsBoost(const T& value)
{
    const std::string bytes = boostBinary(value);
    T back{};
    return decodePlain(bytes.data(), bytes.size(), back) && back == value;
}

} // namespace

bool plainLayoutAgrees()
{
    static const bool agrees = [] {
        TreeNode root("root");
        TreeNode* leaf = root.addChild("leaf");
        leaf->addChild("value with spaces");
        root.addChild("");
        TreeNode* list = root.addChild("list");
        for (int i = 0; i < 20; ++i)
            list->addChild(std::to_string(i))->addChild("x");
        const std::string treeBytes = boostBinary(static_cast<const TreeNode&>(root));
        Payload tree;
        TreeNode back;
        return encodePlain(root, tree) && tree.str() == treeBytes &&
               decodePlain(treeBytes.data(), treeBytes.size(), back) &&
               writesAsBoost(-7) && writesAsBoost(true) && writesAsBoost(std::string("word")) &&
               writesAsBoost(Path{"a", "", "b c"}) && writesAsBoost(Paths{{"a", ""}, {}, {"b c"}}) &&
               writesAsBoost(Paths{}) && readsAsBoost(std::string("word")) && readsAsBoost(true) &&
               readsAsBoost(Path{"a", "", "b c"}) &&
               readsAsBoost(StringMap{{"success", "1"}, {"", "x"}}) && readsAsBoost(StringMap{});
    }();
    return agrees;
}

// --- writers ---

bool encodePlain(const int& value, Payload& out)
{
    writeHeader(out);
    out.writeValue<int>(value);
    return true;
}

bool encodePlain(const bool& value, Payload& out)
{
    writeHeader(out);
    out.writeValue<bool>(value);
    return true;
}

bool encodePlain(const std::string& value, Payload& out)
{
    writeHeader(out);
    writeString(out, value);
    return true;
}

bool encodePlain(const Path& value, Payload& out)
{
    writeHeader(out);
    writeClass(out, true);
    out.writeValue<uint32_t>(0); // object id
    writeStrings(out, value);
    return true;
}

bool encodePlain(const Paths& value, Payload& out)
{
    writeHeader(out);
    writeClass(out, false);
    out.writeValue<std::size_t>(value.size());
    out.writeValue<uint32_t>(0); // item version
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i == 0)
            writeClass(out, true); // the inner vectors' class
        out.writeValue<uint32_t>(static_cast<uint32_t>(i)); // object id
        writeStrings(out, value[i]);
    }
    return true;
}

bool encodePlain(const TreeNode& root, Payload& out)
{
    if (root.parent)
        return false;
    constexpr int16_t nodeClass = 0;
    constexpr int16_t nullPointer = -1;
    writeHeader(out);

    // The outermost node: class info (tracked, version 0), then its id.
    out.writeValue<bool>(true);
    out.writeValue<uint32_t>(0);
    out.writeValue<uint32_t>(0);

    struct Frame {
        const TreeNode* node;
        uint32_t id;
        std::size_t next; // index of the next child to write
    };
    std::vector<Frame> stack;
    stack.reserve(16);
    std::vector<const TreeNode*> scratch;
    uint32_t nextId = 0;

    // The outermost node: a null parent, then the children vector's class
    // information, written at its first use.
    if (!plainChildren(root, scratch)) {
        out.clear();
        return false;
    }
    out.writeValue<int16_t>(nullPointer);
    out.writeValue<bool>(false);
    out.writeValue<uint32_t>(0);
    out.writeValue<std::size_t>(root.children.size());
    out.writeValue<uint32_t>(0); // item version
    stack.push_back(Frame{&root, nextId++, 0});

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const TreeNode* child = top.node->children[top.next++];
            if (!child || child->parent != top.node || !plainChildren(*child, scratch)) {
                out.clear();
                return false;
            }
            // The child's class and id, its parent as a reference (written
            // before), its children's count and item version: one run.
            const uint32_t id = nextId++;
            char head[childHead];
            putField(head, nodeClass);
            putField(head + 2, id);
            putField(head + 6, nodeClass);
            putField(head + 8, top.id);
            putField(head + 12, child->children.size());
            putField(head + 12 + sizeof(std::size_t), uint32_t{0});
            out.write(head, sizeof head);
            stack.push_back(Frame{child, id, 0}); // top may move from here on
            continue;
        }
        out.writeValue<std::size_t>(top.node->name.size());
        out.write(top.node->name.data(), top.node->name.size());
        stack.pop_back();
    }
    return true;
}

// --- readers ---

bool decodePlain(const char* bytes, std::size_t size, std::string& out)
{
    Reader in(bytes, size);
    std::string value;
    if (!readHeader(in) || !in.string(value))
        return false;
    out.swap(value);
    return true;
}

bool decodePlain(const char* bytes, std::size_t size, bool& out)
{
    Reader in(bytes, size);
    unsigned char value;
    if (!readHeader(in) || !in.read(value) || value > 1)
        return false;
    out = value != 0;
    return true;
}

bool decodePlain(const char* bytes, std::size_t size, Path& out)
{
    try {
        Reader in(bytes, size);
        Path value;
        if (!readHeader(in) || !readOutermostStringsClass(in) || !readStrings(in, value))
            return false;
        out.swap(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool decodePlain(const char* bytes, std::size_t size, StringMap& out)
{
    try {
        Reader in(bytes, size);
        std::size_t n;
        if (!readHeader(in) || !readUntrackedClass(in) || !in.count(n, 2 * sizeof(std::size_t)))
            return false;
        if (n > 0 && !readUntrackedClass(in)) // the pairs' class
            return false;
        StringMap value;
        // As Boost inserts: at a hint after the last, the first of equal
        // keys kept.
        auto hint = value.begin();
        for (std::size_t i = 0; i < n; ++i) {
            std::string key, text;
            if (!in.string(key) || !in.string(text))
                return false;
            hint = value.emplace_hint(hint, std::move(key), std::move(text));
            ++hint;
        }
        out.swap(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

// The tree layout after its header, read into whatever the builder makes
// of it: open(parent, count) makes a node below parent that will have count
// children (the outermost node is the caller's, and is given its count by
// opened()), close(node, name, length, depth) gives a node its name once
// its subtree is read (the outermost node is depth 0).  The input may come in pieces: read() takes the whole
// items it is given and stops before the first one that is not whole.
template <class Builder> class PlainTreeReader {
public:
    using Handle = typename Builder::Handle;
    enum Status { more, done, refused };

    PlainTreeReader(Builder& build, Handle outermost) : build_(build), outermost_(outermost) { stack_.resize(16); }

    Status read(Reader& in)
    {
        // The least a child takes: its fixed run and its name's length.
        constexpr std::size_t leastChild = childHead + sizeof(std::size_t);
        if (!started_) {
            // The outermost node: a null parent, then the children vector's
            // class information (written at its first use), count and item
            // version.
            const char* head = in.take(outermostHead);
            if (!head)
                return more;
            const std::size_t count = fieldAt<std::size_t>(head + 7);
            if (fieldAt<int16_t>(head) != -1 || fieldAt<unsigned char>(head + 2) != 0 ||
                fieldAt<uint32_t>(head + 3) != 0 || fieldAt<uint32_t>(head + 7 + sizeof count) != 0 ||
                count > in.total() / leastChild)
                return refused;
            build_.opened(outermost_, count);
            push(Frame{outermost_, 0, count});
            started_ = true;
        }
        while (depth_ > 0) {
            Frame& top = stack_[depth_ - 1];
            if (top.children > 0) {
                const char* head = in.take(childHead);
                if (!head)
                    return more;
                const uint32_t id = nextId_++;
                if (depth_ == maxTreeDepth || fieldAt<int16_t>(head) != 0 || fieldAt<uint32_t>(head + 2) != id ||
                    fieldAt<int16_t>(head + 6) != 0 || fieldAt<uint32_t>(head + 8) != top.id ||
                    fieldAt<uint32_t>(head + 12 + sizeof(std::size_t)) != 0)
                    return refused;
                const std::size_t count = fieldAt<std::size_t>(head + 12);
                if (count > in.total() / leastChild)
                    return refused;
                --top.children;
                const Handle node = build_.open(top.node, count);
                push(Frame{node, id, count});
                continue;
            }
            std::size_t length;
            if (in.left() < sizeof length)
                return more;
            std::memcpy(&length, in.at(), sizeof length);
            if (length > in.total() - sizeof length)
                return refused;
            if (in.left() - sizeof length < length)
                return more;
            in.take(sizeof length);
            build_.close(top.node, in.take(length), length, depth_ - 1);
            --depth_;
        }
        return done;
    }

private:
    // The outermost node's fixed run: its parent (null), its children
    // vector's class information, count and item version.
    static constexpr std::size_t outermostHead = 2 + 1 + 4 + sizeof(std::size_t) + 4;
    struct Frame {
        Handle node;
        uint32_t id;
        std::size_t children; // still to read
    };
    // The frames grow on the rare deep tree only, so pushing stays inline.
    void push(const Frame& frame)
    {
        if (depth_ == stack_.size())
            stack_.resize(2 * stack_.size());
        stack_[depth_++] = frame;
    }

    Builder& build_;
    Handle outermost_;
    std::vector<Frame> stack_;
    unsigned depth_ = 0; // frames in use
    uint32_t nextId_ = 1;
    bool started_ = false;
};

// The archive's header and the outermost node's class information.
constexpr std::size_t treeStartSize = sizeof(std::size_t) + signatureLength + 2 + sizeof nativeSizes + sizeof(int) + 1 + 4 + 4;

bool readTreeStart(Reader& in)
{
    return readHeader(in) && in.expect<unsigned char>(1) && in.expect<uint32_t>(0) && in.expect<uint32_t>(0);
}

struct TreeNodeBuilder {
    using Handle = TreeNode*;
    TreeNode* open(TreeNode* parent, std::size_t count)
    {
        // Held until the vector has taken it, as addChild does.
        std::unique_ptr<TreeNode> child(new TreeNode);
        child->parent = parent;
        parent->children.push_back(child.get());
        TreeNode* node = child.release();
        if (count)
            node->children.reserve(count);
        return node;
    }
    void opened(TreeNode* node, std::size_t count) { node->children.reserve(count); }
    void close(TreeNode* node, const char* name, std::size_t length, unsigned) { node->name.assign(name, length); }
};

struct FlatBuilder {
    using Handle = FlatTree::Node;
    detail::FlatTreeBuild& build;
    Handle open(Handle, std::size_t) { return build.open(); }
    void opened(Handle, std::size_t) {}
    void close(Handle node, const char* name, std::size_t length, unsigned depth)
    {
        build.close(node, name, length, depth);
    }
};

} // namespace

bool decodePlain(const char* bytes, std::size_t size, TreeNode& out)
{
    Reader in(bytes, size);
    if (!out.children.empty() || !readTreeStart(in))
        return false; // only into a fresh node
    try {
        TreeNodeBuilder build;
        PlainTreeReader<TreeNodeBuilder> reader(build, &out);
        return reader.read(in) == reader.done;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct FlatTreeStream::Reading {
    detail::FlatTreeBuild build;
    FlatBuilder flat{build};
    PlainTreeReader<FlatBuilder> reader{flat, build.open()};
    Reading(FlatTree& out, std::size_t answerSize, const FlatTreeSieve* sieve) : build(out, sieve)
    {
        // Room for the most the answer can hold (pages never written cost
        // nothing), unless a sieve keeps only part of it.
        if (!sieve)
            build.reserve(answerSize / (childHead + sizeof(std::size_t)) + 1, answerSize);
    }
};

FlatTreeStream::FlatTreeStream(FlatTree& out, std::size_t answerSize, const FlatTreeSieve* sieve)
    : out_(out), sieve_(sieve), left_(answerSize)
{
}

FlatTreeStream::~FlatTreeStream() = default;

FlatTreeStream::Status FlatTreeStream::read(const char* data, std::size_t size, std::size_t& used)
{
    used = 0;
    Reader in(data, size, left_ - size);
    try {
        if (!reading_) {
            // The start is taken whole or not at all: until it is taken, the
            // answer may still go to a reader of any layout.
            if (!plainLayoutAgrees() || !out_.empty())
                return refused;
            if (size < treeStartSize)
                return size < left_ ? more : refused;
            if (!readTreeStart(in))
                return refused;
            reading_ = std::make_unique<Reading>(out_, left_, sieve_);
        }
        const auto status = reading_->reader.read(in);
        used = size - in.left();
        left_ -= used;
        if (status == PlainTreeReader<FlatBuilder>::done) {
            reading_->build.finish();
            return done;
        }
        // An item that the rest of the answer cannot complete: cut short.
        return status == PlainTreeReader<FlatBuilder>::more && left_ > size - used ? more : refused;
    } catch (const std::bad_alloc&) {
        return refused;
    }
}

} // namespace archive
} // namespace ostrel
