// Malformed requests and injected faults: the daemon answers a failure map
// or closes that one connection, and keeps serving everyone else.
#include "cfgd_testing.h"
#include "wire_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <memory>
#include <random>

using namespace cfgd_test;

namespace {

// Request numbers used in the header. Some tests below pass a bare number instead, also to reach
// kinds that are not listed here.
enum Kind : unsigned { SetPaths = 7, Commit = 11, Exists = 14, GetConfig = 27, GetMonitor = 29, SetMonitor = 37, GetShow = 48 };

// Builds a whole request: session id, kind and payload length on a line each, then the payload.
// frame("1", 7, "abc") gives "1\n7\n3\nabc". The length always fits the payload, so cases that
// need a wrong header write it by hand.
std::string frame(const std::string& sid, unsigned kind, const std::string& payload)
{
    return sid + "\n" + std::to_string(kind) + "\n" + std::to_string(payload.size()) + "\n" + payload;
}

// A request payload holding a hostile tree under "system".
std::string hostileTree(const std::string& shape)
{
    cfgd::NodeArena arena;
    cfgd::TreeNode* root = new cfgd::TreeNode("system");
    cfgd::TreeNode* info = root->addChild("info");
    // The cycle makes "system" a child of its own child. The shared shape hangs one node below
    // both "info" and "other". Any other name than these three gives a chain of 1100 nodes below
    // "info".
    if (shape == "cycle")
        info->children.push_back(root);
    else if (shape == "shared")
        root->addChild("other")->children.push_back(info->addChild("shared"));
    else if (shape == "null")
        info->children.push_back(nullptr);
    else
        for (int i = 0; i < 1100; ++i)
            info = info->addChild("d");
    return cfgd::encodeArchive(*root, true);
}

std::string truncatedTree()
{
    cfgd::Node root("system");
    root.ensure({"info", "os", "version", "1.2"});
    std::ostringstream out;
    const std::string whole = cfgd::encodeTree(root, true);
    // Cuts the last six bytes of a good archive. frame() then announces the shortened length, so
    // the header is right and the damage shows only when the archive is decoded.
    return whole.substr(0, whole.size() - 6);
}

// One bad request and the reaction it must get. The bytes come from a function, so each request is
// built when its case runs.
struct Malformed {
    const char* name;
    std::function<std::string()> bytes;
    bool closes; // otherwise: a failure map answer
};

// A broken header closes the connection, as does a bad payload for a kind that answers a bool,
// which has no room for a failure map. Of the lengths, 20 MiB is 20971520, so 20971521 is one byte
// too many, and 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits.
const Malformed malformedCases[] = {
    {"kind not a number", [] { return std::string("1\nseven\n0\n"); }, true},
    {"negative length", [] { return std::string("1\n7\n-5\n"); }, true},
    {"length over 20 MiB", [] { return std::string("1\n7\n20971521\n"); }, true},
    {"length that wraps", [] { return std::string("1\n7\n4294967297\n"); }, true},
    {"empty session id", [] { return frame("", 7, cfgd::encodeArchive(PathList{{"a b"}}, true)); }, true},
    {"endless header line", [] { return std::string(4096, 'x'); }, true},
    {"garbage payload, map answer", [] { return frame("1", SetPaths, "not an archive at all"); }, false},
    {"garbage payload, bool answer", [] { return frame("1", Exists, "not an archive at all"); }, true},
    {"empty payload", [] { return frame("1", SetPaths, ""); }, false},
    {"unknown kind", [] { return frame("1", 99, cfgd::encodeArchive(0, true)); }, false},
    {"wrong payload type", [] { return frame("1", SetMonitor, cfgd::encodeArchive(Strings{"a"}, true)); }, false},
    {"truncated tree", [] { return frame("1", SetMonitor, truncatedTree()); }, false},
    {"tree with a cycle", [] { return frame("1", SetMonitor, hostileTree("cycle")); }, false},
    {"tree with a shared child", [] { return frame("1", SetMonitor, hostileTree("shared")); }, false},
    {"tree with a null child", [] { return frame("1", SetMonitor, hostileTree("null")); }, false},
    {"tree nested too deep", [] { return frame("1", SetMonitor, hostileTree("deep")); }, false},
};

TEST(Malformed, EachIsRefusedAndTheDaemonKeepsServing)
{
    // Port 0 lets the system choose a free port; tcpPort() tells which one it was.
    cfgd_testing::Daemon daemon({"--tcp", "0"});
    // Stays connected through all cases, so it would notice if a bad request from session 1 harmed
    // another session.
    WireClient bystander("2");
    for (const Malformed& m : malformedCases) {
        // Every case needs a connection of its own, because the one before may have been closed.
        WireClient c("1");
        c.sendRaw(m.bytes());
        if (m.closes) {
            EXPECT_TRUE(c.closedByPeer()) << m.name;
        } else {
            Map answer;
            ASSERT_NO_THROW(cfgd::decodeArchive(c.readAnswer(), true, answer)) << m.name;
            EXPECT_EQ(answer["failure"], "1") << m.name;
            EXPECT_FALSE(answer["message"].empty()) << m.name;
            EXPECT_TRUE(bystander.call<Map>(SetPaths, PathList{{"a b"}}).count("success")) << m.name;
        }
    }
    // Text archives over TCP: absurd sizes; a child pointer that names the
    // child vector's class instead of the node's (valid: "... 1 0 0\n1 ...").
    WireClient tcp("3", daemon.tcpPort());
    // In a text archive a string is written as its length and then its characters: 22 for
    // "serialization::archive", 3 for "a b", 6 for "system".
    const std::pair<unsigned, std::string> texts[] = {
        {SetPaths, "22 serialization::archive 14 0 0 4000000000000 0 0 0 1 0 3 a b\n"},
        {SetMonitor, "22 serialization::archive 14 1 0\n0 -1 0 0 1 0 1\n1 0 0 1 0 0\n2 0 1 0 0 3 1.2 4 info 6 system\n"},
    };
    for (const auto& [kind, text] : texts) {
        // Both texts use one connection, so the second answer also shows that the first failure
        // left the connection usable.
        tcp.sendRequest(kind, text);
        Map answer;
        cfgd::decodeArchive(tcp.readAnswer(), false, answer);
        EXPECT_EQ(answer["failure"], "1") << text;
    }
    // Several cases tried to set the monitor tree; none of them may have left anything in it.
    EXPECT_EQ(daemon.control("dump monitor"), "");
    EXPECT_EQ(bystander.call<Map>(SetPaths, PathList{{"a c"}})["success"], "1");
    EXPECT_EQ(daemon.stop(), 0);
}

// Valid payloads with bytes changed, dropped or cut: the daemon answers or
// drops the connection, never crashes, and (under the sanitizers) neither
// leaks nor touches freed memory.
TEST(Malformed, MutatedPayloadsNeverHurtTheDaemon)
{
    cfgd_testing::Daemon daemon({"--tcp", "0"});
    cfgd::Node tree("system");
    tree.ensure({"info", "os", "version", "1.2"});
    tree.ensure({"status", "uptime", "10"});
    cfgd::CfgshowNode show;
    show.path = {"system"};
    cfgd::NodeArena arena;
    cfgd::MonData monData;
    monData.tree = cfgd::toWire(tree);
    monData.paths = new cfgd::PathList;
    monData.paths->items = {"system info", "system status"};
    // The fixed seed makes the generator give the same sequence in every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    // Port 0 stands for the Unix socket with binary archives, the other port for TCP with text
    // archives. The seeds are encoded anew for each, as the two formats damage in different ways.
    for (const unsigned port : {0u, daemon.tcpPort()}) {
        const bool binary = port == 0;
        const struct {
            unsigned kind;
            std::string payload;
        } seeds[] = {
            {SetPaths, cfgd::encodeArchive(PathList{{"a b c"}, {"d", "e"}}, binary)},
            {Exists, cfgd::encodeArchive(Strings{"system", "info"}, binary)},
            {SetMonitor, cfgd::encodeTree(tree, binary)},
            {34, cfgd::encodeArchive(std::string("TRAP_X,args"), binary)},
            {48, cfgd::encodeArchive(show, binary)},
            {11, cfgd::encodeArchive(true, binary)},
            {30, cfgd::encodeArchive(monData, binary)},
        };
        auto client = std::make_unique<WireClient>("4", port);
        for (const auto& seed : seeds) {
            // Seven seeds with 200 rounds each over two transports make 2800 requests.
            for (int round = 0; round < 200; ++round) {
                std::string bytes = seed.payload;
                const unsigned edits = 1 + random() % 4;
                // One to four edits. An erase or a cut can empty the string, and the loop must
                // then end, because the remainder by a size of zero is undefined.
                for (unsigned e = 0; e < edits && !bytes.empty(); ++e) {
                    const std::size_t at = random() % bytes.size();
                    switch (random() % 4) {
                    case 0: bytes[at] = static_cast<char>(random()); break;
                    // A digit in place of any byte often keeps a text archive readable but changes
                    // a count or a length, which gets further into the decoder than random bytes
                    // do.
                    case 1: bytes[at] = static_cast<char>('0' + random() % 10); break;
                    case 2: bytes.erase(at, 1 + random() % 8); break;
                    default: bytes.resize(at); break;
                    }
                }
                client->sendRequest(seed.kind, bytes);
                try {
                    // What the answer says does not matter, since an edit may leave a valid
                    // request. An exception means the connection is lost, and the next round needs
                    // a new one.
                    client->readAnswer();
                } catch (const std::exception&) {
                    client = std::make_unique<WireClient>("4", port); // the daemon dropped us
                }
            }
        }
    }
    // Proves that the daemon still accepts connections and applies a plain request after all the
    // damage.
    WireClient fresh("5");
    EXPECT_EQ(fresh.call<Map>(SetPaths, PathList{{"a b"}})["success"], "1");
    EXPECT_EQ(daemon.stop(), 0);
}

class FaultTest : public ::testing::Test {
protected:
    // Declared before the client so that the daemon is up when the client connects. The client is
    // still connected when TearDown stops the daemon, so a clean exit must work with an open
    // connection.
    cfgd_testing::Daemon daemon;

    void TearDown() override { EXPECT_EQ(daemon.stop(), 0) << "cfgd did not stop cleanly"; }
    WireClient client{"5"};

    // Arms a fault in the daemon as a whole, not for one connection: the next answer that fits
    // takes it, whichever client asked. The check on "ok" catches a misspelled fault, which would
    // otherwise let a test run without one.
    void arm(const std::string& fault) { ASSERT_EQ(daemon.control("fault " + fault), "ok\n"); }
    // Sends the request and leaves the answer unread, for tests that look at the raw bytes.
    // setPaths() does the full round trip instead.
    void sendSet(const std::string& path)
    {
        client.sendRequest(SetPaths, cfgd::encodeArchive(PathList{{path}}, true));
    }
    Map setPaths(const std::string& path) { return client.call<Map>(SetPaths, PathList{{path}}); }
};

TEST_F(FaultTest, RefuseAndNoSuccessShapeTheNextMapAnswer)
{
    arm("refuse");
    EXPECT_TRUE(client.call<bool>(Exists, Strings{"a"}) == false); // not a map answer: untouched
    Map m = setPaths("a b");
    EXPECT_EQ(m["failure"], "1");
    EXPECT_EQ(daemon.control("dump working 5").find("a b"), std::string::npos); // refused, not applied
    // Unlike "refuse", this one applies the change and leaves "success" out of the answer, as the
    // dump shows.
    arm("nosuccess");
    m = setPaths("a b");
    EXPECT_EQ(m.count("success"), 0u);
    EXPECT_EQ(daemon.control("dump working 5"), "a b\n");
    // The fault is cleared before any answer has used it, so the next set must succeed.
    arm("refuse");
    EXPECT_EQ(daemon.control("fault clear"), "ok\n");
    EXPECT_EQ(setPaths("a c")["success"], "1");
    // A count and a request kind: only that kind's answer carries the count.
    arm("refuse 3 setPaths");
    // Commit also answers a map, but the fault names setPaths and stays armed. The 3 comes back as
    // the value of "failure"; it is not a number of repeats, as the second set of "a d" succeeds.
    EXPECT_EQ(client.call<Map>(Commit, false)["success"], "1");
    m = setPaths("a d");
    EXPECT_EQ(m["failure"], "3");
    EXPECT_EQ(m["message"], "refused");
    EXPECT_EQ(setPaths("a d")["success"], "1");
    // Without a kind the next map answer takes the fault, here that of the commit.
    arm("refuse 2");
    EXPECT_EQ(client.call<Map>(Commit, false)["failure"], "2");
    // A message of its own, blanks and all, as a daemon quotes a bad line.
    arm("refuse setPaths = bad value: wpa passphrase \"two words\"");
    m = setPaths("a f");
    EXPECT_EQ(m["failure"], "1");
    EXPECT_EQ(m["message"], "bad value: wpa passphrase \"two words\"");
    arm("refuse = x");
    EXPECT_EQ(client.call<Map>(Commit, false)["message"], "x");
    // Each of these must be turned down while arming. rfind with position 0 checks that the reply
    // starts with the given text, whatever explanation follows.
    for (const char* bad : {"refuse exists", "refuse 0", "refuse setPaths commit", "refuse 1 bogus", "refuse 1 =",
                            "refuse 2 = "})
        EXPECT_EQ(daemon.control(std::string("fault ") + bad).rfind("error: fault refuse", 0), 0u) << bad;
    // A comment waits for the next show answer and goes before its text.
    arm("comment");
    EXPECT_EQ(setPaths("a e")["success"], "1");
    cfgd::CfgshowNode show;
    show.showType = cfgd::CFGD_GET_SHOW_COMMANDS;
    show.confMode = cfgd::CFGD_GET_SHOW_DIFF;
    // The first show answer uses up the comment, so the second one has no '#' in it.
    EXPECT_EQ(client.call<std::string>(GetShow, show).rfind("# ", 0), 0u);
    EXPECT_EQ(client.call<std::string>(GetShow, show).find('#'), std::string::npos);
    EXPECT_EQ(daemon.control("fault bogus"), "error: unknown fault 'bogus'\n");
    EXPECT_EQ(daemon.control("fault delay"), "error: fault delay needs a number\n");
}

TEST_F(FaultTest, SplitAndDelayedAnswersArriveWhole)
{
    arm("split");
    sendSet("a b");
    std::string raw;
    int reads = 0;
    // An answer is a length line followed by the payload. stoul reads the digits and stops at the
    // newline, so for "12\n" the loop goes on until 3 + 12 = 15 bytes are there.
    while (raw.find('\n') == std::string::npos || raw.size() < raw.find('\n') + 1 + std::stoul(raw)) {
        raw += client.readSome();
        ++reads;
    }
    // Without this check the test would also pass if the answer came in one piece.
    EXPECT_GT(reads, 3);
    Map m;
    cfgd::decodeArchive(raw.substr(raw.find('\n') + 1), true, m);
    EXPECT_EQ(m["success"], "1");
    arm("delay 100");
    EXPECT_EQ(setPaths("a c")["success"], "1");
}

TEST_F(FaultTest, LengthLineFaults)
{
    // The announced length is larger than the real payload. The decoder must cope with the filler
    // behind the archive.
    arm("oversize 100");
    sendSet("a b");
    EXPECT_EQ(client.readLine(), "100");
    Map m;
    cfgd::decodeArchive(client.readExactly(100), true, m); // padded out to the announced length
    EXPECT_EQ(m["success"], "1");

    arm("oversize 20971521");
    sendSet("a b");
    EXPECT_EQ(client.readLine(), "20971521");
    // The announced bytes do not all come, so the read has to end with an exception; the timeout
    // keeps that wait short.
    client.setTimeout(300);
    EXPECT_THROW(client.readExactly(1000), std::runtime_error); // only the real payload follows

    struct {
        const char* arg;
        // The argument after "badlength" picks the line. The huge value is ten times 2^64 and fits
        // no 64-bit number, and the wrap value is 2^32 + 1. An empty argument gives text that is
        // no number at all.
        std::string line;
    } lines[] = {{"", "x12y"}, {" huge", "184467440737095516160"}, {" wrap", "4294967297"},
                 {" negative", "-1"}, {" long", std::string(2048, '1')}};
    for (const auto& l : lines) {
        // After a bad length line there is no telling where the answer ends, so the connection
        // cannot be used for the next case.
        WireClient c("6");
        arm(std::string("badlength") + l.arg);
        c.sendRequest(SetPaths, cfgd::encodeArchive(PathList{{"a b"}}, true));
        EXPECT_EQ(c.readLine(), l.line);
    }
}

TEST_F(FaultTest, CloseHangAndGarbage)
{
    arm("close");
    sendSet("a b");
    const std::size_t length = std::stoul(client.readLine());
    std::string got;
    // readSome() returns an empty string when the daemon has closed the connection, which ends the
    // loop.
    for (std::string more; !(more = client.readSome()).empty();)
        got += more;
    // readLine() may have received part of the payload along with the line; those bytes come first
    // and must count too.
    got = client.takePending() + got;
    EXPECT_LT(got.size(), length);

    // "hung" takes the fault and waits in vain, while "other" gets its answer: the daemon must not
    // block as a whole.
    WireClient hung("7"), other("8");
    arm("hang");
    hung.sendRequest(SetPaths, cfgd::encodeArchive(PathList{{"a b"}}, true));
    hung.setTimeout(300);
    // A timeout throws, whereas a closed connection would return an empty string, so this also
    // shows that the connection is still open.
    EXPECT_THROW(hung.readSome(), std::runtime_error);
    EXPECT_EQ(other.call<Map>(SetPaths, PathList{{"a b"}})["success"], "1");

    arm("garbage");
    other.sendRequest(SetPaths, cfgd::encodeArchive(PathList{{"a b"}}, true));
    Map m;
    EXPECT_ANY_THROW(cfgd::decodeArchive(other.readAnswer(), true, m));

    // With a request kind it waits for that kind's answer.
    WireClient third("9");
    arm("garbage commit");
    EXPECT_EQ(third.call<Map>(SetPaths, PathList{{"a c"}})["success"], "1");
    third.sendRequest(Commit, cfgd::encodeArchive(false, true));
    EXPECT_ANY_THROW(cfgd::decodeArchive(third.readAnswer(), true, m));
    // The garbage was framed with a correct length, so the same connection can carry on with the
    // next request.
    EXPECT_EQ(third.call<Map>(SetPaths, PathList{{"a d"}})["success"], "1");
    EXPECT_EQ(daemon.control("fault garbage bogus"), "error: fault garbage [KIND]: 'bogus' is no request kind\n");
}

// "at KIND PATH" holds a fault back until a read of that kind and path:
// other kinds, other paths and the same path under another kind pass.
TEST_F(FaultTest, FaultAimedAtOneRead)
{
    daemon.control("set config system host-name ap1");
    daemon.control("set config interfaces lo address 127.0.0.1");
    daemon.control("set monitor system uptime 5");
    // The 2 is the number of matching reads to damage. The three requests that follow each miss
    // the aim and must come back whole.
    arm("tree-shared 2 at getConfig system");
    EXPECT_EQ(setPaths("a b")["success"], "1");
    EXPECT_EQ(client.tree(GetConfig, {"interfaces"})->children.size(), 1u);
    EXPECT_EQ(client.tree(GetMonitor, {"system"})->children.size(), 1u);
    for (int damaged = 0; damaged < 2; ++damaged) {
        client.sendRequest(GetConfig, cfgd::encodeArchive(Strings{"system"}, true));
        EXPECT_THROW(cfgd::decodeTree(client.readAnswer(), true), std::runtime_error) << damaged;
    }
    // The third matching read is whole again, and on the same connection, as the damage was inside
    // a correctly framed answer.
    EXPECT_EQ(client.tree(GetConfig, {"system"})->children.size(), 1u);

    arm("close at getMonitor system");
    // The right path under the wrong kind: the fault must stay armed for the monitor read.
    EXPECT_EQ(client.tree(GetConfig, {"system"})->children.size(), 1u);
    client.sendRequest(GetMonitor, cfgd::encodeArchive(Strings{"system"}, true));
    const std::size_t length = std::stoul(client.readLine());
    // Taken before the loop, so the pieces are already in order.
    std::string got = client.takePending();
    for (std::string more; !(more = client.readSome()).empty();)
        got += more;
    EXPECT_LT(got.size(), length);

    // A kind without a path is aimed at by its kind alone.
    WireClient committer("6");
    arm("garbage at commit");
    EXPECT_EQ(committer.call<Map>(SetPaths, PathList{{"a c"}})["success"], "1");
    EXPECT_EQ(daemon.control("fault armed"), "garbage\n") << "taken by another kind";
    committer.sendRequest(Commit, cfgd::encodeArchive(false, true));
    Map m;
    EXPECT_ANY_THROW(cfgd::decodeArchive(committer.readAnswer(), true, m));
    EXPECT_EQ(daemon.control("fault armed"), "none\n");

    // An aim needs a kind that can be aimed at and fits the path: getMonitor without a path and
    // commit with one are both refused.
    for (const char* bad : {"close at setPaths a b", "close at setPaths", "close at getMonitor", "close at bogus a",
                            "close at commit a"})
        EXPECT_EQ(daemon.control(std::string("fault ") + bad).rfind("error: fault ... at KIND PATH: ", 0), 0u) << bad;
}

TEST_F(FaultTest, LineApartAndStall)
{
    // The length line alone, then the payload: two reads at least.
    arm("lineapart");
    sendSet("a b");
    // After the line has been read, nothing may be pending, or the payload was sent together with
    // it.
    const std::size_t length = std::stoul(client.readLine());
    EXPECT_EQ(client.takePending(), "") << "the payload came with the line";
    Map m;
    cfgd::decodeArchive(client.readExactly(length), true, m);
    EXPECT_EQ(m["success"], "1");

    // A trickle: the whole answer, byte after byte, the last one no sooner
    // than its place in the trickle says.
    arm("trickle 5");
    // Taken before the request goes out, so the measured time can only be longer than the trickle
    // itself. For n bytes there are n - 1 pauses of 5 ms: 41 bytes take at least 200 ms.
    const auto asked = std::chrono::steady_clock::now();
    sendSet("a f");
    std::string trickled;
    while (trickled.find('\n') == std::string::npos || trickled.size() < trickled.find('\n') + 1 + std::stoul(trickled)) {
        const std::string more = client.readSome();
        // Without this check a closed connection would keep returning nothing and the loop would
        // not end.
        ASSERT_FALSE(more.empty()) << "closed after " << trickled.size() << " bytes";
        trickled += more;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(5) * (trickled.size() - 1))
        << "the bytes came sooner";
    Map tm;
    cfgd::decodeArchive(trickled.substr(trickled.find('\n') + 1), true, tm);
    EXPECT_EQ(tm["success"], "1");

    // A stall (here aimed at one read) sends half an answer and then
    // nothing, also to later requests on that connection; the connection
    // stays open and the daemon serves the others.
    WireClient stalled("7");
    EXPECT_EQ(daemon.control("fault armed"), "none\n");
    arm("stall at getConfig a");
    EXPECT_EQ(stalled.call<Map>(SetPaths, PathList{{"a c"}})["success"], "1");
    EXPECT_EQ(daemon.control("fault armed"), "stall\n") << "held back until its read";
    stalled.sendRequest(GetConfig, cfgd::encodeArchive(Strings{"a"}, true));
    // The length line announces the full answer even though half of it will follow, which gives
    // the number to compare with.
    const std::size_t whole = std::stoul(stalled.readLine());
    stalled.setTimeout(300);
    std::string got = stalled.takePending();
    // Half is rounded down: of 75 announced bytes 37 arrive. Asking for more than that would run
    // into the timeout, and the break covers a connection closed too early.
    while (got.size() < whole / 2) {
        const std::string more = stalled.readSome();
        if (more.empty())
            break;
        got += more;
    }
    EXPECT_EQ(got.size(), whole / 2);
    EXPECT_EQ(daemon.control("fault armed"), "none\n");
    stalled.sendRequest(SetPaths, cfgd::encodeArchive(PathList{{"a d"}}, true));
    // An exception and not an empty string: the connection is open but silent, also for this new
    // request.
    EXPECT_THROW(stalled.readSome(), std::runtime_error);
    EXPECT_EQ(client.call<Map>(SetPaths, PathList{{"a e"}})["success"], "1");
}

TEST_F(FaultTest, HostileTreesGoToTheNextTreeAnswer)
{
    daemon.control("set config system host-name ap1");
    for (const char* fault : {"tree-cycle", "tree-shared", "tree-null", "tree-deep 2000"}) {
        WireClient c("9");
        arm(fault);
        // A map answer does not use up a tree fault, so it is still armed for the read that
        // follows.
        EXPECT_EQ(c.call<Map>(SetPaths, PathList{{"a b"}})["success"], "1") << fault;
        c.sendRequest(GetConfig, cfgd::encodeArchive(Strings{"system"}, true));
        // Read outside the check below, so a framing error fails the test here and only the
        // decoding of the tree may throw.
        const std::string answer = c.readAnswer();
        EXPECT_THROW(cfgd::decodeTree(answer, true), std::runtime_error) << fault;
        EXPECT_EQ(c.tree(GetConfig, {"system"})->children.size(), 1u) << fault;
    }
    // A shallow nesting is an ordinary tree.
    arm("tree-deep 10");
    EXPECT_EQ(client.tree(GetConfig, {"system"})->children.size(), 1u);
}

} // namespace
