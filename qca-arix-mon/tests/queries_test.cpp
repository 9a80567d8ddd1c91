// The query socket end to end: requests sent by a client socket and served
// by the event loop, against the simulated driver and the stand-in
// configuration daemon; the system settings with the recording LED script.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "arix_neighbors.h"
#include "arix_persist.h"
#include "arix_queries.h"
#include "arix_system.h"
#include "mon_fixture.h"

namespace {

const std::string kSta = "aa:bb:cc:dd:ee:01";

int connectClient()
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, ARIX_QUERY_SOCKET);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything until the daemon closes fd.  The daemon runs in this thread,
// never while the test reads: a connection it left open would block the
// read for good, so a receive time-out turns that into a failed check.
std::string readAll(int fd)
{
    const struct timeval bound = { 2, 0 };
    std::string out;
    char buf[64];
    ssize_t got;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) != 0) {
        ADD_FAILURE() << "no receive time-out: " << strerror(errno);
        return out;
    }
    while ((got = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)got);
    if (got < 0)
        ADD_FAILURE() << "the connection was not closed: " << strerror(errno);
    return out;
}

// Whether the daemon has answered or dropped fd, without waiting.
bool settled(int fd)
{
    struct pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 0) == 1;
}

void wakeUp(void *, void *) {}

// Runs loop passes until done() holds; whether it does.  A pass with nothing
// ready waits for the next timeout (the time-out of a silent client, at
// most ARIX_QUERY_WAIT; a pass runs one timeout) and, with no client left
// and accepting paused, for nothing at all: a timeout of its own ends each
// pass, and the passes end at a deadline that every client's time-out fits
// in, so a daemon that serves nobody more fails the case at its check.
bool runUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * ARIX_QUERY_WAIT + 2);
    int token;
    for (int pass = 0; pass < 4 * ARIX_QUERY_CLIENTS && !done(); pass++) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (arix_register_timeout(ARIX_QUERY_WAIT, 0, wakeUp, nullptr, &token) != 0)
            return false;
        arix_run_pass();
        arix_cancel_timeout(wakeUp, nullptr, &token);
    }
    return done();
}

// Serves until the daemon has answered fd or hung up on it.
bool serve(int fd)
{
    return runUntil([fd] { return settled(fd); });
}

class QueriesTest : public MonFixture {
protected:
    void SetUp() override
    {
        MonFixture::SetUp();
        ASSERT_EQ(1, arix_queries_init(&context));
    }
    void TearDown() override
    {
        arix_queries_deinit(&context);
        MonFixture::TearDown();
    }
    // One request on its own connection; the reply ("" when none came).
    std::string ask(const std::string &request)
    {
        int fd = connectClient();
        EXPECT_GE(fd, 0);
        EXPECT_EQ((ssize_t)request.size(), write(fd, request.data(), request.size()));
        EXPECT_TRUE(serve(fd)) << request;
        std::string reply = readAll(fd);
        close(fd);
        return reply;
    }
    bool journalHas(const std::string &fragment)
    {
        for (const std::string &line : simwifi_testing::journal())
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(QueriesTest, SocketIsRootOnly)
{
    struct stat st;
    ASSERT_EQ(0, stat(ARIX_QUERY_SOCKET, &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(logged("Listening at '/var/run/qca-arix-mon'", LOG_INFO));
}

TEST_F(QueriesTest, GetRequests)
{
    const std::string w31(31, 'x'), w32(32, 'x'), name24(24, 'w');
    const struct {
        std::string request;
        std::string reply;
        const char *log;
        int level = LOG_ERR; // of log
    } cases[] = {
        { "get controllers wlan radios", "ok", nullptr },
        { "get controllers wlan radios wifi0", "ok", nullptr },
        { "get controllers wlan radios wifi0 caps", "ok", nullptr },
        { "get controllers wlan radios wifi0 stats", "ok", nullptr },
        { "get controllers wlan radios wifi0 neighbors", "ok", nullptr },
        { "get controllers wlan radios wifi0 " + w31, "ok", nullptr },
        { "get controllers wlan radios wifi0 " + w32, "error", nullptr },
        { "get controllers wlan radios wifi0 caps more", "error", nullptr },
        { "get controllers wlan radios wifi9", "error", "Controller 'wifi9' doesn't exist" },
        { "get controllers wlan radios wifi0\n", "error", "Controller 'wifi0\\x0a' doesn't exist" },
        { "get controllers wlan radios " + name24, "error", nullptr },
        { "get controllers wlan radios ", "error", nullptr },
        { "get controllers  wlan radios", "error", nullptr },
        { "get controllers wlan", "error", nullptr },
        { "get interfaces wlan", "ok", nullptr },
        { "get interfaces wlan wlan0", "ok", nullptr },
        { "get interfaces wlan wlan0 stats", "ok", nullptr },
        { "get interfaces wlan wlan0 other", "ok", nullptr },
        { "get interfaces wlan wlan0 other more", "error", nullptr },
        { "get interfaces wlan wlan0 stations", "ok", nullptr },
        { "get interfaces wlan wlan0 stations " + kSta, "ok", nullptr },
        { "get interfaces wlan wlan0 stations " + kSta + " stats", "ok", nullptr },
        { "get interfaces wlan wlan0 stations " + kSta + " other", "ok", nullptr },
        { "get interfaces wlan wlan0 stations " + kSta + " stats more", "error", nullptr },
        { "get interfaces wlan wlan0 stations AA:BB:CC:DD:EE:01", "ok", nullptr },
        { "get interfaces wlan wlan0 stations aa:bb:cc:dd:ee:09", "error",
          "Station 'aa:bb:cc:dd:ee:09' doesn't exist" },
        { "get interfaces wlan wlan0 stations a:bb:cc:dd:ee:01", "error", "Station 'a:bb:cc:dd:ee:01' doesn't exist" },
        { "get interfaces wlan wlan0 stations +a:bb:cc:dd:ee:01", "error", "Station '+a:bb:cc:dd:ee:01' doesn't exist" },
        { "get interfaces wlan wlan0 stations 0xaa:bb:cc:dd:ee:1", "error",
          "Station '0xaa:bb:cc:dd:ee:1' doesn't exist" },
        { "get interfaces wlan wlan0 stations aa:bb:cc:dd:ee:001", "error",
          "Station 'aa:bb:cc:dd:ee:001' doesn't exist" },
        { "get interfaces wlan wlan0 stations aa-bb-cc-dd-ee-01", "error",
          "Station 'aa-bb-cc-dd-ee-01' doesn't exist" },
        { "get interfaces wlan wlan0 stations aa:bb:cc:dd:ee:01:02:03", "error", nullptr },
        { "get interfaces wlan wlan9", "error", "Interface 'wlan9' doesn't exist" },
        { "get interfaces wlan " + name24, "error", nullptr },
        { "get interfaces", "error", nullptr },
        { "get system", "error", nullptr },
        { "run controllers wlan radios", "error", nullptr },
        { "run ", "error", nullptr },
        // the client's own fault: no error line
        { "hello", "error", "Unknown query 'hello'", LOG_DEBUG },
        { "get", "error", "Unknown query 'get'", LOG_DEBUG },
        { std::string("get controllers wlan radios\0 wifi0", 34), "error", "Unknown query 'get controllers wlan radios'",
          LOG_DEBUG },
    };
    for (const auto &c : cases) {
        clearLogs();
        EXPECT_EQ(c.reply, ask(c.request)) << c.request;
        if (c.log) {
            EXPECT_TRUE(logged(c.log, c.level)) << c.request;
        } else if (c.reply == "error") {
            EXPECT_FALSE(loggedContaining("doesn't exist")) << c.request;
        }
        EXPECT_TRUE(logged("Operation returned '" + c.reply + "'", LOG_DEBUG)) << c.request;
        EXPECT_TRUE(logged("Connection closed", LOG_DEBUG)) << c.request;
    }
}

TEST_F(QueriesTest, GetWritesOnlyWhatWasAsked)
{
    const char *radio = "controllers wlan radios wifi0";
    EXPECT_TRUE(under(std::string(radio) + " caps").empty());
    simwifi_testing::clearJournal();
    EXPECT_EQ("ok", ask("get controllers wlan radios wifi0 neighbors"));
    EXPECT_TRUE(simwifi_testing::journal().empty());
    EXPECT_TRUE(logged("Requesting path 'controllers wlan radios wifi0 neighbors'", LOG_DEBUG));

    EXPECT_EQ("ok", ask("get controllers wlan radios wifi0 caps"));
    EXPECT_FALSE(under(std::string(radio) + " caps").empty());
    EXPECT_TRUE(under(std::string(radio) + " stats").empty());
    EXPECT_EQ("ok", ask("get controllers wlan radios"));
    EXPECT_FALSE(under(std::string(radio) + " stats").empty());
    EXPECT_FALSE(under("controllers wlan radios wifi1 stats").empty());

    EXPECT_TRUE(under("interfaces wlan wlan0 stats").empty());
    EXPECT_EQ("ok", ask("get interfaces wlan wlan0 stations " + kSta + " stats"));
    EXPECT_FALSE(under("interfaces wlan wlan0 stations " + kSta + " stats").empty());
    EXPECT_TRUE(under("interfaces wlan wlan0 stats").empty());
    EXPECT_EQ("ok", ask("get interfaces wlan"));
    EXPECT_FALSE(under("interfaces wlan wlan0 stats").empty());
    EXPECT_FALSE(under("interfaces wlan wlan1 stats").empty());
}

TEST_F(QueriesTest, TheConfigurationProgramsSettings)
{
    EXPECT_EQ("ok", ask("set controllers wlan radios wifi1 background-scanning enabled"));
    EXPECT_TRUE(logged("Setting path 'controllers wlan radios wifi1 background-scanning enabled'", LOG_DEBUG));
    EXPECT_EQ(1, radio("wifi1")->bkscan_enabled);
    EXPECT_EQ("ok", ask("set controllers wlan radios wifi1 background-scanning sweep-interval 3600"));
    EXPECT_EQ(3600u, radio("wifi1")->sweep_interval);
    Bytes file = persistFile();
    ASSERT_EQ(40u, file.size());
    EXPECT_EQ(1, file[16]);
    EXPECT_EQ(3600, file[20] | file[21] << 8);
    EXPECT_EQ("ok", ask("set controllers wlan radios wifi1 background-scanning disabled"));
    EXPECT_EQ(0, radio("wifi1")->bkscan_enabled);

    const char *refused[] = {
        "set controllers wlan radios wifi9 background-scanning enabled",
        "set controllers wlan radios wifi1 background-scanning",
        "set controllers wlan radios wifi1 background-scanning ",
        "set controllers wlan radios wifi1 background-scanning sweep-interval ten",
        "set controllers wlan radios wifi1 background-scanning enabled\n",
        "set controllers wlan radios wifi1 scanning enabled",
        "set interfaces wlan wlan0 background-scanning enabled",
        "set system",
    };
    for (const char *request : refused)
        EXPECT_EQ("error", ask(request)) << request;
}

TEST_F(QueriesTest, SystemSettings)
{
    global_log_level = LOG_INFO;
    const struct {
        const char *request;
        const char *reply;
        int level;
        const char *log;
    } cases[] = {
        { "set system wlan log-level debug", "ok", LOG_DEBUG, "Log level is now 'debug'" },
        { "set system wlan log-level loud", "error", LOG_DEBUG, "Unknown log level 'loud'" },
        { "set system wlan log-level", "error", LOG_DEBUG, nullptr },
        { "set system wlan log-level debug now", "error", LOG_DEBUG, nullptr },
        { "set system wlan log-leveldebug", "error", LOG_DEBUG, nullptr },
        { "set system wlan log-level debug", "ok", LOG_DEBUG, nullptr }, // no change, still persisted
        { "set system wlan log-level err", "ok", LOG_ERR, nullptr },    // below the line's level
        { "set system wlan log-level emerg", "ok", LOG_EMERG, nullptr },
        { "set system wlan log-level info", "ok", LOG_INFO, "Log level is now 'info'" },
        { "set system wlan log-level info", "ok", LOG_INFO, nullptr },
        { "set system leds bright", "error", LOG_INFO, "Unknown led mode 'bright'" },
        { "set system fan on", "error", LOG_INFO, nullptr },
    };
    for (const auto &c : cases) {
        unlink(ARIX_PERSIST_FILE);
        clearLogs();
        EXPECT_EQ(c.reply, ask(c.request)) << c.request;
        EXPECT_EQ(c.level, global_log_level) << c.request;
        if (c.log) {
            EXPECT_TRUE(loggedContaining(c.log)) << c.request;
        }
        EXPECT_FALSE(c.log == nullptr && loggedContaining("Log level is now")) << c.request;
        Bytes file = persistFile();
        EXPECT_EQ(std::string(c.reply) == "ok" ? 40u : 0u, file.size()) << c.request;
        if (file.size() == 40) {
            EXPECT_EQ(c.level, file[0]) << c.request;
        }
    }
    global_log_level = LOG_DEBUG;
}

TEST_F(QueriesTest, LedRefresh)
{
    const Lines normal = { "[\"normal\", \"1\", \"disabled\"]" };
    arix_system_init(&context);
    // wifi0 has a VAP with a station, wifi1 only a VAP that is up
    EXPECT_EQ(normal, scriptCalls("leds"));
    EXPECT_TRUE(logged("Updating leds to status:normal, wifi0:1, wifi1:disabled", LOG_INFO));
    event_reprocess_leds(&context, nullptr, nullptr);
    EXPECT_EQ(normal, scriptCalls("leds"));

    EXPECT_EQ("ok", ask("set system leds minimal"));
    Lines expected = normal;
    expected.push_back("[\"minimal\", \"1\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));
    EXPECT_EQ(2, persistFile().at(4));
    EXPECT_EQ("ok", ask("set system leds minimal"));
    EXPECT_EQ(expected, scriptCalls("leds"));

    // The station leaves: wifi0 only runs.
    uint8_t mac[6] = { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01 };
    arix_stations_del(vap("wlan0"), mac);
    expected.push_back("[\"minimal\", \"0\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));

    // A VAP going down with its stations: the refresh on that event does
    // not count the stations that go with it.
    ASSERT_NE(nullptr, arix_stations_add(vap("wlan0"), mac));
    expected.push_back("[\"minimal\", \"1\", \"disabled\"]");
    vap("wlan0")->state = ARIX_IFACE_DOWN;
    arix_event_deliver(&context, ARIX_EVENT_IFACE_DOWN, radio("wifi0"), vap("wlan0"));
    expected.push_back("[\"minimal\", \"disabled\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));
    EXPECT_FALSE(arix_station_exist(vap("wlan0"), mac));
    vap("wlan0")->state = ARIX_IFACE_RUN;
    event_reprocess_leds(&context, nullptr, nullptr);
    expected.push_back("[\"minimal\", \"0\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));

    // A failing script is not run again for the same values.
    scriptAnswers("leds", 1);
    EXPECT_EQ("ok", ask("set system leds off"));
    EXPECT_TRUE(logged("Cannot update leds", LOG_ERR));
    expected.push_back("[\"off\", \"0\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));
    event_reprocess_leds(&context, nullptr, nullptr);
    EXPECT_EQ(expected, scriptCalls("leds"));
    EXPECT_EQ("ok", ask("set system leds normal"));
    expected.push_back("[\"normal\", \"0\", \"disabled\"]");
    EXPECT_EQ(expected, scriptCalls("leds"));
    arix_system_deinit(&context);
}

TEST_F(QueriesTest, ActiveScan)
{
    simwifi_testing::clearJournal();
    radio("wifi0")->bkscan_running = 1;
    EXPECT_EQ("ok", ask("start-scan wifi0"));
    EXPECT_TRUE(journalHas("SIOCSIWSCAN wlan0"));
    EXPECT_TRUE(logged("Start active scan\n", LOG_INFO));
    EXPECT_EQ(Lines({ "[\"wifi0\", \"cbs_bkscanen\", \"0\"]" }), scriptCalls("iwpriv"));
    EXPECT_EQ(0, radio("wifi0")->bkscan_running);
    EXPECT_EQ(1, radio("wifi0")->active_scan); // the poll leaves scanning off for it
    radio("wifi0")->active_scan = 0;

    EXPECT_EQ("error", ask("start-scan wifi9"));
    EXPECT_TRUE(logged("Unable to run active scan controller not found :wifi9\n", LOG_ERR));
    EXPECT_EQ("error", ask("start-scan wifi1")); // its VAP is only up
    EXPECT_TRUE(logged("Unable to run active scan not running vap found :wifi1\n", LOG_ERR));
    EXPECT_EQ("error", ask("start-scan "));
    EXPECT_EQ("error", ask("start-scan wifi0\n"));

    // The driver refuses the scan: background scanning comes back on.
    forgetScript("iwpriv");
    radio("wifi0")->bkscan_enabled = 1;
    simwifi_testing::setState(driverState() + "fault SIOCSIWSCAN EBUSY wlan0\n");
    EXPECT_EQ("error", ask("start-scan wifi0"));
    EXPECT_EQ(1, radio("wifi0")->bkscan_running);
    EXPECT_EQ(0, radio("wifi0")->active_scan);
    EXPECT_EQ(3u, scriptCalls("iwpriv").size());
}

// A name word as long as its field is taken; one byte more makes the
// request fail (the field would have no room for its terminator).
TEST(QueryParser, NameFieldBounds)
{
    const std::string r23(ARIX_QUERY_NAME_MAX, 'r'), r24(ARIX_QUERY_NAME_MAX + 1, 'r');
    const std::string m19(ARIX_QUERY_MAC_MAX, 'm'), m20(ARIX_QUERY_MAC_MAX + 1, 'm');
    const struct {
        std::string request;
        arix_query_kind_t kind;
        std::string radio, vap, mac;
    } cases[] = {
        { "start-scan " + r23, ARIX_Q_START_SCAN, r23, "", "" },
        { "start-scan " + r24, ARIX_Q_INVALID, "", "", "" },
        { "get controllers wlan radios " + r23, ARIX_Q_RADIO, r23, "", "" },
        { "get controllers wlan radios " + r24, ARIX_Q_INVALID, "", "", "" },
        { "set controllers wlan radios " + r23 + " background-scanning enabled", ARIX_Q_BKSCAN, r23, "", "" },
        { "set controllers wlan radios " + r24 + " background-scanning enabled", ARIX_Q_INVALID, "", "", "" },
        { "get interfaces wlan " + r23, ARIX_Q_INTERFACE, "", r23, "" },
        { "get interfaces wlan " + r24, ARIX_Q_INVALID, "", "", "" },
        { "get interfaces wlan wlan0 stations " + m19, ARIX_Q_STATION, "", "wlan0", m19 },
        { "get interfaces wlan wlan0 stations " + m20, ARIX_Q_INVALID, "", "", "" },
    };
    for (const auto &c : cases) {
        arix_query_t q;
        int known;
        memset(&q, 0x55, sizeof(q));
        arix_query_parse(c.request.data(), c.request.size(), &q, &known);
        EXPECT_EQ(1, known) << c.request;
        EXPECT_EQ(c.kind, q.kind) << c.request;
        if (c.kind == ARIX_Q_INVALID)
            continue;
        // Compared as terminated texts: a name one byte too long would run
        // on into the next field.
        EXPECT_EQ(c.radio, std::string(q.radio)) << c.request;
        EXPECT_EQ(c.vap, std::string(q.vap)) << c.request;
        EXPECT_EQ(c.mac, std::string(q.mac)) << c.request;
    }
}

TEST_F(QueriesTest, SilentClientsHoldNobodyUp)
{
    const std::string timedOut = "Cannot read data because 'Connection timed out'";
    // Silent clients accepted first; then a client with a request.  Up to
    // the bound it is answered while every silent one still waits; at the
    // bound it stays queued until the silent ones are dropped.
    const struct {
        const char *what;
        int silent;
        bool prompt;
    } cases[] = {
        { "one silent client", 1, true },
        { "one below the bound", ARIX_QUERY_CLIENTS - 1, true },
        { "at the bound", ARIX_QUERY_CLIENTS, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> silent;
        for (int i = 0; i < c.silent; i++) {
            silent.push_back(connectClient());
            ASSERT_GE(silent.back(), 0);
            arix_run_pass(); // accepted
        }
        clearLogs();
        int fd = connectClient();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(5, write(fd, "run x", 5));
        ASSERT_TRUE(serve(fd));
        EXPECT_EQ("error", readAll(fd));
        close(fd);
        EXPECT_EQ(c.prompt, !loggedContaining(timedOut));
        int waiting = 0;
        for (int s : silent)
            waiting += !settled(s);
        if (c.prompt)
            EXPECT_EQ(c.silent, waiting);
        else
            EXPECT_LT(waiting, c.silent); // answered once one had left
        // Every silent client is dropped after its time-out, without a reply.
        for (int s : silent) {
            EXPECT_TRUE(serve(s));
            EXPECT_EQ("", readAll(s));
            close(s);
        }
        EXPECT_TRUE(logged(timedOut, LOG_DEBUG));
        EXPECT_EQ(0, context.query_client_count);
    }
    // Accepting went on after the bound: a new client is answered at once.
    EXPECT_EQ("ok", ask("get controllers wlan radios wifi0 neighbors"));
}

TEST_F(QueriesTest, ClosedWithClientsWaiting)
{
    const int socks = arix_mon.read_table.count; // the listening socket among them
    const unsigned timeouts = dl_list_len(&arix_mon.timeouts);
    int fds[3];
    for (int &fd : fds) {
        fd = connectClient();
        ASSERT_GE(fd, 0);
        arix_run_pass();
    }
    ASSERT_EQ(3, context.query_client_count);
    arix_queries_deinit(&context);
    for (int fd : fds) {
        EXPECT_TRUE(settled(fd));
        EXPECT_EQ("", readAll(fd));
        close(fd);
    }
    EXPECT_EQ(0, context.query_client_count);
    EXPECT_EQ(socks - 1, arix_mon.read_table.count);
    EXPECT_EQ(timeouts, dl_list_len(&arix_mon.timeouts));
    ASSERT_EQ(1, arix_queries_init(&context)); // for TearDown
}

TEST_F(QueriesTest, FullLengthRequest)
{
    // 128 bytes: the last one is part of the request.
    std::string head = "set controllers wlan radios wifi0 background-scanning ";
    std::string request = head;
    while (request.size() + 31 < ARIX_QUERY_MAX)
        request += std::string(30, 'a') + " ";
    request += std::string(ARIX_QUERY_MAX - request.size() - 1, 'b') + "Z";
    ASSERT_EQ((size_t)ARIX_QUERY_MAX, request.size());
    arix_query_t q;
    int known;
    arix_query_parse(request.data(), request.size(), &q, &known);
    EXPECT_EQ(ARIX_Q_BKSCAN, q.kind);
    EXPECT_EQ(request.substr(head.size()), q.setting);
    EXPECT_EQ("error", ask(request));
    EXPECT_TRUE(logged("Setting path '" + request.substr(4) + "'", LOG_DEBUG));
}

// Connections that bring no request or leave before their reply: a
// client that hangs up without a byte gets no reply and costs no line; one
// that leaves after its request costs one debug line for the reply it
// missed.
TEST_F(QueriesTest, ClientsThatLeaveCostNoErrorLine)
{
    const struct {
        const char *what;
        std::string request;
        int how; // SHUT_WR: the client waits for what comes; else it closes
        const char *missed; // the line for the reply that could not go, or none
    } cases[] = {
        { "connect and close", "", -1, nullptr },
        { "connect and stop sending", "", SHUT_WR, nullptr },
        { "leaves before the reply", "get controllers wlan radios wifi0 neighbors", -1,
          "Cannot send result because 'Broken pipe'" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connectClient();
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)c.request.size(), write(fd, c.request.data(), c.request.size()));
        ASSERT_TRUE(runUntil([this] { return context.query_client_count > 0; })); // accepted
        clearLogs();
        if (c.how == SHUT_WR)
            shutdown(fd, SHUT_WR);
        else
            close(fd);
        ASSERT_TRUE(runUntil([this] { return context.query_client_count == 0; }));
        if (c.how == SHUT_WR) {
            EXPECT_TRUE(settled(fd));
            EXPECT_EQ("", readAll(fd));
            close(fd);
        }
        const std::vector<LogLine> &lines = capturedLogs();
        EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(), [](const LogLine &l) { return l.level < LOG_DEBUG; }));
        EXPECT_EQ(c.missed != nullptr, loggedContaining("Operation returned")); // no reply attempted
        if (c.missed) {
            EXPECT_TRUE(logged(c.missed, LOG_DEBUG));
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front().text;
        }
    }
    // The socket serves the next client as ever.
    EXPECT_EQ("ok", ask("get controllers wlan radios wifi0 neighbors"));
}

// A client's own fault, however often: each unknown request is still
// answered "error" and each silent client dropped at the end of its wait,
// with one debug line and no error line each, while a good client is
// answered meanwhile.
TEST_F(QueriesTest, ClientFaultsCostNoErrorLine)
{
    const struct {
        const char *what;
        std::string request; // none: the client stays silent
        int clients;
        const char *reply;
        const char *line; // at debug level, once per client
    } cases[] = {
        { "one-byte requests", "x", 5000, "error", "Unknown query 'x'" },
        { "silent until the wait ends", "", 3, "", "Cannot read data because 'Connection timed out'" },
    };
    // Batches the backlog takes whole, with a waiting place left for the
    // good client.
    const int batch = ARIX_QUERY_CLIENTS - 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        for (int done = 0; done < c.clients;) {
            std::vector<int> fds;
            for (; done < c.clients && (int)fds.size() < batch; done++) {
                fds.push_back(connectClient());
                ASSERT_GE(fds.back(), 0);
                ASSERT_EQ((ssize_t)c.request.size(), write(fds.back(), c.request.data(), c.request.size()));
            }
            ASSERT_EQ("ok", ask("get controllers wlan radios wifi0 neighbors"));
            if (c.request.empty()) {
                for (int fd : fds)
                    EXPECT_FALSE(settled(fd)); // still waiting
            }
            ASSERT_TRUE(runUntil([&fds] { return std::all_of(fds.begin(), fds.end(), settled); }));
            for (int fd : fds) {
                EXPECT_EQ(c.reply, readAll(fd));
                close(fd);
            }
        }
        EXPECT_EQ(0, context.query_client_count);
        const std::vector<LogLine> &lines = capturedLogs();
        EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(), [](const LogLine &l) { return l.level < LOG_DEBUG; }));
        EXPECT_EQ(c.clients, std::count_if(lines.begin(), lines.end(), [&c](const LogLine &l) {
                      return l.level == LOG_DEBUG && l.text == c.line;
                  }));
    }
}

// A receive that fails for the daemon's own reason, not the client's (here a
// descriptor that is no socket at all), is worth an error line; the
// descriptor is still closed.
TEST_F(QueriesTest, OwnReadFailureKeepsItsErrorLine)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    clearLogs();
    EXPECT_EQ(0, connection_handler(fds[0], &context));
    const std::vector<LogLine> &lines = capturedLogs();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const LogLine &l) { return l.level < LOG_DEBUG; }));
    EXPECT_TRUE(logged(std::string("Cannot read data because '") + strerror(ENOTSOCK) + "'", LOG_ERR));
    EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));
    close(fds[1]);
}

} // namespace
