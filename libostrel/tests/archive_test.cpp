// Serialised form of the wire records: golden bytes with the version-14
// header, round trips in both archive forms, and hostile tree answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "../src/archive.h"
#include "../src/checked_archive.h"
#include "../src/plain_archive.h"
#include "ostrel.h"

#include "counting_new.h"

using ostrel::TreeNode;
namespace archive = ostrel::archive;

namespace {

using StringMap = std::map<std::string, std::string>;
using Path = std::vector<std::string>;

template <class T> T roundTrip(const T& value, bool text)
{
    const std::string bytes = archive::encode(value, text);
    T decoded{};
    archive::decode(bytes.data(), bytes.size(), text, decoded);
    return decoded;
}

std::string render(const TreeNode& node)
{
    std::string out = node.name;
    if (!node.children.empty()) {
        out += "(";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i)
                out += ",";
            out += render(*node.children[i]);
        }
        out += ")";
    }
    return out;
}

std::string render(const ostrel::FlatTree& tree, ostrel::FlatTree::Node node)
{
    std::string out(tree.name(node));
    if (tree.hasChildren(node)) {
        out += "(";
        bool first = true;
        for (ostrel::FlatTree::Node child : tree.children(node)) {
            if (!first)
                out += ",";
            first = false;
            out += render(tree, child);
        }
        out += ")";
    }
    return out;
}

std::string render(const ostrel::FlatTree& tree)
{
    return tree.empty() ? "<empty>" : render(tree, tree.root());
}

// The flat reading of an answer, from a copy of its bytes.
std::string flatDecoded(const std::string& bytes, bool text)
{
    ostrel::FlatTree flat;
    const std::string copy = bytes;
    archive::decode(copy.data(), copy.size(), text, flat);
    return render(flat);
}

void expectParentsConsistent(const TreeNode* node)
{
    for (const TreeNode* child : node->children) {
        EXPECT_EQ(child->parent, node);
        expectParentsConsistent(child);
    }
}

// The binary header as this machine's Boost writes it, with version 14:
// size_t length, signature, 16-bit version, sizes of int, long, float,
// double, then the int 1 that tells the byte order.
std::string binaryHeader()
{
    std::string h;
    const std::size_t length = 22;
    h.append(reinterpret_cast<const char*>(&length), sizeof length);
    h += "serialization::archive";
    const uint16_t version = 14;
    h.append(reinterpret_cast<const char*>(&version), sizeof version);
    h += char(sizeof(int));
    h += char(sizeof(long));
    h += char(sizeof(float));
    h += char(sizeof(double));
    const int one = 1;
    h.append(reinterpret_cast<const char*>(&one), sizeof one);
    return h;
}

template <class T> std::string raw(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

TEST(ArchiveGolden, TextRecords)
{
    TreeNode root("_config_");
    root.setPath("system info")->addChild("1.2");
    root.addChild("x");
    const std::string tree = "22 serialization::archive 14 1 0\n"
                             "0 -1 0 0 2 0 0\n"
                             "1 0 0 1 0 0\n"
                             "2 0 1 1 0 0\n"
                             "3 0 2 0 0 3 1.2 4 info 6 system 0\n"
                             "4 0 0 0 0 1 x 8 _config_\n";
    EXPECT_EQ(archive::encode(root, true), tree);

    EXPECT_EQ(archive::encode(ostrel::CfgshowNode({"a"}, ostrel::CFGD_GET_SHOW_COMMANDS,
                                                  ostrel::CFGD_GET_SHOW_DIFF),
                              true),
              "22 serialization::archive 14 0 0 1 0\n0 1 0 1 a 2 2\n");

    ostrel::MonData data(new TreeNode("a"), new std::vector<std::string>{"p"}, true);
    EXPECT_EQ(archive::encode(data, true), "22 serialization::archive 14 0 0 1 1 0\n"
                                           "0 -1 0 0 0 0 1 a 3 1 0\n"
                                           "1 1 0 1 p\n");
}

TEST(ArchiveGolden, TextPayloads)
{
    // Class information (tracking, version) precedes the first object of
    // each class that has it; collections carry count and item version.
    EXPECT_EQ(archive::encode(0, true), "22 serialization::archive 14 0\n");
    EXPECT_EQ(archive::encode(true, true), "22 serialization::archive 14 1\n");
    EXPECT_EQ(archive::encode(std::string("a b"), true), "22 serialization::archive 14 3 a b\n");
    EXPECT_EQ(archive::encode(Path{"a b", "c"}, true),
              "22 serialization::archive 14 1 0\n0 2 0 3 a b 1 c\n");
    EXPECT_EQ(archive::encode(std::vector<Path>{{"x", "1"}}, true),
              "22 serialization::archive 14 0 0 1 0 1 0\n0 2 0 1 x 1 1\n");
    EXPECT_EQ(archive::encode(StringMap{{"success", "1"}}, true),
              "22 serialization::archive 14 0 0 1 0 0 0 7 success 1 1\n");
}

TEST(ArchiveGolden, BinaryPayloads)
{
    // The request without argument: the int 0.
    EXPECT_EQ(archive::encode(0, false), binaryHeader() + raw<int>(0));
    EXPECT_EQ(archive::encode(std::string("ab"), false), binaryHeader() + raw<std::size_t>(2) + "ab");

    // A single node: class information (tracking 1, version 0), object id
    // 0, the parent as a null pointer (class id -1), the children vector
    // (its own class information, count 0, item version 0), the name.
    std::string node = binaryHeader();
    node += raw<uint8_t>(1) + raw<uint32_t>(0) + raw<uint32_t>(0);
    node += raw<int16_t>(-1);
    node += raw<uint8_t>(0) + raw<uint32_t>(0) + raw<std::size_t>(0) + raw<uint32_t>(0);
    node += raw<std::size_t>(1) + "n";
    EXPECT_EQ(archive::encode(TreeNode("n"), false), node);
}

TEST(ArchiveGolden, ReadsCurrentVersionArchives)
{
    // What a daemon built with a newer Boost sends: the unpatched header.
    std::ostringstream out;
    {
        boost::archive::text_oarchive oa(out);
        Path p{"one", "two"};
        oa << p;
    }
    Path decoded;
    archive::decode(out.str().data(), out.str().size(), true, decoded);
    EXPECT_EQ(decoded, (Path{"one", "two"}));
}

TEST(ArchiveRoundTrip, BothForms)
{
    for (bool text : {false, true}) {
        TreeNode root("root");
        root.setPath("interfaces wlan wlan0 ssid")->addChild("my \"net\" \\ x");
        root.setPath("interfaces ethernet eth0");
        root.addChild("dup");
        root.addChild("dup")->addChild("");
        TreeNode decoded = roundTrip(root, text);
        EXPECT_EQ(render(decoded), render(root));
        EXPECT_EQ(decoded.parent, nullptr);
        expectParentsConsistent(&decoded);

        EXPECT_EQ(roundTrip(StringMap{{"failure", "1"}, {"message", "no such node"}}, text),
                  (StringMap{{"failure", "1"}, {"message", "no such node"}}));
        EXPECT_EQ(roundTrip(Path{"a", "", "c d"}, text), (Path{"a", "", "c d"}));
        EXPECT_EQ(roundTrip(std::string("line\nbreak"), text), "line\nbreak");
        EXPECT_EQ(roundTrip(true, text), true);

        ostrel::CfgshowNode show({"x", "y"}, ostrel::CFGD_GET_SHOW_HIDE_PSWD,
                                 ostrel::CFGD_GET_SHOW_WORKING);
        ostrel::CfgshowNode back = roundTrip(show, text);
        EXPECT_EQ(back.path, show.path);
        EXPECT_EQ(back.showType, show.showType);
        EXPECT_EQ(back.confMode, show.confMode);
    }
}

TEST(ArchiveRoundTrip, DecodeReplacesOldContent)
{
    TreeNode target("old");
    target.addChild("stale")->addChild("x");
    TreeNode answer("new");
    answer.addChild("fresh");
    const std::string bytes = archive::encode(answer, false);
    archive::decode(bytes.data(), bytes.size(), false, target);
    EXPECT_EQ(render(target), "new(fresh)");
    expectParentsConsistent(&target);
}

// Hostile trees are built in memory with the pointers a daemon could send,
// encoded, and must be refused on decode without leaking or crashing.
class HostileTree : public ::testing::TestWithParam<bool> {
protected:
    void expectRefused(TreeNode& root, const std::vector<TreeNode*>& detach)
    {
        const bool text = GetParam();
        const std::string bytes = archive::encode(root, text);
        for (TreeNode* node : detach)
            node->children.clear();
        TreeNode target("untouched");
        EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, target), ostrel::ProtocolError);
        EXPECT_EQ(target.name, "untouched");
        EXPECT_TRUE(target.children.empty());
        // A flat reading is refused alike and leaves what it held.
        ostrel::FlatTree flat;
        const TreeNode held("held");
        const std::string heldBytes = archive::encode(held, text);
        archive::decode(heldBytes.data(), heldBytes.size(), text, flat);
        EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, flat), ostrel::ProtocolError);
        EXPECT_EQ(render(flat), "held");
    }
};

TEST_P(HostileTree, Cycle)
{
    TreeNode root("r");
    TreeNode* a = root.addChild("a");
    TreeNode* b = a->addChild("b");
    b->children.push_back(&root);
    expectRefused(root, {b});
}

TEST_P(HostileTree, SelfChild)
{
    TreeNode root("r");
    TreeNode* a = root.addChild("a");
    a->children.push_back(a);
    a->addChild("after");
    expectRefused(root, {});
    a->children.erase(a->children.begin());
}

TEST_P(HostileTree, SharedChild)
{
    TreeNode root("r");
    TreeNode* a = root.addChild("a");
    a->addChild("leaf");
    TreeNode* b = root.addChild("b");
    b->children.push_back(a);
    expectRefused(root, {b});
}

TEST_P(HostileTree, SameChildTwice)
{
    TreeNode root("r");
    TreeNode* a = root.addChild("a");
    root.children.push_back(a);
    expectRefused(root, {});
    root.children.pop_back();
}

TEST_P(HostileTree, NullChild)
{
    TreeNode root("r");
    root.addChild("a")->addChild("b");
    root.children.push_back(nullptr);
    root.addChild("c");
    expectRefused(root, {});
    root.children.erase(root.children.begin() + 1);
}

TEST_P(HostileTree, DepthLimit)
{
    const bool text = GetParam();
    for (unsigned depth : {archive::maxTreeDepth, archive::maxTreeDepth + 1}) {
        TreeNode root("r");
        TreeNode* node = &root;
        for (unsigned i = 1; i < depth; ++i)
            node = node->addChild("n");
        const std::string bytes = archive::encode(root, text);
        TreeNode target;
        ostrel::FlatTree flat;
        if (depth <= archive::maxTreeDepth) {
            archive::decode(bytes.data(), bytes.size(), text, target);
            EXPECT_EQ(target.name, "r");
            archive::decode(bytes.data(), bytes.size(), text, flat);
            EXPECT_EQ(flat.size(), depth);
        } else {
            EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, target),
                         ostrel::ProtocolError);
            EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, flat), ostrel::ProtocolError);
        }
    }
}

TEST_P(HostileTree, RefusedDecodeFreesEverythingItBuilt)
{
    // An inner node written on its own drags its ancestors along through
    // its parent member; they must not leak.
    const bool text = GetParam();
    TreeNode root("r");
    TreeNode* inner = root.addChild("inner");
    inner->addChild("leaf");
    // The ancestors' children vectors point back at the node being written,
    // so the decoder refuses it; a null parent-only object is accepted.
    const std::string bytes = archive::encode(*inner, text);
    TreeNode target;
    // The first decode may set up the archive library's lasting tables; the
    // second must leave no object behind.
    EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, target), ostrel::ProtocolError);
    const long before = counting_new::live;
    EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, target), ostrel::ProtocolError);
    EXPECT_EQ(counting_new::live, before);
    EXPECT_TRUE(target.children.empty()) << "the caller's node is unchanged";
}

TEST_P(HostileTree, TruncatedAnswers)
{
    const bool text = GetParam();
    TreeNode root("r");
    root.setPath("a b c")->addChild("value");
    root.setPath("d e");
    const std::string bytes = archive::encode(root, text);
    // Only the text form's final newline may go.
    const std::size_t end = text ? bytes.size() - 1 : bytes.size();
    for (std::size_t cut = 0; cut < end; ++cut) {
        TreeNode target;
        EXPECT_ANY_THROW(archive::decode(bytes.data(), cut, text, target)) << cut;
    }
}

TEST(HostileTreeText, AbsurdChildCount)
{
    const std::string bytes = "22 serialization::archive 14 1 0\n0 -1 0 0 999999999999 0 1 r\n";
    TreeNode target;
    EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), true, target), ostrel::ProtocolError);
}

// Lengths read from an answer are checked against its size before anything
// is allocated.
TEST(ForgedLengths, Refused)
{
    // 2^60, or 2^28 where size_t has 32 bits: far beyond any answer.
    const std::size_t hugeLength = std::size_t(1) << (8 * sizeof(std::size_t) - 4);
    auto asString = [](const std::string& bytes, bool text) {
        std::string s;
        archive::decode(bytes.data(), bytes.size(), text, s);
    };
    auto asPath = [](const std::string& bytes, bool text) {
        Path p;
        archive::decode(bytes.data(), bytes.size(), text, p);
    };
    auto asTree = [](const std::string& bytes, bool text) {
        TreeNode t;
        archive::decode(bytes.data(), bytes.size(), text, t);
    };
    struct Case {
        const char* name;
        bool text;
        std::string bytes;
        std::function<void(const std::string&, bool)> decode;
    } cases[] = {
        {"garbage as binary string", false, "this is not an archive, no way at all\n", asString},
        {"garbage as binary tree", false, "this is not an archive, no way at all\n", asTree},
        {"text string", true, "22 serialization::archive 14 99999999999999 x\n", asString},
        {"text name", true, "22 serialization::archive 14 1 0\n0 -1 0 0 0 0 4000000000 r\n", asTree},
        {"text vector", true, "22 serialization::archive 14 1 0\n0 99999999999 0 1 a\n", asPath},
        {"binary string", false, binaryHeader() + raw<std::size_t>(hugeLength) + "ab", asString},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.decode(c.bytes, c.text), ostrel::ProtocolError) << c.name;
    EXPECT_THROW(asString("this is not an archive\n", true), boost::archive::archive_exception);
    EXPECT_THROW(asString("short", false), boost::archive::archive_exception);
}

// Values Boost would take as they are: a bool byte other than 0 or 1, and a
// pointer class id other than null or the tree node's (Boost indexes its
// class table with a negative id unchecked).
TEST(HostileValues, Refused)
{
    // TreeNode("n") in binary: class information, object id, then the
    // parent's class id at this offset.
    const std::string node = archive::encode(TreeNode("n"), false);
    const std::size_t parentClass = binaryHeader().size() + 1 + 4 + 4;
    ASSERT_EQ(node.substr(parentClass, 2), raw<int16_t>(-1));
    auto withParentClass = [&](int16_t id) {
        return node.substr(0, parentClass) + raw<int16_t>(id) + node.substr(parentClass + 2);
    };
    struct Case {
        const char* name;
        bool text;
        std::string bytes;
    } cases[] = {
        {"binary negative class", false, withParentClass(-255)},
        {"binary class -2", false, withParentClass(-2)},
        {"binary unknown class", false, withParentClass(7)},
        {"text negative class", true, "22 serialization::archive 14 1 0\n0 -2 0 0 0 0 1 r\n"},
        {"text child of the vector class", true,
         "22 serialization::archive 14 1 0\n0 -1 0 0 1 0 1\n1 0 0 0 0 1 c 1 r\n"},
    };
    for (const Case& c : cases) {
        TreeNode target("untouched");
        EXPECT_THROW(archive::decode(c.bytes.data(), c.bytes.size(), c.text, target),
                     ostrel::ProtocolError)
            << c.name;
        EXPECT_EQ(target.name, "untouched") << c.name;
    }

    for (unsigned char byte : {2, 0x80, 0xff}) {
        const std::string bytes = binaryHeader() + char(byte);
        bool value = false;
        EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), false, value), ostrel::ProtocolError)
            << int(byte);
    }
    for (unsigned char byte : {0, 1}) {
        const std::string bytes = binaryHeader() + char(byte);
        bool value = !byte;
        archive::decode(bytes.data(), bytes.size(), false, value);
        EXPECT_EQ(value, byte == 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, HostileTree, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "text" : "binary"; });

namespace {

// What Boost itself writes for a tree, with the version-14 header.
std::string boostBinary(const TreeNode& tree)
{
    std::ostringstream out;
    {
        boost::archive::binary_oarchive oa(out);
        oa << tree;
    }
    std::string bytes = out.str();
    const uint16_t version = 14;
    std::memcpy(&bytes[sizeof(std::size_t) + 22], &version, sizeof version);
    return bytes;
}

// Trees of the shapes the fast writer must get right, and some it must
// leave to Boost.
std::vector<std::pair<std::string, std::function<void(TreeNode&)>>> treeShapes()
{
    return {
        {"lone root", [](TreeNode&) {}},
        {"empty names", [](TreeNode& r) { r.name.clear(); r.addChild("")->addChild(""); }},
        {"chain over several blocks", [](TreeNode& r) {
             TreeNode* n = &r;
             for (int i = 0; i < 1000; ++i) // within the depth limit
                 n = n->addChild("level " + std::to_string(i));
         }},
        {"wide and long names", [](TreeNode& r) {
             for (int i = 0; i < 5000; ++i)
                 r.addChild(std::string(static_cast<std::size_t>(i % 300), 'x'))->addChild(std::to_string(i));
         }},
        {"child pointing elsewhere", [](TreeNode& r) {
             r.addChild("a")->addChild("b");
             r.addChild("c")->parent = nullptr;
         }},
        {"root with a parent", [](TreeNode& r) {
             static TreeNode outside("outside");
             r.addChild("a");
             r.parent = &outside;
         }},
    };
}

} // namespace

TEST(TreeCodec, SameBytesAsBoost)
{
    for (const auto& shape : treeShapes()) {
        TreeNode root("root");
        shape.second(root);
        const std::string bytes = boostBinary(root);
        EXPECT_EQ(archive::encode(root, false), bytes) << shape.first;
        if (!root.parent) {
            // and reads back what Boost wrote, into a node that held a tree
            TreeNode back("old");
            back.addChild("old child");
            archive::decode(bytes.data(), bytes.size(), false, back);
            EXPECT_EQ(render(back), render(root)) << shape.first;
            expectParentsConsistent(&back);
        }
        root.parent = nullptr;
    }
}

// A flat reading holds the tree a TreeNode reading holds, whichever reader
// takes the answer (plain, Boost for the shapes it leaves to Boost, text).
TEST(TreeCodec, FlatReadingHoldsTheSameTree)
{
    for (const auto& shape : treeShapes()) {
        TreeNode root("root");
        shape.second(root);
        const std::pair<std::string, bool> answers[] = {{boostBinary(root), false},
                                                        {archive::encode(root, true), true}};
        for (const auto& [bytes, text] : answers) {
            TreeNode back;
            archive::decode(bytes.data(), bytes.size(), text, back);
            EXPECT_EQ(flatDecoded(bytes, text), render(back)) << shape.first << (text ? " text" : " binary");
        }
        root.parent = nullptr;
    }
}

TEST(TreeCodec, SharedNodesLeftToBoost)
{
    // Written by Boost as object references; the bytes must not change.
    TreeNode root("r");
    TreeNode* a = root.addChild("a");
    root.children.push_back(a);
    for (int i = 0; i < 20; ++i)
        root.addChild(std::to_string(i));
    root.children.push_back(a);
    EXPECT_EQ(archive::encode(root, false), boostBinary(root));
    root.children.erase(std::remove(root.children.begin() + 1, root.children.end(), a), root.children.end());
}

TEST_P(HostileTree, SharedChildDeepInLargeTree)
{
    // The per-node decode state must catch sharing far from the first nodes.
    const bool text = GetParam();
    TreeNode root("r");
    for (int i = 0; i < 2000; ++i) {
        TreeNode* station = root.addChild("station " + std::to_string(i));
        station->addChild("rssi")->addChild("-40");
    }
    TreeNode* deep = root.children[1500]->children[0];
    root.children[1999]->children.push_back(deep);
    const std::string bytes = archive::encode(root, text);
    root.children[1999]->children.pop_back();
    TreeNode target("untouched");
    EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), text, target), ostrel::ProtocolError);
    EXPECT_EQ(target.name, "untouched");

    // Without the shared child the same tree arrives whole, twice into the
    // same node (the state left by the first decode means nothing).
    const std::string good = archive::encode(root, text);
    for (int round = 0; round < 2; ++round) {
        archive::decode(good.data(), good.size(), text, target);
        ASSERT_EQ(target.children.size(), 2000u);
        EXPECT_EQ(render(*target.children[1500]), "station 1500(rssi(-40))");
        expectParentsConsistent(&target);
    }
}

namespace {

// Boost alone, as every answer was decoded before the plain readers.
template <class T> void boostDecode(const std::string& bytes, T& value)
{
    if (bytes.size() < sizeof(std::size_t) + 22 + 2)
        throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
    std::istringstream in(bytes);
    ostrel::archive::CheckedBinaryIArchive ia(in, bytes.size());
    ia >> value;
}

std::string shown(const TreeNode& t) { return render(t); }
std::string shown(const std::string& s) { return s; }
std::string shown(bool b) { return b ? "true" : "false"; }
std::string shown(const Path& p)
{
    std::string out;
    for (const std::string& w : p)
        out += "[" + w + "]";
    return out;
}
std::string shown(const StringMap& m)
{
    std::string out;
    for (const auto& e : m)
        out += "[" + e.first + "=" + e.second + "]";
    return out;
}

template <class T> std::string outcome(const std::function<void(T&)>& decode)
{
    try {
        T value{};
        decode(value);
        return "value " + shown(value);
    } catch (const std::exception& e) {
        return std::string("error ") + typeid(e).name() + ": " + e.what();
    }
}

// Damaged copies of a valid answer decode as Boost alone decodes them: the
// same value or the same error.
template <class T> void expectSameAsBoost(const T& sample, std::mt19937& random)
{
    const std::string good = archive::encode(sample, false);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        switch (round % 4) {
        case 0: // one byte changed
            bytes[random() % bytes.size()] = static_cast<char>(random());
            break;
        case 1: // a small value written over a byte (counts, lengths, ids)
            bytes[random() % bytes.size()] = static_cast<char>(random() % 4);
            break;
        case 2: // cut short
            bytes.resize(random() % bytes.size());
            break;
        default: // bytes added at the end
            bytes += std::string(random() % 16, static_cast<char>(random()));
            break;
        }
        const std::string ours = outcome<T>([&](T& v) { archive::decode(bytes.data(), bytes.size(), false, v); });
        const std::string boost = outcome<T>([&](T& v) { boostDecode(bytes, v); });
        ASSERT_EQ(ours, boost) << "round " << round;
        if constexpr (std::is_same_v<T, TreeNode>) {
            // The flat reading gives the same tree or the same error; its
            // rendering stands in for the tree.
            const std::string flat =
                outcome<TreeNode>([&](TreeNode& v) { v.name = flatDecoded(bytes, false); });
            ASSERT_EQ(flat, ours) << "round " << round;
        }
    }
}

} // namespace

TEST(PlainReaders, DamagedAnswersDecodeAsBoostDecodesThem)
{
    std::mt19937 random(14);
    TreeNode tree("root");
    for (int i = 0; i < 6; ++i)
        tree.setPath("station " + std::to_string(i) + " rssi")->addChild("-4" + std::to_string(i));
    expectSameAsBoost(tree, random);
    expectSameAsBoost(std::string("a value"), random);
    expectSameAsBoost(true, random);
    expectSameAsBoost(Path{"interfaces", "", "wlan0"}, random);
    expectSameAsBoost(StringMap{{"success", "1"}, {"message", "done"}}, random);
}

// A flat tree's walks find what TreeNode's walks find: first of a name, a
// "_config_" root walked from its first child, doubled blanks skipped.
TEST(FlatTree, WalksAsTreeNodeWalks)
{
    for (const char* rootName : {"_config_", "root", "val"}) {
        TreeNode root(rootName);
        TreeNode* interfaces = root.addChild("interfaces");
        interfaces->addChild("wlan")->addChild("wlan0")->addChild("ssid")->addChild("home");
        interfaces->addChild("dup")->addChild("first");
        interfaces->addChild("dup")->addChild("second")->addChild("deep");
        interfaces->addChild("ethernet");
        ostrel::FlatTree flat;
        const std::string bytes = archive::encode(root, false);
        archive::decode(bytes.data(), bytes.size(), false, flat);
        ASSERT_EQ(flat.size(), 12u);
        for (const char* path : {"", "interfaces", "wlan", "wlan wlan0 ssid", "interfaces wlan  wlan0", "dup",
                                 "interfaces dup", "interfaces dup first", "interfaces dup second",
                                 "interfaces ethernet more", "interfaces nothing", "ethernet"}) {
            SCOPED_TRACE(std::string(rootName) + ": " + path);
            const TreeNode* node = root.getPath(path);
            const ostrel::FlatTree::Node at = flat.find(flat.root(), path);
            ASSERT_EQ(at == ostrel::FlatTree::none, node == nullptr);
            if (node) {
                EXPECT_EQ(flat.name(at), node->name);
                EXPECT_EQ(flat.value(at), node->children.empty() ? node->name : node->children[0]->name);
                EXPECT_EQ(flat.hasChildren(at), !node->children.empty());
            }
        }
    }
}

namespace {

// Feeds the answer to a stream reader piece by piece, as the socket gives
// it; the bytes not taken come again with the next piece. A reader that
// still asks for more once everything was fed and it took nothing gets its
// "more" back: there is no more to give.
archive::FlatTreeStream::Status streamed(const std::string& bytes, std::size_t piece, ostrel::FlatTree& out,
                                         std::size_t& taken)
{
    archive::FlatTreeStream stream(out, bytes.size());
    std::string pending;
    std::size_t next = 0;
    taken = 0;
    for (;;) {
        pending += bytes.substr(next, piece);
        const bool allFed = next + piece >= bytes.size();
        next = std::min(bytes.size(), next + piece);
        std::size_t used = 0;
        const auto status = stream.read(pending.data(), pending.size(), used);
        taken += used;
        pending.erase(0, used);
        if (status != archive::FlatTreeStream::more || (allFed && used == 0))
            return status;
    }
}

} // namespace

// An answer read as it arrives gives the tree it gives whole, whatever the
// pieces; one it cannot take is refused before a byte is taken when its
// start says so, part way otherwise.
TEST(FlatTreeStream, PiecesOfAnySize)
{
    TreeNode root("root");
    for (int i = 0; i < 50; ++i)
        root.setPath("stations s" + std::to_string(i) + " rssi")->addChild("-" + std::to_string(40 + i));
    root.setPath("long")->addChild(std::string(100000, 'n'));
    const std::string bytes = archive::encode(root, false);
    for (std::size_t piece : {1, 7, 24, 4096, 1 << 20}) {
        ostrel::FlatTree flat;
        std::size_t taken;
        ASSERT_EQ(streamed(bytes, piece, flat, taken), archive::FlatTreeStream::done) << piece;
        EXPECT_EQ(render(flat), render(root)) << piece;
        EXPECT_EQ(taken, bytes.size());
    }

    ostrel::FlatTree flat;
    std::size_t taken;
    // Cut short anywhere (in a name, in a node's fixed run): refused when
    // the answer ends.
    for (std::size_t cut : {std::size_t(1), std::size_t(100005), bytes.size() / 2})
        EXPECT_EQ(streamed(bytes.substr(0, bytes.size() - cut), 24, flat = ostrel::FlatTree(), taken),
                  archive::FlatTreeStream::refused)
            << cut;
    for (std::size_t cut = 60; cut < 200; ++cut)
        EXPECT_EQ(streamed(bytes.substr(0, cut), 1 << 20, flat = ostrel::FlatTree(), taken),
                  archive::FlatTreeStream::refused)
            << cut;
    // Another archive version: nothing taken, the whole answer is Boost's.
    std::string other = bytes;
    other[sizeof(std::size_t) + 22] = 15;
    EXPECT_EQ(streamed(other, 24, flat = ostrel::FlatTree(), taken), archive::FlatTreeStream::refused);
    EXPECT_EQ(taken, 0u);
    // A node shared by two parents (Boost writes a reference): part way.
    TreeNode shared("r");
    TreeNode* a = shared.addChild("a");
    shared.addChild("b")->children.push_back(a);
    const std::string sharedBytes = archive::encode(shared, false);
    shared.children[1]->children.clear();
    EXPECT_EQ(streamed(sharedBytes, 24, flat = ostrel::FlatTree(), taken), archive::FlatTreeStream::refused);
    EXPECT_GT(taken, 0u);
}

// A sieve sees each node of its depth once its subtree is whole and leaves
// alone those whose subtree it does not keep, in every reader; an answer
// read again from its start restarts it.
TEST(FlatTreeSieve, KeepsWhatItChooses)
{
    TreeNode root("root");
    for (int i = 0; i < 6; ++i)
        root.setPath("stations s" + std::to_string(i) + " rssi")->addChild("-4" + std::to_string(i));
    root.setPath("stations s2 extra");
    root.setPath("after")->addChild("x");
    const std::pair<std::string, bool> answers[] = {{archive::encode(root, false), false},
                                                    {archive::encode(root, true), true}};
    for (const auto& [bytes, text] : answers) {
        std::vector<std::string> seen;
        ostrel::FlatTreeSieve sieve{2,
                                    [&](const ostrel::FlatTree& tree, ostrel::FlatTree::Node node) {
                                        const ostrel::FlatTree::Node rssi = tree.find(node, "rssi");
                                        seen.push_back(std::string(tree.name(node)) + "=" +
                                                       (rssi == ostrel::FlatTree::none ? ""
                                                                                       : std::string(tree.value(rssi))));
                                        return tree.name(node) == "s2";
                                    },
                                    [&] { seen.clear(); }};
        ostrel::FlatTree flat;
        archive::decode(bytes.data(), bytes.size(), text, flat, &sieve);
        EXPECT_EQ(render(flat), "root(stations(s0,s1,s2(rssi(-42),extra),s3,s4,s5),after(x))") << text;
        // Leaves have no subtree to keep or not.
        EXPECT_EQ(seen, (std::vector<std::string>{"s0=-40", "s1=-41", "s2=-42", "s3=-43", "s4=-44", "s5=-45"}))
            << text;
    }

    // Refused part way (a shared node), then read by Boost: seen once.
    TreeNode shared("r");
    TreeNode* a = shared.addChild("a");
    a->addChild("leaf");
    shared.addChild("b")->children.push_back(shared.addChild("c"));
    for (int i = 0; i < 3; ++i)
        shared.addChild("n" + std::to_string(i));
    const std::string bytes = archive::encode(shared, false);
    shared.children[1]->children.clear();
    int restarts = 0;
    std::vector<std::string> seen;
    ostrel::FlatTreeSieve sieve{1,
                                [&](const ostrel::FlatTree& tree, ostrel::FlatTree::Node node) {
                                    seen.emplace_back(tree.name(node));
                                    return true;
                                },
                                [&] {
                                    ++restarts;
                                    seen.clear();
                                }};
    ostrel::FlatTree flat;
    EXPECT_THROW(archive::decode(bytes.data(), bytes.size(), false, flat, &sieve), ostrel::ProtocolError);
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(seen.empty()) << "Boost refuses the shared node before the tree is laid out";
}
