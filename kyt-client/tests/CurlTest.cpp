// The HTTPS transport end to end against the stand-in management server.
#include "ClientGlobalVars.h"
#include "Curl.h"
#include "Helpers.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>

using kyt::ClientGlobalVars;
using kyt::Curl;
using kyt_test::LogCapture;
using kyt_test::MgmtTest;
using mgmtsrv::Script;

namespace {

// Every test drives the Curl singleton through the two helpers below and then checks the outcome
// in up to three places: the transport's own texts, the captured log, and the requests the server
// recorded. State such as the content type or an open connection can carry over between transfers
// on one transport, so the order of calls inside a test matters.
class CurlTest : public MgmtTest {
protected:
    bool get(const std::string& path, const std::vector<std::string>& headers = {})
    {
        // str() swaps the contents but leaves the stream's state bits alone, and clear() does the
        // opposite. Both are needed, or a reply could follow old text or meet a stream still
        // marked as failed.
        reply_.str(std::string());
        reply_.clear();
        return Curl::getInstance()->get(path, &reply_, headers);
    }
    bool post(const std::string& path, const std::string& body,
              const std::vector<std::string>& headers = {})
    {
        reply_.str(std::string());
        reply_.clear();
        // The body stream lives only until this function returns, so post() has to finish reading
        // it within the call.
        std::istringstream in(body);
        return Curl::getInstance()->post(path, &in, &reply_, headers);
    }

    // A file "old" in a fresh folder, to be replaced from /files/slow,
    // which the server sends at 4 bytes/s; the file's path.
    std::string slowDownloadTarget(const std::string& folder)
    {
        // Each caller passes its own folder name, so a listing of the folder can later show that
        // nothing but apps.dict is left in it.
        const std::string dir = workDir() + "/" + folder;
        ::mkdir(dir.c_str(), 0755);
        const std::string target = dir + "/apps.dict";
        // The unnamed stream is destroyed at the end of this statement, which writes out and
        // closes the file before a download can touch it.
        std::ofstream(target) << "old";
        // 256 bytes at 4 bytes/s take 64 seconds, far longer than the 2-second deadline and the
        // 30-second bound in the tests using this. The download therefore cannot complete before
        // the event under test ends it.
        mgmtsrv::Script slow{"/files/slow", "reply", 200, std::string("application/octet-stream"),
                             std::string(256, 'd')};
        slow.rate = 4;
        server().script(slow);
        return target;
    }

    // Holds the reply of the latest get() or post() only, since both empty it first.
    std::stringstream reply_;
};

TEST_F(CurlTest, GetAndPostReachTheServerAsSent)
{
    ASSERT_TRUE(get("/api/server/time/", {"X-One: 1", "X-Two: two"}));
    EXPECT_NE(reply_.str().find("<status>OK</status>"), std::string::npos);
    // 5000 equal bytes shrink to a tiny gzip stream, which makes the compressed size easy to tell
    // from the original one below.
    const std::string body(5000, 'x');
    ASSERT_TRUE(post("/api/server/time/", body, {"Content-Encoding: gzip"}));
    ASSERT_TRUE(post("/api/server/time/", "", {"Content-Encoding: gzip"}));

    const auto log = server().requests();
    // Asserted, not just expected, because the checks below index the first three entries.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].header("X-One"), "1");
    EXPECT_EQ(log[0].header("X-Two"), "two");
    EXPECT_EQ(log[0].header("User-Agent"), "SolaQUIRLAgent-v2.0");
    EXPECT_NE(log[0].header("Accept-Encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_TRUE(log[1].gzip);
    EXPECT_EQ(log[1].body, body);
    // bodyLen is the size on the wire, while body is the text after decoding: here under 200
    // against 5000.
    EXPECT_LT(log[1].bodyLen, 200); // compressed
    // An empty body still travels as a whole gzip stream (header and trailer).
    EXPECT_EQ(log[2].bodyLen, 20);
    // The 20 bytes are a 10-byte gzip header, a 2-byte empty deflate block and an 8-byte trailer,
    // and they decode to nothing.
    EXPECT_EQ(log[2].body, "");
    EXPECT_EQ(log[2].header("Content-Length"), "20");

    // The text describes the latest transfer, the POST with the empty body, hence the 20 bytes
    // sent that are looked for below.
    const std::string& result = Curl::getInstance()->getResultText();
    // rfind() with position 0 can match only at the start, so this is a prefix test. It stops
    // before the local port, which the system picks, whereas the remote port is known and checked
    // next.
    EXPECT_EQ(result.rfind("succeeded (http response code: 200) (local: 127.0.0.1:", 0), 0u) << result;
    EXPECT_NE(result.find(" remote: 127.0.0.1:" + std::to_string(server().port()) + ")"), std::string::npos);
    EXPECT_NE(result.find(" (20 bytes sent to server)"), std::string::npos) << result;
    EXPECT_NE(result.find(" bytes received from server)"), std::string::npos) << result;
    EXPECT_TRUE(log_->contains("<6>HTTP POST " + server().url() + "/api/server/time/\n"));
    EXPECT_TRUE(log_->contains("<6>HTTP POST succeeded (http response code: 200)"));
}

// The cases run in order over one transport, and the expected content type depends on the case
// before: application/xml lasts through the 500, the 302 changes it to text/html, and the last
// three keep that. Reordering the table breaks those expectations.
TEST_F(CurlTest, HttpAndTransferFailures)
{
    struct Case {
        const char* name;
        Script script;
        bool ok;
        std::string errorText;  // prefix
        std::string logLine;    // prefix
        std::string contentType; // after the case
    };
    const std::string path = "/api/info/device/";
    // A 302 counts as a failure, so the redirect is not followed, while a 204 without any data
    // counts as success. The error text holds the response code in either case.
    const std::vector<Case> cases = {
        {"500", {path, "reply", 500, std::string("application/xml"), "<x/>"}, false,
         "http response code: 500", "<3>HTTP GET failed (http response code: 500)", "application/xml"},
        {"302", {path, "reply", 302, std::string("text/html"), "moved"}, false,
         "http response code: 302", "<3>HTTP GET failed (http response code: 302)", "text/html"},
        // No data: the content type stays from the reply before.
        {"204", {path, "reply", 204, std::nullopt, ""}, true, "http response code: 204",
         "<6>HTTP GET succeeded (http response code: 204)", "text/html"},
        // An HTTP answer was seen before, so a transfer failure logs at level 3.
        {"close", {path, "close"}, false, "Empty reply from server", "<3>HTTP GET failed (Empty reply",
         "text/html"},
        // poll-interval 20 gives a 10 s transfer limit: room for a slow TLS
        // handshake on a loaded machine under the sanitizers.
        {"hang", {path, "hang"}, false, "Operation timed out", "<3>HTTP GET failed (Operation timed out",
         "text/html"},
    };
    // This first success gives the transport an HTTP answer, which later makes "close" and "hang"
    // log at level 3 instead of 4.
    server().script({path, "reply", 200, std::string("application/xml; charset=utf-8"), "<r/>", 0, 1});
    ASSERT_TRUE(get(path));
    // The parameter after the semicolon is cut off, leaving the bare media type.
    EXPECT_EQ(Curl::getInstance()->getContentType(), "application/xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same path, so the previous script has to go before the next is added.
        // The log is emptied too, so that a matching line can only come from this case.
        server().reset();
        server().script(c.script);
        log_->clear();
        EXPECT_EQ(get(path), c.ok);
        auto& curl = *Curl::getInstance();
        EXPECT_EQ(curl.getErrorText().rfind(c.errorText, 0), 0u) << curl.getErrorText();
        EXPECT_TRUE(log_->contains(c.logLine)) << log_->text();
        EXPECT_EQ(curl.getContentType(), c.contentType);
        if (!c.ok) {
            // A failed transfer also copies its error text into the global statistics.
            EXPECT_EQ(ClientGlobalVars::getStatistics().lastError, curl.getErrorText());
        }
    }
    EXPECT_NE(ClientGlobalVars::getStatistics().lastErrorTime, 0);
}

TEST_F(CurlTest, ConnectionRefusedOnFreshTransportLogsWarning)
{
    // A port nothing listens on: the server's port after a throw-away bind.
    configure({"--url", "https://127.0.0.1:1"});
    // No HTTP answer came before this failure, so it is logged at level 4, unlike the transfer
    // failures in the test above.
    EXPECT_FALSE(get("/api/server/time/"));
    const std::string& result = Curl::getInstance()->getResultText();
    EXPECT_EQ(result.rfind("failed (", 0), 0u) << result;
    EXPECT_NE(result.find("(errno: Connection refused)"), std::string::npos) << result;
    EXPECT_TRUE(log_->contains("<4>HTTP GET failed (")) << log_->text();
    // Without an HTTP reply there is no status to report, and the code reads 0.
    EXPECT_EQ(Curl::getInstance()->getResponseCode(), 0);
}

// The marks of this process's open TCP connections to the server: with
// connection reuse on, the transport keeps its connection after a transfer,
// so the mark it set can be read back from the socket itself.
std::vector<uint32_t> marksOfConnectionsTo(int port)
{
    std::vector<uint32_t> marks;
    // This directory has one entry for each descriptor the process has open, named by its number.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return marks;
    while (const dirent* e = readdir(dir)) {
        // atoi() turns "." and ".." into 0, so the test below drops them along with the standard
        // streams. It also drops the descriptor that this scan itself opened.
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // getpeername() fails on anything that is not a connected socket, which filters out files
        // and listening sockets. Only IPv4 peers are kept, so the cast below fits the address
        // type.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET)
            continue;
        // The port is stored in network byte order and must be converted before comparing.
        if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) != port)
            continue;
        uint32_t mark = 0;
        socklen_t size = sizeof mark;
        if (getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &size) == 0)
            marks.push_back(mark);
    }
    closedir(dir);
    return marks;
}

TEST_F(CurlTest, BindingAndMarkOptions)
{
    struct Case {
        std::vector<std::string> options;
        bool ok;
        std::string local; // expected in the result text
        uint32_t mark;     // on the connection to the server
    };
    // When both marks are given, --mark wins: 7 is expected, not 9. The VRF mark applies only on
    // its own, and without either option the socket keeps mark 0.
    const std::vector<Case> cases = {
        {{"--bind-to-local-address", "127.0.0.2"}, true, "(local: 127.0.0.2:", 0},
        {{"--bind-to-local-interface", "lo"}, true, "(local: 127.0.0.1:", 0},
        {{"--bind-to-local-interface", "nosuchif0"}, false, "", 0},
        {{"--mark", "7", "--vrf-mark", "9"}, true, "(local: 127.0.0.1:", 7},
        {{"--vrf-mark", "9"}, true, "(local: 127.0.0.1:", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        configure(c.options);
        // Set after configure(), on the transport that get() will use. Without reuse the socket
        // would be closed after the transfer and its mark could no longer be read.
        Curl::getInstance()->setConnectionReuse(true);
        EXPECT_EQ(get("/api/server/time/"), c.ok) << Curl::getInstance()->getResultText();
        EXPECT_NE(Curl::getInstance()->getResultText().find(c.local), std::string::npos);
        // User-mode emulation (the cross build's test run) does not pass
        // SO_MARK on to the kernel.
        if (c.ok && !(c.mark && std::getenv("ZEMO_TEST_EMULATOR"))) {
            // Comparing with a one-element list also demands that exactly one connection to the
            // server is open, so one left from an earlier case would fail here.
            EXPECT_EQ(marksOfConnectionsTo(server().port()), std::vector<uint32_t>{c.mark});
        }
    }
}

// The server's record gives a connection number for each request. Requests 0 and 1 must share one;
// request 2 is not compared with request 1, since it may still use the open connection, but 3 and
// 4 must each have a new one.
TEST_F(CurlTest, ConnectionReuseFollowsTheSwitch)
{
    Curl::getInstance()->setConnectionReuse(true);
    ASSERT_TRUE(get("/api/server/time/"));
    ASSERT_TRUE(post("/api/server/time/", "a"));
    // Forbidding reuse closes each connection after its transfer (the first
    // transfer after the switch may still take the open one).
    Curl::getInstance()->setConnectionReuse(false);
    ASSERT_TRUE(get("/api/server/time/"));
    ASSERT_TRUE(get("/api/server/time/"));
    ASSERT_TRUE(get("/api/server/time/"));
    const auto log = server().requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].conn, log[1].conn);
    EXPECT_NE(log[3].conn, log[2].conn);
    EXPECT_NE(log[4].conn, log[3].conn);
}

TEST_F(CurlTest, ClientCredentialsNeedBothFiles)
{
    const std::string cert = "/config/auth/kyt-client-cert.pem";
    // Written out instead of using EXPECT_THROW because the message is checked as well. FAIL()
    // returns from the test and throws nothing, so the handler below does not catch it.
    try {
        Curl::getInstance()->setClientCredentials(true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not find client security credentials");
    }
    // With the certificate in place but no key beside it, the call must still throw.
    std::ofstream(cert) << "x";
    EXPECT_THROW(Curl::getInstance()->setClientCredentials(true), std::runtime_error);
    // Switching credentials off must not throw, even though the pair is incomplete.
    Curl::getInstance()->setClientCredentials(false);
}

TEST_F(CurlTest, ReplyLargerThanTheCapAbortsTheTransfer)
{
    Script big{"/api/server/time/", "reply", 200, std::string("application/xml"),
               std::string(1024 * 1024, 'a')};
    // 33 times 1 MiB is 34603008 bytes, just over the cap of 33554432 (32 MiB), so the limit is
    // crossed within the last block. The cap thus has to count decoded bytes, not those received.
    big.repeat = 33;
    big.gzip = true; // small on the wire, 33 MiB once decoded
    server().script(big);
    EXPECT_FALSE(get("/api/server/time/"));
    EXPECT_TRUE(log_->contains("<3>Curl receive buffer limit of 33554432 bytes exceeded"));
    // Whatever was stored before the abort stays within the cap.
    EXPECT_LE(reply_.str().size(), Curl::maxReplySize);
}

TEST_F(CurlTest, UntrustedServerFailsVerificationUnlessServerAuthIsOff)
{
    // A second server with its own folder, whose certificate the client has no reason to accept.
    // It must live until the end of the test, as both configurations below point to it.
    mgmtsrv::ServerProcess other(workDir() + "/untrusted", kyt_test::hmacKeyHex);
    configure({"--url", other.url()});
    EXPECT_FALSE(get("/api/server/time/"));
    const std::string& result = Curl::getInstance()->getResultText();
    EXPECT_NE(result.find(" (ssl client/server auth failed)"), std::string::npos) << result;
    // The log is not emptied in between, so this has to be checked before verification is switched
    // off.
    EXPECT_FALSE(log_->contains("<4>server authentication is off"));

    configure({"--url", other.url(), "--server-auth", "0"});
    // The warning comes from the configuration step, before any transfer is made.
    EXPECT_TRUE(log_->contains("<4>server authentication is off"));
    EXPECT_TRUE(get("/api/server/time/"));
}

TEST_F(CurlTest, ReplacedTransportRefusesTransfers)
{
    // Fetched before the reset, so it still refers to the transport being replaced.
    auto old = Curl::getInstance();
    Curl::reset();
    std::stringstream sink;
    // A replaced transport reports misuse by throwing, not by returning false like a failed
    // transfer, while a newly fetched one works as usual.
    EXPECT_THROW(old->get("/api/server/time/", &sink, {}), std::runtime_error);
    EXPECT_TRUE(get("/api/server/time/"));
}

// --- signals --------------------------------------------------------------

class CurlSignalTest : public CurlTest {
protected:
    // This static function hides the one in the base class, so the base version has to be called
    // explicitly or the suite would lack its setup.
    static void SetUpTestSuite()
    {
        MgmtTest::SetUpTestSuite();
        kyt::installSignalHandlers();
        kyt::blockControlSignals();
    }

    // Sends signo to this thread after a pause, from a helper thread.
    std::thread later(int signo, int ms)
    {
        // Taken here because inside the lambda pthread_self() would name the helper thread.
        // pthread_kill() then aims at exactly the thread running the transfer. The caller must
        // join the returned thread, since destroying a joinable one ends the program.
        const pthread_t self = pthread_self();
        return std::thread([self, signo, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            pthread_kill(self, signo);
        });
    }
};

TEST_F(CurlSignalTest, ReloadSignalLetsTheTransferFinish)
{
    server().script({"/api/server/time/", "reply", 200, std::string("application/xml"), "<r/>", 1.0});
    std::thread t = later(SIGHUP, 200);
    EXPECT_TRUE(get("/api/server/time/"));
    t.join();
    EXPECT_TRUE(kyt::isReloadRequested());
    // The request flag outlives the transfer, so it is cleared for the tests that follow.
    kyt::clearReloadRequest();
}

TEST_F(CurlSignalTest, TerminateSignalAbortsTheTransfer)
{
    // The server never answers, so only the signal can end the transfer early.
    server().script({"/api/server/time/", "hang"});
    std::thread t = later(SIGTERM, 200);
    try {
        get("/api/server/time/");
        // ADD_FAILURE() does not return, unlike FAIL(), so join() below is still reached.
        ADD_FAILURE() << "no exception";
    } catch (const kyt::CurlInterrupted& e) {
        EXPECT_STREQ(e.what(), "select() returned -1 (signal?)");
    }
    t.join();
    EXPECT_TRUE(kyt::isTerminateRequested());
    // The easy handle left the multi handle: the same transport works on.
    server().reset();
    EXPECT_TRUE(get("/api/server/time/"));
}

// A download over a slow link: a terminate request ends it at once, and the
// file it was to replace stays as it was.
TEST_F(CurlSignalTest, TerminateSignalAbortsADownload)
{
    const std::string target = slowDownloadTarget("dl-term");
    const std::string dir = workDir() + "/dl-term";
    // After 1.5 seconds at 4 bytes/s, only a few of the 256 bytes can have arrived, so the signal
    // lands in the middle of the download.
    std::thread t = later(SIGTERM, 1500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)kyt::Curl::downloadFile(server().url() + "/files/slow", target), kyt::CurlInterrupted);
    t.join();
    // Not the speed floor (60 s) nor the deadline ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(kyt_test::readAll(target), "old");
    // The partial download must not stay behind either: the folder holds the old file alone.
    EXPECT_EQ(kyt_test::dirEntries(dir), std::vector<std::string>{"apps.dict"});
    EXPECT_TRUE(log_->contains("/files/slow: aborted by SIGTERM/SIGINT\n")) << log_->text();
    server().reset();
}

// --- downloads ------------------------------------------------------------

using kyt_test::dirEntries;

// A server that sends a few bytes a second stays above the speed floor; the
// overall deadline still ends the download, and the old file stays.
TEST_F(CurlTest, DownloadHasADeadline)
{
    const std::string target = slowDownloadTarget("dl-slow");
    const std::string dir = workDir() + "/dl-slow";
    // The size limit is passed only to reach the time parameter after it. In 2 seconds roughly 8
    // bytes arrive, so the deadline strikes long before the end.
    EXPECT_FALSE(kyt::Curl::downloadFile(server().url() + "/files/slow", target, kyt::Curl::maxReplySize,
                                         std::chrono::seconds(2)));
    EXPECT_EQ(kyt_test::readAll(target), "old");
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"apps.dict"});
    EXPECT_TRUE(log_->contains("/files/slow: Timeout was reached\n")) << log_->text();
    // Pins the limit that ordinary downloads are meant to get, which would take too long to wait
    // for here.
    EXPECT_EQ(kyt::Curl::maxDownloadTime, std::chrono::minutes(10));
    server().reset();
}

TEST_F(CurlTest, DownloadReplacesOnlyOnSuccess)
{
    const std::string dir = workDir() + "/dl";
    ::mkdir(dir.c_str(), 0755);
    const std::string target = dir + "/image.bin";
    std::ofstream(target) << "old";
    server().script({"/files/image.bin", "reply", 200, std::string("application/octet-stream"),
                     "new image"});
    server().script({"/files/missing", "reply", 404, std::string("text/plain"), "nope"});

    struct Case {
        std::string url;
        bool ok;
        std::string content;
    };
    // All cases share one target file, so the successful one must come last: the failures before
    // it expect "old" to be still there. The file URL names something that normally exists, so its
    // failure shows that the scheme is refused.
    const std::vector<Case> cases = {
        {server().url() + "/files/missing", false, "old"},
        {"file:///etc/passwd", false, "old"},
        {"https://127.0.0.1:1/x", false, "old"},
        {server().url() + "/files/x\n<3>forged", false, "old"},
        {server().url() + "/files/image.bin", true, "new image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Curl::downloadFile(c.url, target), c.ok);
        EXPECT_EQ(kyt_test::readAll(target), c.content);
        // Checked after success as well as failure, so no temporary file may remain in either
        // case.
        EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"image.bin"});
    }
    // The URL works, but the target's folder does not exist, and that too must end in false.
    EXPECT_FALSE(Curl::downloadFile(server().url() + "/files/image.bin", workDir() + "/nodir/x"));
    // The server's URL cannot start a log line of its own.
    EXPECT_FALSE(log_->contains("\n<3>forged")) << log_->text();
    // The newline is written as the four characters \x0a, which keeps the whole URL on one log
    // line.
    EXPECT_TRUE(log_->contains("/files/x\\x0a<3>forged: ")) << log_->text();
}

// --- trace ----------------------------------------------------------------

TEST_F(CurlTest, TraceShowsTrafficButNoSecrets)
{
    // The trace is installed when the transport is built, so the verbosity has to be in place
    // before the first transfer.
    configure({"--log-verbosity", "7"});
    enrol(); // its reply carries the private key
    ASSERT_TRUE(post("/api/info/device/", "<device>visible</device>",
                     {"Quiren-Auth: c2VjcmV0LXZhbHVl", "Content-Encoding: gzip"}));
    // The wildcard covers both requests below: the POST sends a secret in its body, and the GET
    // receives one in its reply.
    server().script({"/api/configuration/*", "reply", 200, std::string("application/xml"),
                     "<result><status>OK</status><data>wpa-secret</data></result>"});
    ASSERT_TRUE(post("/api/configuration/result/3/", "<psk>conf-secret</psk>"));
    ASSERT_TRUE(get("/api/configuration/3/"));
    // Taken once after all transfers, so the checks that a secret is absent cover the whole
    // exchange, enrolment included.
    const std::string t = log_->text();
    EXPECT_NE(t.find("<7>libcurl sent header: POST /api/info/device/ HTTP/1.1\n"), std::string::npos) << t;
    // The header's name is still traced, but its value is left blank.
    EXPECT_NE(t.find("<7>libcurl sent header: Quiren-Auth: \n"), std::string::npos);
    EXPECT_EQ(t.find("c2VjcmV0LXZhbHVl"), std::string::npos);
    // The body is shown readable although it travels compressed, which the "(gz)" marks.
    EXPECT_NE(t.find("<7>libcurl sent data (gz): <device>visible</device>\n"), std::string::npos);
    EXPECT_NE(t.find("<7>libcurl recv header: HTTP/1.1 200 OK\n"), std::string::npos);
    EXPECT_NE(t.find("<7>libcurl recv data: <result>"), std::string::npos);
    EXPECT_NE(t.find("<7>libcurl sent ssl data: client_hello["), std::string::npos);
    EXPECT_NE(t.find(": version=0303, session-id='"), std::string::npos);
    EXPECT_EQ(t.find("conf-secret"), std::string::npos);
    EXPECT_EQ(t.find("wpa-secret"), std::string::npos);
    EXPECT_EQ(t.find("PRIVATE KEY"), std::string::npos);
    // Bodies that are held back leave a note with their size in place of the content.
    EXPECT_NE(t.find(" bytes, not traced"), std::string::npos);
}

TEST_F(CurlTest, TraceFollowsTheVerbosityTheTransportWasBuiltWith)
{
    // Built at verbosity 6: raising it later installs no trace.
    kyt::Logger::getInstance().setLogVerbosity(7);
    ASSERT_TRUE(get("/api/server/time/"));
    EXPECT_FALSE(log_->contains("libcurl")) << log_->text();
    EXPECT_TRUE(log_->contains("<6>HTTP GET succeeded"));

    // The next getInstance() builds a new transport, which now sees verbosity 7 and traces.
    Curl::reset();
    ASSERT_TRUE(get("/api/server/time/"));
    EXPECT_TRUE(log_->contains("<7>libcurl sent header: GET /api/server/time/ HTTP/1.1\n")) << log_->text();
}

TEST(CurlTlsHello, DescribesOnlyHellosWithSessionId)
{
    // A TLS handshake message: 4 header bytes followed by 508 bytes of content. Bytes 1 to 3 hold
    // the length, highest byte first, so 00 01 fc is 508.
    std::vector<unsigned char> hello(512, 0);
    hello[0] = 1;
    hello[1] = 0;
    hello[2] = 0x01;
    hello[3] = 0xfc; // 508
    hello[4] = 3;
    hello[5] = 3;
    // The session id's length sits at 4 header bytes + 2 version bytes + 32 random bytes = 38, and
    // the id follows from 39.
    hello[38] = 32;
    for (int i = 0; i < 32; ++i)
        hello[39 + i] = static_cast<unsigned char>(0xa0 + i % 16);
    const std::string line = Curl::describeTlsHello("p: ", hello.data(), hello.size());
    EXPECT_EQ(line, "p: client_hello[508 bytes]: version=0303, session-id='"
                    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf'");
    hello[0] = 2;
    EXPECT_EQ(Curl::describeTlsHello("", hello.data(), hello.size()).substr(0, 12), "server_hello");
    // Any other handshake type, here 11, gives an empty text.
    hello[0] = 11;
    EXPECT_EQ(Curl::describeTlsHello("", hello.data(), hello.size()), "");
    // Back to a valid type, so only the size can cause the empty results. 38 bytes end just before
    // the length byte at index 38, and 60 bytes cut off an id that would run up to 71.
    hello[0] = 1;
    EXPECT_EQ(Curl::describeTlsHello("", hello.data(), 38), "");
    EXPECT_EQ(Curl::describeTlsHello("", hello.data(), 0), "");
    // A session-id length running past the message.
    EXPECT_EQ(Curl::describeTlsHello("", hello.data(), 60), "");
}

} // namespace
