// Tree records: path text, walks, root replacement, copies.
#include <gtest/gtest.h>

#include <boost/tokenizer.hpp>

#include "ostrel.h"

#include "counting_new.h"

using ostrel::TreeNode;

namespace {

// interfaces -> wlan -> wlan0 -> ssid -> home ; interfaces -> ethernet
std::unique_ptr<TreeNode> sample(const std::string& rootName = "_config_")
{
    auto root = std::make_unique<TreeNode>(rootName);
    TreeNode* interfaces = root->addChild("interfaces");
    // addChild returns the new child, so the chain goes one level deeper per call; interfaces is
    // kept in a variable because ethernet must hang beside wlan, not below home.
    interfaces->addChild("wlan")->addChild("wlan0")->addChild("ssid")->addChild("home");
    interfaces->addChild("ethernet");
    return root;
}

// Recurses through the whole subtree, but never looks at the parent of the node it is given, so a
// test that cares about that link checks it separately.
void expectParentsConsistent(const TreeNode* node)
{
    for (const TreeNode* child : node->children) {
        EXPECT_EQ(child->parent, node);
        expectParentsConsistent(child);
    }
}

} // namespace

TEST(SplitPath, Words)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"a b c", {"a", "b", "c"}},
        {"a  b", {"a", "b"}},
        {" a b ", {"a", "b"}},
        {"system description \"two words\"", {"system", "description", "two words"}},
        {"a\\ b", {"a b"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\b", {"a\\b"}},
        {"a\\nb", {"a\nb"}},
        {"\"\" x", {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ostrel::splitPath(c.text), c.words) << c.text;
}

TEST(SplitPath, BadEscapes)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a b\\", "cannot end with escape"},
        {"a \\x", "unknown escape sequence"},
    };
    for (const Case& c : cases) {
        try {
            ostrel::splitPath(c.text);
            // Reached only if splitPath accepts the bad text; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const boost::escaped_list_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(QuoteWord, RoundTripsThroughSplit)
{
    // The empty word can't take part: splitPath drops "", so the count below would be 2 instead of
    // 3.
    const std::string words[] = {"plain", "two words", "quote\"in", "back\\slash", "\\\"", "a\nb"};
    for (const std::string& word : words) {
        auto split = ostrel::splitPath("ssid " + ostrel::quoteWord(word) + " end");
        // Must be an ASSERT, since split[1] is read next. The neighbours ssid and end expose a
        // word that breaks apart or swallows what follows it.
        ASSERT_EQ(split.size(), 3u) << word;
        EXPECT_EQ(split[1], word);
    }
    EXPECT_EQ(ostrel::quoteWord("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(TreeNode, GetPathWalks)
{
    auto root = sample();
    TreeNode* interfaces = root->children[0];
    EXPECT_EQ(root->getPath(""), interfaces) << "a _config_ root starts at its first child";
    // The walk already begins at interfaces, so the path must not name it.
    EXPECT_EQ(root->getPath("wlan wlan0 ssid")->children[0]->name, "home");
    EXPECT_EQ(root->getPath("wlan  wlan0"), root->getPath("wlan wlan0"));
    EXPECT_EQ(root->getPath("wlan nothing"), nullptr);
    // ethernet matches but has no children; a partial match gives null, not the last node found.
    EXPECT_EQ(root->getPath("ethernet more"), nullptr);

    // With any other root name used here the walk starts at the root itself, so interfaces has to
    // be spelled out.
    auto plain = sample("root");
    EXPECT_EQ(plain->getPath(""), plain.get());
    EXPECT_EQ(plain->getPath("interfaces ethernet")->name, "ethernet");
}

TEST(TreeNode, EmptyConfigRootStartsAtItself)
{
    TreeNode root("_config_");
    EXPECT_EQ(root.getPath("system"), nullptr);
    TreeNode* system = root.setPath("system");
    ASSERT_EQ(root.children.size(), 1u);
    // Read through children, because once system exists a getPath on this root starts at system
    // and looks below it.
    EXPECT_EQ(root.children[0], system);
    EXPECT_EQ(system->parent, &root);
}

TEST(TreeNode, SetPathCreatesMissingNodes)
{
    TreeNode root("r");
    TreeNode* last = root.setPath("system description \"my access point\"");
    EXPECT_EQ(last->name, "my access point");
    EXPECT_EQ(root.getPath("system description"), last->parent);
    EXPECT_EQ(root.setPath("system description"), last->parent) << "existing nodes are reused";
    EXPECT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.setPath(""), &root);
    expectParentsConsistent(&root);
}

TEST(TreeNode, FailedWalks)
{
    TreeNode root("r");
    root.setPath("a b");
    EXPECT_THROW(root.getPath("a b\\"), boost::escaped_list_error);
    EXPECT_EQ(root.children.size(), 1u);
    // Words are consumed one at a time: x and y are already created when \q throws. A caller that
    // needs all or nothing has to validate the text beforehand, for instance with splitPath.
    EXPECT_THROW(root.setPath("x y \\q z"), boost::escaped_list_error);
    ASSERT_NE(root.getPath("x y"), nullptr) << "nodes before the bad word stay";
    EXPECT_TRUE(root.getPath("x y")->children.empty());
}

TEST(TreeNode, DuplicateNamesFollowFirst)
{
    TreeNode root("r");
    TreeNode* first = root.addChild("dup");
    root.addChild("dup")->addChild("second");
    EXPECT_EQ(root.getPath("dup"), first);
    // The walk commits to the first dup and doesn't go back to try the later one, which does hold
    // second.
    EXPECT_EQ(root.getPath("dup second"), nullptr);
    EXPECT_EQ(root.setPath("dup second")->parent, first);
}

TEST(TreeNode, ReplaceRootWithChild)
{
    TreeNode two("r");
    two.addChild("a");
    two.addChild("b");
    // With two children the valid indexes are 0 and 1; 2 is refused and the node keeps its name
    // and children.
    EXPECT_FALSE(two.replaceRootWithChild(2));
    ASSERT_EQ(two.children.size(), 2u);
    EXPECT_EQ(two.name, "r");

    TreeNode root("_config_");
    TreeNode* interfaces = root.addChild("interfaces");
    interfaces->addChild("wlan")->addChild("wlan0");
    interfaces->addChild("ethernet");
    // The root object stays at its address and takes over the child's name and children, so wlan
    // and ethernet must have their parent links pointed at root.
    EXPECT_TRUE(root.replaceRootWithChild(0));
    EXPECT_EQ(root.name, "interfaces");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->name, "wlan");
    EXPECT_EQ(root.children[1]->name, "ethernet");
    EXPECT_EQ(root.parent, nullptr);
    expectParentsConsistent(&root);

    TreeNode three("r");
    three.addChild("a")->addChild("x");
    three.addChild("b")->addChild("y");
    three.addChild("c");
    // Picking b discards its siblings a and c along with x; only y, the child of b, remains.
    EXPECT_TRUE(three.replaceRootWithChild(1));
    EXPECT_EQ(three.name, "b");
    ASSERT_EQ(three.children.size(), 1u);
    EXPECT_EQ(three.children[0]->name, "y");
}

TEST(TreeNode, CopyIsDeepAndRooted)
{
    auto root = sample();
    TreeNode* wlan = root->getPath("wlan");
    TreeNode copy(*wlan);
    EXPECT_EQ(copy.parent, nullptr);
    EXPECT_EQ(copy.name, "wlan");
    ASSERT_NE(copy.getPath("wlan0 ssid"), nullptr);
    EXPECT_NE(copy.getPath("wlan0 ssid"), wlan->getPath("wlan0 ssid"));
    EXPECT_EQ(copy.getPath("wlan0 ssid")->children[0]->name, "home");
    expectParentsConsistent(&copy);
    // wlan dangles from here on, so only the copy may be used.
    root.reset();
    EXPECT_EQ(copy.getPath("wlan0")->children.size(), 1u) << "copy survives the source";
}

TEST(MonData, DeletesTreeAndPathsOnlyWhenOwning)
{
    const long start = counting_new::live;
    auto* tree = new TreeNode("t");
    tree->addChild("leaf");
    auto* paths = new std::vector<std::string>{"p"};
    const long built = counting_new::live;
    {
        // The inner scope ends the record's life, so its destructor has run before the count is
        // compared.
        ostrel::MonData borrowed(tree, paths, false);
    }
    EXPECT_EQ(counting_new::live, built) << "a borrowing record frees nothing";
    EXPECT_EQ(tree->name, "t");

    counting_new::watch(paths);
    {
        // Takes ownership of the same tree and list the borrowing record left alone; both pointers
        // dangle after this scope.
        ostrel::MonData owning(tree, paths, true);
    }
    EXPECT_EQ(counting_new::watchedFrees, 1) << "the path list is freed once";
    counting_new::watch(nullptr);
    EXPECT_EQ(counting_new::live, start) << "the whole tree and the path list are freed";
    {
        // Null pointers are allowed even when owning; there is nothing to expect beyond the
        // destructor running through.
        ostrel::MonData empty(nullptr, nullptr, true);
    }
}

TEST(TreeNode, AddChildGrowsGeometrically)
{
    // One reallocation per child made wide nodes (a neighbour list, a
    // dictionary of many keys) quadratic to build.
    TreeNode root("r");
    int moves = 0;
    const void* storage = nullptr;
    for (int i = 0; i < 4096; ++i) {
        root.addChild("c");
        // A changed data() address means the vector moved, and the first allocation counts too.
        // Doubling from 1 to 4096 takes 13 buffers and growth by half about 22, both under 32,
        // while growing by one slot could move thousands of times.
        if (root.children.data() != storage) {
            ++moves;
            storage = root.children.data();
        }
    }
    EXPECT_LT(moves, 32);
    expectParentsConsistent(&root);
}
