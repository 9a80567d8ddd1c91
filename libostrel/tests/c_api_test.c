/*
 * The plain-function interface from C, against the stand-in daemon: every
 * family, the conversions at their limits, refusals and the daemon's
 * faults.  argv[1] is the cfgd binary; runs ISOLATED (fixed socket path).
 */
#define _GNU_SOURCE
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ostrel.h"

/* Runs a fixed sequence of checks that count failures rather than stop, so one run can report
   several mismatches; the exit status is 0 when none failed, 1 for failed checks and 2 for a
   broken setup. Requests under test go through a library handle from session(), while control()
   uses a separate socket to plant values, arm faults and read traps back. The tests after
   startDaemon() share one daemon and whatever state earlier ones left in it. Code and node tests
   need no daemon, and the last check needs it gone. */
static int failures;

/* Carries on after a failure, so a failed pointer check does not shield later lines that use the
   pointer. The do/while (0) makes the macro a single statement that takes a semicolon, even under
   an if without braces. */
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

/* Stores the result first so the call runs once although its value is both compared and printed.
   The underscore in rc_ avoids clashing with a caller's rc inside expr. On failure want is
   evaluated again, so it must have no side effects. */
#define CHECK_RC(expr, want)                                                               \
    do {                                                                                   \
        int rc_ = (expr);                                                                  \
        if (rc_ != (want)) {                                                               \
            fprintf(stderr, "%s:%d: %s = %d, want %d\n", __FILE__, __LINE__, #expr, rc_, \
                    (want));                                                               \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

static const char* controlPath = "/tmp/cfgd.control";
/* -1 means no daemon to stop. stopDaemon() tests for > 0 because kill() with -1 would signal every
   process this user may signal. */
static pid_t daemonPid = -1;

/* Returns a connected descriptor that the caller must close, or -1. Failure is silent because
   startDaemon() uses it for polling, where a refused connect is normal. */
static int connectUnix(const char* path)
{
    struct sockaddr_un addr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    /* Zeroing also supplies the terminator: strncpy copies at most one byte less than sun_path
       holds, so the last byte stays 0. */
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends one control command; the reply goes into reply (may be NULL). */
static void control(const char* command, char* reply, size_t size)
{
    /* Holds the command, its newline and the NUL, so a command can have at most 510 characters. */
    char line[512];
    size_t have = 0;
    int fd = connectUnix(controlPath);
    if (fd < 0) {
        fprintf(stderr, "control: cannot connect\n");
        exit(2);
    }
    snprintf(line, sizeof line, "%s\n", command);
    /* With MSG_NOSIGNAL a closed peer shows up as an error and exit status 2, not as a SIGPIPE
       that kills the test silently. */
    if (send(fd, line, strlen(line), MSG_NOSIGNAL) < 0)
        exit(2);
    /* The reply has no length; it ends when the daemon closes the connection. Reading to that
       point even when reply is NULL keeps the caller from going on while the daemon is still
       answering. */
    for (;;) {
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        /* The strict comparison keeps one byte for the NUL: with size 512 at most 511 bytes are
           stored. A non-NULL reply therefore needs a size of at least 1. */
        if (reply && have + (size_t)n < size) {
            memcpy(reply + have, buf, (size_t)n);
            have += (size_t)n;
        }
    }
    if (reply)
        reply[have] = '\0';
    close(fd);
}

static void startDaemon(const char* binary)
{
    /* 10,000,000 ns is 10 ms; with 1000 rounds the daemon gets about ten seconds to start
       listening. */
    struct timespec pause = {0, 10 * 1000 * 1000};
    /* Binding a Unix socket to an existing path fails with EADDRINUSE, so leftovers from an
       earlier run must go. This has to precede the fork, or it could remove the files the new
       daemon has just made. */
    unlink("/tmp/qelt.socket.cfgd");
    unlink(controlPath);
    daemonPid = fork();
    /* In the shell form the binary arrives as $0, and the unquoted variable is split into words,
       so it may carry arguments for the emulator. The shell's own exec keeps the process id, so
       daemonPid still names the process that SIGTERM must reach. */
    if (daemonPid == 0) {
        /* Set only in the cross build's test run: the daemon is the
           target's program, started through its emulator. */
        if (getenv("ZEMO_TEST_EMULATOR"))
            execl("/bin/sh", "sh", "-c", "exec $ZEMO_TEST_EMULATOR \"$0\"", binary, (char*)NULL);
        execl(binary, binary, (char*)NULL);
        /* _exit keeps the child from flushing stdio buffers copied from the parent. The parent
           does not watch for this status; it notices a failed start when the polling below runs
           out. */
        _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        int fd = connectUnix(controlPath);
        if (fd >= 0) {
            close(fd);
            return;
        }
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "cfgd did not come up\n");
    exit(2);
}

/* Waits for the process to end, so the socket is no longer served when main() makes its final
   ostrel_init() check. Resetting daemonPid makes a second call harmless. */
static void stopDaemon(void)
{
    if (daemonPid > 0) {
        kill(daemonPid, SIGTERM);
        waitpid(daemonPid, NULL, 0);
        daemonPid = -1;
    }
}

/* Never returns NULL: without a handle the later checks mean nothing, so it exits with 2. The
   caller releases the handle with ostrel_free(). */
static ostrel_t* session(void)
{
    ostrel_t* o = NULL;
    int rc = ostrel_init(&o);
    if (rc != 0 || !o) {
        fprintf(stderr, "ostrel_init: %d\n", rc);
        exit(2);
    }
    return o;
}

/* Sets one path in the working configuration; nothing reaches the active one until commit(). The
   cast only drops const to fit the array type the library takes. */
static void set1(ostrel_t* o, const char* path)
{
    char* paths[1];
    cmap* out = NULL;
    paths[0] = (char*)path;
    CHECK_RC(ostrel_set_paths(o, &out, paths, 1), 0);
    cmap_free(out);
}

/* Requires both signs of success: result code 0 and a "success" entry of "1" in the answer map.
   The && chain stops before strcmp when the map or entry is missing. */
static void commit(ostrel_t* o)
{
    cmap* out = NULL;
    CHECK_RC(ostrel_commit(o, &out, 0), 0);
    CHECK(out && cmap_find(out, "success") && strcmp(cmap_find(out, "success"), "1") == 0);
    cmap_free(out);
}

/* These codes explain the numbers used throughout: questions answer 2 for true and 1 for false,
   actions answer 0, and failures are negative. A predicate's result therefore cannot be used
   directly as a C truth value. */
static void testCodes(void)
{
    CHECK(strcmp(ostrel_str_code(2), "Operation result true") == 0);
    CHECK(strcmp(ostrel_str_code(1), "Operation result false") == 0);
    CHECK(strcmp(ostrel_str_code(0), "Operation successful") == 0);
    CHECK(strcmp(ostrel_str_code(-1), "Operation failed") == 0);
    CHECK(strcmp(ostrel_str_code(-2), "Not enough memory") == 0);
    CHECK(ostrel_str_code(7) == NULL);
}

/* Follows one interface from the working configuration through commit to the active one, then
   reads it back as strings and as a tree. It expects wlan0 to have no active ssid at the start. */
static void testReadWrite(void)
{
    ostrel_t* o = session();
    char buf[64];
    cnode* n = NULL;
    cnode* child = NULL;

    set1(o, "interfaces wlan wlan0 ssid 1234567");
    set1(o, "interfaces wlan wlan0 enabled");
    CHECK_RC(ostrel_session_changed(o), 2);
    CHECK_RC(ostrel_exists_working(o, "interfaces wlan %s ssid", "wlan0"), 2);
    CHECK_RC(ostrel_exists_config(o, "interfaces wlan wlan0 ssid"), 1);
    CHECK_RC(ostrel_get_working_str(o, buf, sizeof buf, "interfaces wlan wlan0 ssid"), 0);
    CHECK(strcmp(buf, "1234567") == 0);
    commit(o);
    CHECK_RC(ostrel_session_changed(o), 1);
    CHECK_RC(ostrel_exists_config(o, "interfaces wlan wlan0 ssid"), 2);

    /* Value of length 7: 7 bytes do not hold its NUL, 8 do. */
    strcpy(buf, "keep");
    CHECK_RC(ostrel_get_config_str(o, buf, 7, "interfaces wlan wlan0 ssid"), -2);
    /* A read refused for size must leave the buffer as it was, with no shortened value in it. */
    CHECK(strcmp(buf, "keep") == 0);
    CHECK_RC(ostrel_get_config_str(o, buf, 8, "interfaces wlan wlan0 ssid"), 0);
    CHECK(strcmp(buf, "1234567") == 0);
    CHECK_RC(ostrel_get_config_str(o, buf, 0, "interfaces wlan wlan0 ssid"), -2);
    /* "enabled" was set without a value and wlan9 does not exist; both give -1, so the code alone
       does not tell the two cases apart. */
    CHECK_RC(ostrel_get_config_str(o, buf, sizeof buf, "interfaces wlan wlan0 enabled"), -1);
    CHECK_RC(ostrel_get_config_str(o, buf, sizeof buf, "interfaces wlan wlan9 ssid"), -1);

    CHECK_RC(ostrel_get_config(o, &n, "interfaces wlan wlan0"), 0);
    CHECK(n && strcmp(cnode_get_val(n), "wlan0") == 0);
    /* The two children are ssid and enabled, from the two set1() calls above. */
    CHECK(cnode_get_child_count(n) == 2);
    CHECK_RC(cnode_get_child(n, &child, "ssid"), 0);
    CHECK(child && strcmp(cnode_get_val(child), "ssid") == 0);
    CHECK_RC(cnode_get_child_str(n, buf, sizeof buf, "ssid"), 0);
    CHECK_RC(cnode_get_child(n, &child, "nothing"), -1);
    CHECK_RC(cnode_get_child(n, &child, "bad\\"), -1);
    CHECK_RC(cnode_child_exists(n, "enabled"), 2);
    CHECK_RC(cnode_child_exists(n, "disabled"), 1);
    /* The file passes 0 for a record that points into a tree another record still holds, and 1
       when the tree itself is to go. Here n still needs the tree. */
    cnode_free(child, 0);
    /* Reused output record: refilled, the old tree stays the caller's. */
    {
        /* Keep the first tree in a record of its own to free it later. */
        cnode* first = malloc(sizeof *first);
        CHECK(first != NULL);
        /* first takes over only the tree pointer. val stays NULL so that the two records do not
           share a string when both are freed. */
        first->node = n->node;
        first->childCount = 0;
        first->val = NULL;
        CHECK_RC(ostrel_get_config(o, &n, "interfaces wlan wlan0 ssid"), 0);
        CHECK(strcmp(cnode_get_val(n), "ssid") == 0);
        CHECK(n->node != first->node);
        /* There are two separate trees by now, the refilled one in n and the earlier one in first,
           so each is released with 1. */
        cnode_free(n, 1);
        cnode_free(first, 1);
    }
    /* n was just freed, and a non-NULL output is taken as a record to refill. The NULL also lets
       the next check show that a failed read creates no record. */
    n = NULL;
    CHECK_RC(ostrel_get_config(o, &n, "interfaces wlan wlan7"), -1);
    CHECK(n == NULL);
    CHECK_RC(ostrel_get_config(o, &n, NULL), -1);
    ostrel_free(o);
}

static void testNumbers(void)
{
    /* Conversion reads leading digits and ignores the rest: "12abc" gives 12, and "abc" gives 0
       with success. The limits are not symmetric: 2147483648 returns -2 with INT_MAX stored,
       whereas -2147483649 returns 0 with INT_MIN stored. */
    static const struct {
        const char* text;
        int rc;
        int value;
    } ints[] = {
        {"12abc", 0, 12},           {"  -7", 0, -7},
        {"abc", 0, 0},              {"2147483647", 0, INT_MAX},
        {"2147483648", -2, INT_MAX}, {"99999999999", -2, INT_MAX},
        {"-2147483648", 0, INT_MIN}, {"-2147483649", 0, INT_MIN},
        {"-99999999999999999999", 0, INT_MIN},
    };
    /* Here overflow in either direction returns -2; the 0 in those rows is a filler that is not
       compared. 4294967296 is 2^32, which would come out as 0 if the value passed through 32 bits. */
    static const struct {
        const char* text;
        int rc;
        int64_t value;
    } int64s[] = {
        {"9223372036854775807", 0, INT64_MAX}, {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775808", -2, 0},       {"-9223372036854775809", -2, 0},
        {"4294967296x", 0, 4294967296LL},      {"x", 0, 0},
    };
    ostrel_t* o = session();
    char command[128];
    for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
        /* 12345 is none of the expected values, so a call that leaves the output untouched is
           caught, even where the right answer is 0. */
        int value = 12345;
        /* The row index becomes part of the node name, so each row has its own node and cannot
           read a value left by another. */
        snprintf(command, sizeof command, "set monitor system test int%zu %s", i, ints[i].text);
        control(command, NULL, 0);
        CHECK_RC(ostrel_get_monitor_int(o, &value, "system test int%zu", i), ints[i].rc);
        if (value != ints[i].value) {
            fprintf(stderr, "int %s: got %d\n", ints[i].text, value);
            ++failures;
        }
    }
    for (size_t i = 0; i < sizeof int64s / sizeof int64s[0]; ++i) {
        int64_t value = 0;
        snprintf(command, sizeof command, "set monitor system test big%zu %s", i, int64s[i].text);
        control(command, NULL, 0);
        CHECK_RC(ostrel_get_monitor_int64(o, &value, "system test big%zu", i), int64s[i].rc);
        if (int64s[i].rc == 0 && value != int64s[i].value) {
            fprintf(stderr, "int64 %s: got %lld\n", int64s[i].text, (long long)value);
            ++failures;
        }
    }
    set1(o, "system mtu 1500");
    commit(o);
    {
        int mtu = 0;
        int64_t wide = 0;
        CHECK_RC(ostrel_get_config_int(o, &mtu, "system mtu"), 0);
        CHECK(mtu == 1500);
        /* After the commit the working view also shows 1500, so both getters must agree. */
        CHECK_RC(ostrel_get_working_int64(o, &wide, "system mtu"), 0);
        CHECK(wide == 1500);
        CHECK_RC(ostrel_get_config_int(o, &mtu, "system nothing"), -1);
    }
    ostrel_free(o);
}

/* Works purely on local trees. It builds channels with the children list (1, 4, 2), words (x) and
   empty, in that order. */
static void testNodes(void)
{
    cnode* root = NULL;
    cnode* last = NULL;
    cnode* child = NULL;
    int value = 0;
    CHECK_RC(cnode_init(&root, NULL), -1);
    CHECK_RC(cnode_init(&root, "channels"), 0);
    CHECK(cnode_get_child_count(root) == 0);
    CHECK_RC(cnode_set_path(root, &last, "list 1"), 0);
    CHECK_RC(cnode_set_path(root, NULL, "list 4"), 0);
    CHECK_RC(cnode_set_path(root, NULL, "list 2"), 0);
    CHECK_RC(cnode_set_path(root, NULL, "words x"), 0);
    CHECK_RC(cnode_set_path(root, NULL, "empty"), 0);
    CHECK(strcmp(cnode_get_val(last), "1") == 0);
    /* The count was taken when the record was filled. */
    CHECK(cnode_get_child_count(root) == 0);
    /* Children are indexed from 0 in the order they were added: list 0, words 1, empty 2, so 3 is
       the first index out of range. The lookup uses the live tree although the record's stored
       count is still 0. */
    CHECK_RC(cnode_get_child_by_idx(root, &child, 1), 0);
    CHECK(child && strcmp(cnode_get_val(child), "words") == 0);
    CHECK_RC(cnode_get_child_by_idx(root, &child, 3), -1);
    /* The children were added as 1, 4, 2, so neither the first nor the last one is the maximum. */
    CHECK_RC(cnode_get_child_max(root, &value, "list"), 0);
    CHECK(value == 4);
    CHECK_RC(cnode_get_child_min(root, &value, "list"), 0);
    CHECK(value == 1);
    /* Three different reasons give the same -1: no children, a child that is not a number, and no
       such node. */
    CHECK_RC(cnode_get_child_max(root, &value, "empty"), -1);
    CHECK_RC(cnode_get_child_max(root, &value, "words"), -1);
    CHECK_RC(cnode_get_child_max(root, &value, "missing"), -1);
    CHECK_RC(cnode_get_child_int(root, &value, "list"), 0);
    CHECK(value == 1);
    /* child and last point into root's tree, so their records go first and the tree last. */
    cnode_free(child, 0);
    cnode_free(last, 0);
    cnode_free(root, 1);
    /* Freeing NULL must be harmless; helpers such as set1() free their map without testing it. */
    cnode_free(NULL, 1);
    cmap_free(NULL);
}

static void testMonitor(void)
{
    ostrel_t* o = session();
    cnode* root = NULL;
    cnode* leaf = NULL;
    cmap* out = NULL;
    int channel = 0;
    char buf[64];

    CHECK_RC(cnode_init(&root, "controllers"), 0);
    CHECK_RC(cnode_set_path(root, NULL, "wlan radios wifi0 channel 36"), 0);
    CHECK_RC(cnode_set_path(root, &leaf, "wlan radios wifi0 mode"), 0);
    /* The path is relative to leaf, so 11ac lands below mode, not below the root. */
    CHECK_RC(cnode_set_path(leaf, NULL, "11ac"), 0);
    CHECK_RC(ostrel_set_monitor(o, &out, root), 0);
    CHECK(out && strcmp(cmap_find(out, "success"), "1") == 0);
    /* An inner node goes out as a rooted copy. */
    CHECK_RC(ostrel_set_monitor(o, &out, leaf), 0);
    cnode_free(leaf, 0);
    cnode_free(root, 1);
    cmap_free(out);

    /* The name of the root node becomes the first word of the path when the tree is read back. */
    CHECK_RC(ostrel_get_monitor_int(o, &channel, "controllers wlan radios %s channel", "wifi0"), 0);
    CHECK(channel == 36);
    CHECK_RC(ostrel_get_monitor_str(o, buf, sizeof buf, "controllers wlan radios wifi0 mode"), 0);
    CHECK(strcmp(buf, "11ac") == 0);
    CHECK_RC(ostrel_delete_monitor(o, "controllers wlan radios wifi0 channel"), 0);
    CHECK_RC(ostrel_get_monitor_int(o, &channel, "controllers wlan radios wifi0 channel"), -1);
    ostrel_free(o);
}

/* A fault spoils a single answer: it is armed again before each call that should fail, and the
   set1() near the end succeeds with none armed. */
static void testRefusals(void)
{
    ostrel_t* o = session();
    char* paths[1] = {(char*)"system name x"};
    cmap* out = NULL;
    cmap* kept;

    set1(o, "system name first");
    CHECK_RC(ostrel_set_paths(o, &out, paths, 1), 0);
    kept = out;
    /* A refused set fails and hands over the refusal map. */
    control("fault refuse", NULL, 0);
    CHECK_RC(ostrel_set_paths(o, &out, paths, 1), -1);
    CHECK(out != NULL && cmap_find(out, "failure") && strcmp(cmap_find(out, "failure"), "1") == 0);
    CHECK(cmap_find(out, "message") != NULL);
    /* out came in holding the accepted set's answer, where "success" was "1"; this catches old
       entries surviving into the refusal map. */
    CHECK(cmap_find(out, "success") == NULL || strcmp(cmap_find(out, "success"), "1") != 0);
    /* An answer without "success" is no success either. */
    control("fault nosuccess", NULL, 0);
    CHECK_RC(ostrel_set_paths(o, &out, paths, 1), -1);
    (void)kept;

    /* Refused delete and commit: -1, the caller's map untouched. */
    kept = out;
    control("fault refuse", NULL, 0);
    CHECK_RC(ostrel_delete_paths(o, &out, paths, 1), -1);
    CHECK(out == kept);
    control("fault refuse", NULL, 0);
    CHECK_RC(ostrel_commit(o, &out, 0), -1);
    CHECK(out == kept);
    control("fault refuse", NULL, 0);
    CHECK_RC(ostrel_delete_monitor(o, "system"), -1);

    /* Discard drops the working changes. */
    set1(o, "system name dropped");
    CHECK_RC(ostrel_session_changed(o), 2);
    /* Earlier sets are still pending too, since their commit was refused. Discard drops them along
       with this one, which is why the session then reports no changes. */
    CHECK_RC(ostrel_discard(o, &out), 0);
    CHECK_RC(ostrel_session_changed(o), 1);
    CHECK_RC(ostrel_set_paths(o, &out, NULL, 1), -1);
    cmap_free(out);
    ostrel_free(o);
}

static void testLocksTrapsCommands(void)
{
    ostrel_t* a = session();
    ostrel_t* b = NULL;
    char* output = NULL;
    char traps[512];
    cmap* tmpl = NULL;

    /* Two handles of one process share its session id: the lock is
     * theirs; a second process would be refused. */
    CHECK_RC(ostrel_get_config_lock(a, 1), 0);
    CHECK_RC(ostrel_release_config_lock(a), 0);
    CHECK_RC(ostrel_get_monitor_lock(a, 1), 0);
    CHECK_RC(ostrel_release_monitor_lock(a), 0);
    CHECK_RC(ostrel_init(&b), 0);
    /* Closing the second handle must not disturb the first; the calls below go on using a. */
    ostrel_free(b);

    CHECK_RC(ostrel_send_trap(a, "TRAP_WLAN_UPDATE", "interface %s chg", "ath0"), 0);
    CHECK_RC(ostrel_send_trap(a, "TRAP_BARE", "%s", ""), 0);
    CHECK_RC(ostrel_send_trap(a, NULL, "x"), -1);
    control("traps", traps, sizeof traps);
    /* An empty trap text leaves out the comma as well, giving the bare name. The trap with a NULL
       name was refused and must not appear in the list. */
    CHECK(strcmp(traps, "TRAP_WLAN_UPDATE,interface ath0 chg\nTRAP_BARE\n") == 0);
    CHECK_RC(ostrel_register_trap(a, "TRAP_WLAN_UPDATE", "/usr/bin/relay %s", "a:b"), 0);
    CHECK_RC(ostrel_unregister_trap(a, "TRAP_WLAN_UPDATE", "/usr/bin/relay %s", "a:b"), 0);

    /* Plants the answer for an operational command: the command stands before the equals sign, its
       output after it. */
    control("opcmd show wireless = radio up", NULL, 0);
    CHECK_RC(ostrel_exec_command(a, &output, "show %s", "wireless"), 0);
    CHECK(output && strcmp(output, "radio up") == 0);
    /* The output string belongs to the caller. Passing NULL instead, as below, runs the command
       without collecting its output. */
    free(output);
    CHECK_RC(ostrel_exec_command(a, NULL, "show wireless"), 0);

    CHECK_RC(ostrel_get_config_tmpl(a, &tmpl, "interfaces"), 0);
    CHECK(tmpl != NULL);
    CHECK_RC(ostrel_get_monitor_tmpl(a, &tmpl, "system"), 0);
    cmap_free(tmpl);
    ostrel_free(a);
}

/* Paths are split at spaces, so a value with a space, quote or backslash must be quoted to stay
   one word. Reading it back must give the original text without the quoting. */
static void testQuotedWords(void)
{
    static const char* ssids[] = {"my home", "quote\"d", "back\\slash", "plain"};
    ostrel_t* o = session();
    char path[256];
    char buf[64];
    for (size_t i = 0; i < sizeof ssids / sizeof ssids[0]; ++i) {
        char* quoted = ostrel_quote_word(ssids[i]);
        CHECK(quoted != NULL);
        snprintf(path, sizeof path, "interfaces wlan wlan%zu ssid %s", i, quoted);
        set1(o, path);
        CHECK_RC(ostrel_get_working_str(o, buf, sizeof buf, "interfaces wlan wlan%zu ssid", i), 0);
        CHECK(strcmp(buf, ssids[i]) == 0);
        free(quoted);
    }
    CHECK(ostrel_quote_word(NULL) == NULL);
    ostrel_free(o);
}

/* Every daemon fault ends as a result code on a spoiled handle. */
static void testFaults(void)
{
    static const char* faults[] = {
        "fault close",          "fault garbage",        "fault badlength",
        "fault badlength huge", "fault badlength long", "fault oversize 30000000",
        "fault tree-cycle",     "fault tree-shared",    "fault tree-null",
        "fault tree-deep 1100",
    };
    for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        /* Each fault gets a fresh handle, but the daemon is shared: if a fault brought it down,
           the next session() would end the run with status 2. */
        ostrel_t* o = session();
        cnode* n = NULL;
        int rc;
        control(faults[i], NULL, 0);
        rc = ostrel_get_monitor(o, &n, "system");
        if (rc != -1 && rc != -2) {
            fprintf(stderr, "%s: rc %d\n", faults[i], rc);
            ++failures;
        }
        /* A damaged answer must not hand over a partly built tree, so there is nothing to free
           here. */
        CHECK(n == NULL);
        ostrel_free(o);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s CFGD\n", argv[0]);
        return 2;
    }
    /* Cleared before the fork, so neither the library in this process nor the daemon inherits a
       value from the caller's environment. */
    unsetenv("TOLMAR_TEMP_CONFIG_DIR");
    testCodes();
    testNodes();
    startDaemon(argv[1]);
    /* Must be the first test on the new daemon, as it expects wlan0 to have no committed ssid. */
    testReadWrite();
    testNumbers();
    testMonitor();
    testRefusals();
    testLocksTrapsCommands();
    testQuotedWords();
    testFaults();
    stopDaemon();
    {
        /* With the daemon stopped, init must report failure and leave the handle NULL, so there is
           nothing to free. */
        ostrel_t* none = NULL;
        CHECK_RC(ostrel_init(&none), -1);
        CHECK(none == NULL);
    }
    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("c_api_test: all checks passed\n");
    return 0;
}
