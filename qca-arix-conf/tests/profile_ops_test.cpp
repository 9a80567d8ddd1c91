// Whole-profile operations on the radio's current-profile file (written
// whole, never through a link, refused for hostile radio names and images
// that do not hold together), profiles read back from the simulated driver,
// the log file and the test program's argument vector.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acfg_ops.h"
#include "acfg_request_support.h"

namespace {

using namespace acfg_test;

// The radio name wifi0 forms the middle of this path, so every call made for wifi0 works on this
// one file. It is written out as a literal, so a change in how the library builds the path shows
// up as a failing test.
const char kPath[] = "/etc/acfg_curr_profile_wifi0.conf.bin";

// A file that cannot be opened reads as an empty string. Comparing the result with "keep"
// therefore fails both when a file was overwritten and when it is gone.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both files are removed before each test, not after it, so what a failed test left behind cannot
// affect the next one. unlink removes a link itself and not its target, which matters after the
// planted-link test. The tests need write access to /etc.
class ProfileFileTest : public AcfgTest {
protected:
    void SetUp() override
    {
        AcfgTest::SetUp();
        unlink(kPath);
        unlink("/etc/victim");
    }
    // A new profile of wifi0 with VAP wlan0 and a stale second slot.
    acfg_wlan_profile_t *sample()
    {
        // The caller owns the profile and gives it back with acfg_free_profile. The init call has
        // to come before the assignments, because it puts the unset values into the fields.
        acfg_wlan_profile_t *p = acfg_alloc_profile();
        acfg_init_profile(p);
        snprintf(p->radio_params.radio_name, 16, "wifi0");
        p->num_vaps = 1;
        snprintf(p->vap_params[0].vap_name, 16, "wlan0");
        snprintf(p->vap_params[0].radio_name, 16, "wifi0");
        snprintf(p->vap_params[0].ssid, 33, "office");
        // num_vaps is 1, so slot 1 is not part of the profile. Its name and power stand for
        // leftovers of an earlier configuration that must not reach the file.
        snprintf(p->vap_params[1].vap_name, 16, "wlan1");
        p->vap_params[1].txpow = 5;
        return p;
    }
};

TEST_F(ProfileFileTest, WrittenWholeAndReadBack)
{
    acfg_wlan_profile_t *p = sample();
    ASSERT_EQ(0u, acfg_write_file(p));
    struct stat st;
    // lstat does not follow links, so a link at this path could not pass for the regular file
    // expected here.
    ASSERT_EQ(0, lstat(kPath, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(sizeof(acfg_wlan_profile_t), (size_t)st.st_size);
    acfg_free_profile(p);

    acfg_wlan_profile_t *got = acfg_get_profile("wifi0");
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(1, got->num_vaps);
    EXPECT_STREQ("office", got->vap_params[0].ssid);
    // The loaded profile is reachable twice, directly and through acfg_cur_profile, and one read
    // has to fill both.
    EXPECT_STREQ("office", acfg_cur_profile(got)->vap_params[0].ssid);
    // The slot past the VAP count was reset before it was written.
    EXPECT_EQ('\0', got->vap_params[1].vap_name[0]);
    // sample() had set this power to 5. All bits set is the unset value, so the slot was
    // initialised again and not merely left out.
    EXPECT_EQ(0xFFFFFFFFu, got->vap_params[1].txpow);
    acfg_free_profile(got);

    ASSERT_EQ(0u, acfg_reset_cur_profile("wifi0"));
    EXPECT_NE(0, access(kPath, F_OK));
    // Resetting when the file is already gone counts as success, so callers need not check for it
    // first.
    EXPECT_EQ(0u, acfg_reset_cur_profile("wifi0"));
}

TEST_F(ProfileFileTest, MissingFileGivesUnsetProfile)
{
    acfg_wlan_profile_t *p = acfg_get_profile("wifi0");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, p->num_vaps);
    EXPECT_STREQ("wifi0", p->radio_params.radio_name);
    EXPECT_EQ(0xFFFFFFFFu, p->vap_params[0].opmode);
    // The whole buffer is compared, so this must be the only message, with its leading blank and
    // the unusual "\n\r" ending. A missing file is reported but still yields a usable profile.
    EXPECT_STREQ(" /etc/acfg_curr_profile_wifi0.conf.bin not found. Initializing profile \n\r", acfg_get_errstr());
    acfg_free_profile(p);
}

TEST_F(ProfileFileTest, PlantedLinkIsReplacedNeverFollowed)
{
    { std::ofstream("/etc/victim") << "keep"; }
    // symlink fails if the path already exists, so this relies on the unlink in SetUp.
    ASSERT_EQ(0, symlink("/etc/victim", kPath));
    // Read: a link is no profile.
    acfg_wlan_profile_t *p = sample();
    // The read goes into the nested current profile, which leaves the fields set by sample() in
    // place for the write below.
    EXPECT_EQ(16u, acfg_populate_profile(acfg_cur_profile(p), "wifi0"));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "ERROR !! /etc/acfg_curr_profile_wifi0.conf.bin could not be read!!\n\r"));
    // Unlike a missing file, which gives an unset profile, a file that is present but refused
    // gives null.
    EXPECT_EQ(nullptr, acfg_get_profile("wifi0"));
    // Write: the link itself is replaced.
    ASSERT_EQ(0u, acfg_write_file(p));
    struct stat st;
    ASSERT_EQ(0, lstat(kPath, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("keep", slurp("/etc/victim"));
    acfg_free_profile(p);
}

TEST_F(ProfileFileTest, HostileRadioNamesRefused)
{
    acfg_wlan_profile_t *p = sample();
    // The names cover path separators, the empty name, a bare parent directory, a name of 17
    // characters and one with a blank. Each of the four entry points must refuse them with its own
    // check.
    for (const char *radio : { "../../tmp/x", "wifi0/../x", "", "..", "wifi0123456789abc", "wifi 0" }) {
        SCOPED_TRACE(radio);
        // Written as a driver or a file could hold it: unterminated when long.
        memset(p->radio_params.radio_name, 0, 16);
        // At most 16 bytes are copied, so the 17-character name fills the field and leaves no
        // terminator. acfg_write_file must not read past the field to find its end.
        memcpy(p->radio_params.radio_name, radio, std::min<size_t>(strlen(radio), 16));
        EXPECT_EQ(4u, acfg_write_file(p));
        EXPECT_EQ(4u, acfg_populate_profile(acfg_cur_profile(p), radio));
        EXPECT_EQ(4u, acfg_reset_cur_profile(radio));
        EXPECT_EQ(nullptr, acfg_get_profile(radio));
    }
    EXPECT_NE(0, access("/tmp/x.conf.bin", F_OK));
    acfg_free_profile(p);
}

TEST_F(ProfileFileTest, ImagesThatDoNotHoldTogetherRefused)
{
    acfg_wlan_profile_t *p = sample();
    // Each row gives the number of bytes to write and a change made to a copy of the profile. The
    // first two rows leave the contents alone and vary only the size, by one byte either way.
    const struct {
        const char *what;
        size_t size;
        void (*spoil)(acfg_wlan_profile_t *);
    } cases[] = {
        { "cut short", sizeof(acfg_wlan_profile_t) - 1, [](acfg_wlan_profile_t *) {} },
        { "too long", sizeof(acfg_wlan_profile_t) + 1, [](acfg_wlan_profile_t *) {} },
        { "vap count over", sizeof(acfg_wlan_profile_t), [](acfg_wlan_profile_t *q) { q->num_vaps = 33; } },
        { "acl count over", sizeof(acfg_wlan_profile_t),
          [](acfg_wlan_profile_t *q) { q->vap_params[0].node_params.num_node = 65; } },
        { "ssid unterminated", sizeof(acfg_wlan_profile_t),
          [](acfg_wlan_profile_t *q) { memset(q->vap_params[0].ssid, 'a', sizeof q->vap_params[0].ssid); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> image(c.size + 8, 0);
        acfg_wlan_profile_t copy = *p;
        c.spoil(&copy);
        // The smaller of the two sizes is copied. The short image loses its last byte, and the
        // long one gets one extra zero byte from the cleared buffer.
        memcpy(image.data(), &copy, sizeof copy < c.size ? sizeof copy : c.size);
        int fd = open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)c.size, write(fd, image.data(), c.size));
        close(fd);
        EXPECT_EQ(16u, acfg_populate_profile(acfg_cur_profile(p), "wifi0"));
        // The images carry a VAP count of 1 or 33, so a count of 0 shows that nothing of a refused
        // image stays in the target.
        EXPECT_EQ(0, acfg_cur_profile(p)->num_vaps);
    }
    // The sound image is taken.
    acfg_wlan_profile_t copy = *p;
    // Slot 2 is still as acfg_init_profile left it, so copying it over slot 1 clears the stale
    // wlan1 entry past the VAP count.
    copy.vap_params[1] = p->vap_params[2];
    int fd = open(kPath, O_WRONLY | O_TRUNC);
    ASSERT_EQ((ssize_t)sizeof copy, write(fd, &copy, sizeof copy));
    close(fd);
    EXPECT_EQ(0u, acfg_populate_profile(acfg_cur_profile(p), "wifi0"));
    acfg_free_profile(p);
}

TEST_F(AcfgTest, ProfilesReadBackFromTheDriver)
{
    // The state text gives wlan0 parameter 37 the value 1, which comes back below as pureg. No
    // line sets puren, so that field has to stay unset.
    simwifi_testing::reset("radio wifi0 channel 44\n"
                           "vap wlan0 radio wifi0 opmode 3 ssid office rate 12\n"
                           "vap wlan1 radio wifi0 opmode 2 ssid uplink\n"
                           "param wlan0 37 1\n");
    char names[8][ACFG_IFNAME_LEN];
    int count = 0;
    ASSERT_EQ(0u, acfg_get_iface_list(names, 8, &count));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("wlan0", names[0]);
    EXPECT_STREQ("wlan1", names[1]);
    // With room for one name the list is cut to one entry, and the call still succeeds.
    ASSERT_EQ(0u, acfg_get_iface_list(names, 1, &count));
    EXPECT_EQ(1, count);

    // Static storage keeps this large structure off the stack, as one VAP block alone takes more
    // than 20,000 bytes.
    static acfg_wlan_profile_t p;
    ASSERT_EQ(0u, acfg_get_current_profile("wifi0", &p));
    EXPECT_EQ(44, p.radio_params.chan);
    ASSERT_EQ(2, p.num_vaps);
    EXPECT_STREQ("office", p.vap_params[0].ssid);
    // The driver's own number for this mode is 3, and 2 for the station below. The profile must
    // hold the converted values.
    EXPECT_EQ((uint32_t)IEEE80211_M_HOSTAP, p.vap_params[0].opmode);
    EXPECT_EQ(1u, p.vap_params[0].pureg);
    EXPECT_EQ(0xFFFFFFFFu, p.vap_params[0].puren);
    EXPECT_STREQ("wifi0", p.vap_params[0].radio_name);
    EXPECT_EQ((uint32_t)IEEE80211_M_STA, p.vap_params[1].opmode);

    // A VAP name the driver did not terminate is not taken.
    simwifi_testing::setState(simwifi_testing::state() + "quirk profile_unterminated 1\n");
    EXPECT_EQ(16u, acfg_get_current_profile("wifi0", &p));
    EXPECT_EQ(16u, acfg_get_iface_list(names, 8, &count));
}

TEST(AcfgWepText, OnlyKeyLengthsOfWep)
{
    // The leading bytes include values below 0x10, which must keep their zero: the first five give
    // the ten digits 0123456789.
    const uint8_t key[16] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 1, 2, 3, 4, 5, 6, 7, 8 };
    char text[40];
    ASSERT_EQ(0, acfg_get_wep_str(text, sizeof text, key, 5));
    EXPECT_STREQ("0123456789", text);
    ASSERT_EQ(0, acfg_get_wep_str(text, sizeof text, key, 16));
    EXPECT_EQ(32u, strlen(text));
    // These lengths lie next to 5, 13 and 16. A length of 17 would also run past the 16 bytes of
    // key.
    for (uint32_t len : { 0u, 4u, 6u, 12u, 14u, 17u })
        EXPECT_EQ(-1, acfg_get_wep_str(text, sizeof text, key, len)) << len;
    // Sixteen bytes make 32 digits, so the text needs 33 bytes in all.
    EXPECT_EQ(-1, acfg_get_wep_str(text, 32, key, 16)); // no room for the terminator
}

TEST(AcfgLogFile, AppendedNeverThroughALink)
{
    char path[64];
    // The log's name ends in the process group number, so the test has to build it the same way to
    // find the file.
    snprintf(path, sizeof path, "%s%d", ACFG_LOG_PREFIX, (int)getpgrp());
    unlink(path);
    ASSERT_EQ(0, acfg_log("first"));
    ASSERT_EQ(0, acfg_log("second"));
    EXPECT_EQ("first\nsecond\n", slurp(path));
    struct stat st;
    ASSERT_EQ(0, stat(path, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The log must go first, since symlink does not replace an existing file.
    unlink(path);
    { std::ofstream("/tmp/victim") << "keep"; }
    ASSERT_EQ(0, symlink("/tmp/victim", path));
    EXPECT_EQ(-1, acfg_log("third"));
    EXPECT_EQ("keep", slurp("/tmp/victim"));
    unlink(path);
}

TEST(AcfgTx99, ArgumentVectorWithoutAShell)
{
    const char *argv[32];
    char buf[128];
    // Set fields become option words in the order expected below. The second field picks the word
    // after --tx or --rx: 0 gives tx99 here and 2 gives report in the receive case.
    acfg_tx99_t tx = { 1, 0, 5180, 3, 54, "ht20", 17, 0, 1 };
    int n = acfg_tx99_argv("wifi0", &tx, argv, 32, buf, sizeof buf);
    // A result of -1 would make a reversed range, so it is turned into an empty vector. The
    // strings are copied, which lets the next call reuse argv and buf.
    std::vector<std::string> got(argv, argv + (n > 0 ? n : 0));
    EXPECT_EQ((std::vector<std::string>{ ACFG_TX99_PROGRAM, "-i", "wifi0", "--tx", "tx99", "--txfreq", "5180",
                                         "--txchain", "3", "--txrate", "54", "--mode", "ht20", "--txpwr", "17",
                                         "--txpattern", "0", "--shortguard" }),
              got);
    // The returned count leaves out the closing null pointer that the exec functions need.
    EXPECT_EQ(nullptr, argv[n]);
    // Fields of -1, a null mode and a zero last field drop their options altogether, so only
    // frequency and chain remain.
    acfg_tx99_t rx = { 0, 2, 2412, 1, -1, nullptr, -1, -1, 0 };
    n = acfg_tx99_argv("wifi1", &rx, argv, 32, buf, sizeof buf);
    got.assign(argv, argv + (n > 0 ? n : 0));
    EXPECT_EQ((std::vector<std::string>{ ACFG_TX99_PROGRAM, "-i", "wifi1", "--rx", "report", "--rxfreq", "2412",
                                         "--rxchain", "1" }),
              got);
    // Hostile words never reach the program.
    acfg_tx99_t bad = tx;
    bad.mode = "ht20;reboot";
    EXPECT_EQ(-1, acfg_tx99_argv("wifi0", &bad, argv, 32, buf, sizeof buf));
    EXPECT_EQ(-1, acfg_tx99_argv("wifi0;reboot", &tx, argv, 32, buf, sizeof buf));
    // The same request fills 18 words plus the closing null, so 8 slots cannot hold it and the
    // call fails instead of cutting the list short.
    EXPECT_EQ(-1, acfg_tx99_argv("wifi0", &tx, argv, 8, buf, sizeof buf)); // no room
    // Status 4 marks the name as refused. A program that cannot be run gives 16 below.
    EXPECT_EQ(4u, acfg_tx99_tool("wifi0 -x", &tx));
    // The program is not on this host: a failure, not a crash.
    EXPECT_EQ(16u, acfg_tx99_tool("wifi0", &tx));
}

} // namespace
