// Discovery against the stand-in configuration daemon: the model built from
// seeded trees, capability defaults, regulatory refusals, odd and missing
// values, and the messages (syslog is captured by this test program).
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acfg_security.h"
#include "arix_conf.h"
#include "cfgd_testing.h"
#include "log_capture.h"
#include "regulatory.h"

namespace {

// Two radios with caps; wifi0 configured on 5 GHz, wlan0 on it.
const char kBase[] =
    "monitor system info hardware base-mac 00:03:7f:12:34:56\n"
    "add monitor controllers wlan radios wifi0 caps bands 5GHz\n"
    "add monitor controllers wlan radios wifi0 caps modes 802.11a\n"
    "add monitor controllers wlan radios wifi0 caps modes 802.11n\n"
    "add monitor controllers wlan radios wifi0 caps modes 802.11ac\n"
    "add monitor controllers wlan radios wifi0 caps bandwidths 20MHz\n"
    "add monitor controllers wlan radios wifi0 caps bandwidths 40MHz\n"
    "add monitor controllers wlan radios wifi0 caps bandwidths 80MHz\n"
    "add monitor controllers wlan radios wifi0 caps tx-power 17\n"
    "add monitor controllers wlan radios wifi0 caps tx-power 23\n"
    "add monitor controllers wlan radios wifi0 caps spatial-streams 1\n"
    "add monitor controllers wlan radios wifi0 caps spatial-streams 2\n"
    "add monitor controllers wlan radios wifi1 caps bands 2.4GHz\n"
    "add monitor controllers wlan radios wifi1 caps modes 802.11g\n"
    "config controllers wlan country DE\n"
    "config controllers wlan installation indoor\n"
    "config controllers wlan radios wifi0 channel 36\n"
    "config interfaces wlan wlan0 phy wifi0\n"
    "config interfaces wlan wlan0 type access-point ssid office\n"
    "config interfaces wlan wlan0 type access-point security akm psk\n"
    "config interfaces wlan wlan0 type access-point security framework rsn\n"
    "config interfaces wlan wlan0 type access-point security group-rekeying interval 3600\n"
    "config interfaces wlan wlan0 type access-point security pairwise-ciphers aes-ccmp\n"
    "config interfaces wlan wlan0 type access-point security psk-passphrase secret-passphrase\n"
    "config interfaces wlan wlan0 type access-point dtim 2\n"
    "config interfaces wlan wlan0 type access-point max-clients hard-limit 64\n"
    "config interfaces wlan wlan0 type access-point wmm true\n";

// Holds the result of one discovery run and owns its device. radio() and iface() read through
// device without a check, so a test has to assert that device is not null before calling either.
// An Outcome is passed by pointer or reference and not copied, since two copies would both release
// the same device.
struct Outcome {
    conf_device_t *device = nullptr;
    std::string out;
    // Also runs with a null device, which is the normal end of each refused discovery in these
    // tests.
    ~Outcome() { device_deinit(device); }
    conf_controller_t *radio(const char *name) { return controllers_find(&device->controllers, name); }
    // The radio must exist, because its interface list is walked without a check on the lookup. An
    // unknown interface name gives nullptr.
    conf_interface_t *iface(const char *radio, const char *name)
    {
        conf_controller_t *c = controllers_find(&device->controllers, radio);
        conf_interface_t *i;
        // The cursor points at a real entry only inside the loop, so a match is returned from
        // there and running off the end means not found.
        dl_list_for_each(i, &c->interfaces, conf_interface_t, list)
            if (strcmp(i->name, name) == 0)
                return i;
        return nullptr;
    }
};

// Runs one discovery from a seed text and leaves the model and the captured standard output in
// run. It returns void because ASSERT_EQ needs that. A failed session start therefore comes back
// to the caller as a null device, not as an aborted test.
void discoverFrom(const std::string &seed, Outcome *run)
{
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the daemon is told to read it. Opening it also truncates the seed of the
        // run before.
        std::ofstream("/tmp/seed") << seed;
    }
    // A local object, so it outlives the session freed below, and each call works against a daemon
    // given its own seed.
    cfgd_testing::Daemon cfgd({ "--seed", "/tmp/seed" });
    ostrel_t *session = nullptr;
    ASSERT_EQ(OSTREL_SUCCESS, ostrel_init(&session));
    // Cleared after the session is open, so the lines that tests look up come from discover() or
    // later. They stay readable after the return, until the next discoverFrom() clears them.
    clearLogs();
    // Capture spans the discover() call alone. No assertion may return between this line and
    // GetCapturedStdout(), or the capture would stay open and the next one would fail.
    testing::internal::CaptureStdout();
    run->device = discover(session);
    run->out = testing::internal::GetCapturedStdout();
    // The session is gone before a test looks at the device, so the model must not depend on it.
    ostrel_free(session);
}

class DiscoveryTest : public ::testing::Test {
protected:
    // Runs before each test, which restores the domain file after the test that unlinks it. The
    // result of mkdir is ignored because the directory may already exist.
    void SetUp() override
    {
        mkdir("/etc/zemo", 0755);
        std::ofstream(SPECTRA_DOMAIN_FILE) << "etsi\n";
    }
};

TEST_F(DiscoveryTest, BuildsTheModel)
{
    Outcome run;
    // The extra lines follow kBase. A later "config" line replaces the value of a single leaf,
    // while "add" lines collect several values under one path, as the three allow-mac lines do.
    discoverFrom(std::string(kBase) +
                     "add config controllers wlan radios wifi0 antenna-selection rx ant1\n"
                     "config controllers wlan radios wifi0 auto-channel-selection blocked-channels 36,40,165\n"
                     "config controllers wlan radios wifi0 background-scanning enable\n"
                     "add config interfaces wlan wlan0 type access-point mac-filter allow-mac 00:11:22:33:44:55\n"
                     "add config interfaces wlan wlan0 type access-point mac-filter allow-mac bogus\n"
                     "add config interfaces wlan wlan0 type access-point mac-filter allow-mac 0a:0b:0c:0d:0e:0f\n"
                     "config interfaces wlan wlan0 type access-point disable-rates 802.11a 6,9,54,77\n"
                     "config interfaces wlan wlan0 type access-point dot11r fast-transition over-the-ds\n"
                     "config interfaces wlan wlan0 bridge-group bridge br-lan\n"
                     "config system wlan band-steering ssids office\n"
                     "add config system wlan ap-steering ssids " + std::string(32, 's') + "\n"
                     "config interfaces wlan sta1 phy wifi1\n"
                     "config interfaces wlan sta1 type station ssid uplink\n"
                     "config interfaces wlan sta1 type station security passphrase stapass1\n",
                 &run);
    ASSERT_NE(nullptr, run.device) << run.out;
    // Compares exactly two bytes, so the check does not rely on a terminator after the country
    // letters.
    EXPECT_EQ(0, memcmp("DE", run.device->country, 2));
    EXPECT_EQ(CONF_INSTALL_INDOOR, run.device->installation);
    const uint8_t mac[6] = { 0x00, 0x03, 0x7f, 0x12, 0x34, 0x56 };
    EXPECT_EQ(0, memcmp(mac, run.device->base_mac, 6));

    conf_controller_t *r0 = run.radio("wifi0");
    ASSERT_NE(nullptr, r0);
    EXPECT_EQ(CONF_BAND_5GHZ, r0->band);
    // kBase sets no mode, so the result is the union of the three mode capabilities, held as bits.
    EXPECT_EQ(CONF_MODE_11A | CONF_MODE_11N | CONF_MODE_11AC, r0->mode);
    // No bandwidth is configured either. The widest of the 20, 40 and 80 MHz capabilities is
    // taken, and likewise the larger of the two listed values for power (17 and 23) and for
    // streams (1 and 2).
    EXPECT_EQ((uint32_t)CONF_BW_80, r0->bandwidth);
    EXPECT_EQ(36, r0->channel);
    EXPECT_EQ(23, r0->tx_power);
    EXPECT_EQ(2, r0->spatial_streams);
    EXPECT_EQ(1, r0->rx_antenna); // configured: no default for either
    EXPECT_EQ(0, r0->tx_antenna);
    // Of 36, 40 and 165 the etsi domain drops 165, leaving two. A forbidden blocked channel is
    // only removed with an informational message, whereas a forbidden operating channel fails the
    // whole discovery.
    ASSERT_EQ(2, r0->blocked_count);
    EXPECT_EQ(36, r0->blocked[0]);
    EXPECT_EQ(40, r0->blocked[1]);
    EXPECT_TRUE(logged("Unallowed blocked-channels by regulatory domain removed", LOG_INFO));
    EXPECT_EQ(1u, r0->bgscan_enable);
    // Scanning is enabled without a sweep-interval, so the interval falls back to 3600.
    EXPECT_EQ(3600u, r0->bgscan_interval);
    EXPECT_TRUE(logged("Controller 'wifi0' discovered", LOG_INFO));

    // No configuration for wifi1: its name alone.
    conf_controller_t *r1 = run.radio("wifi1");
    ASSERT_NE(nullptr, r1);
    // The seed gives wifi1 capabilities for 2.4 GHz and 802.11g, yet they are not applied as
    // defaults while the radio has no configuration node. The radio is still in the list, so sta1
    // can be attached to it.
    EXPECT_EQ(0, r1->band);
    EXPECT_EQ(0, r1->mode);
    EXPECT_EQ(0u, r1->bgscan_interval);
    EXPECT_TRUE(logged("No 'controllers wlan radios wifi1' configuration found", LOG_DEBUG));

    conf_interface_t *w = run.iface("wifi0", "wlan0");
    ASSERT_NE(nullptr, w);
    EXPECT_STREQ("office", w->ssid);
    EXPECT_STREQ("br-lan", w->bridge);
    EXPECT_EQ(CONF_AKM_PSK, w->security.akm);
    EXPECT_EQ(CONF_FRAMEWORK_RSN, w->security.framework);
    EXPECT_EQ(CONF_CIPHER_AES_CCMP, w->security.ciphers);
    EXPECT_EQ(3600u, w->security.group_rekey);
    EXPECT_STREQ("secret-passphrase", w->security.passphrase);
    EXPECT_EQ(2, w->dtim);
    EXPECT_EQ(64, w->hard_limit);
    EXPECT_EQ(1u, w->wmm);
    // The rates map to bits: 6 to bit 4, 9 to bit 5 and 54 to bit 11, which makes 16 + 32 + 2048 =
    // 2096. The unknown rate 77 sets no bit and does not fail the discovery.
    EXPECT_EQ((1u << 4) | (1u << 5) | (1u << 11), w->disabled_rates);
    EXPECT_EQ((uint32_t)CONF_FT_OVER_THE_DS, w->fast_transition);
    int macs = 0;
    conf_mac_t *m;
    dl_list_for_each(m, &w->macs, conf_mac_t, list) macs++;
    // Three addresses are seeded and "bogus" does not parse. It is logged and skipped, and the
    // entries before and after it are kept.
    EXPECT_EQ(2, macs);
    EXPECT_TRUE(logged("Cannot init 'mac'"));

    conf_interface_t *s = run.iface("wifi1", "sta1");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ((uint32_t)CONF_IF_STATION, s->type);
    EXPECT_STREQ("uplink", s->sta_ssid);
    EXPECT_STREQ("stapass1", s->sta_passphrase);

    EXPECT_EQ(1, run.device->lbd.band_steering.count);
    EXPECT_STREQ("office", run.device->lbd.band_steering.ssid[0]);
    EXPECT_EQ(1, run.device->lbd.ap_steering.count);
    // The name fills 32 characters, so it is read by length and not up to a terminator. A steering
    // list takes this length, while an access point ssid of 32 characters is refused.
    EXPECT_EQ(std::string(32, 's'), std::string(run.device->lbd.ap_steering.ssid[0], 32));
    EXPECT_EQ(0, run.device->lbd.prio_5ghz);
    // No secret in any message.
    for (const LogLine &l : capturedLogs())
        EXPECT_EQ(std::string::npos, l.text.find("secret-passphrase")) << l.text;
    // A successful discovery writes nothing to standard output; only some refusals do.
    EXPECT_EQ("", run.out);
}

// Each row appends its lines to kBase and checks the model built from the sum. The lines after the
// table take nodes away instead, to show that absent optional nodes give zeros and a message, not
// a failure.
TEST_F(DiscoveryTest, Defaults)
{
    struct Case {
        const char *what;
        std::string extra;
        std::function<void(Outcome &)> check;
    } cases[] = {
        { "antenna masks from two streams", "",
          [](Outcome &r) {
              // Two streams give a mask with the lowest two bits set, (1 << 2) - 1 = 3, when
              // neither antenna direction is configured.
              EXPECT_EQ(3, r.radio("wifi0")->rx_antenna);
              EXPECT_EQ(3, r.radio("wifi0")->tx_antenna);
          } },
        { "auto channel", "config controllers wlan radios wifi0 channel auto\n",
          [](Outcome &r) { EXPECT_EQ(0, r.radio("wifi0")->channel); } },
        { "40 MHz without 802.11ac", "config controllers wlan radios wifi0 mode 802.11n\n",
          [](Outcome &r) { EXPECT_EQ((uint32_t)CONF_BW_40, r.radio("wifi0")->bandwidth); } },
        { "sweep interval", "config controllers wlan radios wifi0 background-scanning sweep-interval 600\n",
          [](Outcome &r) {
              // The interval is stored even though scanning was not enabled; setting one does not
              // switch on the other.
              EXPECT_EQ(600u, r.radio("wifi0")->bgscan_interval);
              EXPECT_EQ(0u, r.radio("wifi0")->bgscan_enable);
          } },
        // The configuration writers give the value; "false" must not turn
        // it on.
        { "airtime fairness true", "config controllers wlan radios wifi0 airtime-fairness true\n",
          [](Outcome &r) { EXPECT_EQ(1u, r.radio("wifi0")->airtime_fairness); } },
        { "airtime fairness false", "config controllers wlan radios wifi0 airtime-fairness false\n",
          [](Outcome &r) { EXPECT_EQ(0u, r.radio("wifi0")->airtime_fairness); } },
        { "airtime fairness unset", "", [](Outcome &r) { EXPECT_EQ(0u, r.radio("wifi0")->airtime_fairness); } },
        { "5 GHz priority", "config system wlan band-steering 5ghz_prio enable\n",
          [](Outcome &r) { EXPECT_EQ(1, r.device->lbd.prio_5ghz); } },
        { "3 of 5 streams capped", "add monitor controllers wlan radios wifi0 caps spatial-streams 9\n",
          [](Outcome &r) {
              // The stream capabilities are now 1, 2 and 9. The highest, 9, is cut to 4, and four
              // streams give the mask (1 << 4) - 1 = 15.
              EXPECT_EQ(4, r.radio("wifi0")->spatial_streams);
              EXPECT_EQ(15, r.radio("wifi0")->rx_antenna);
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome run;
        discoverFrom(std::string(kBase) + c.extra, &run);
        // The checks dereference the device, so a null one ends the test here and the rows after
        // it do not run.
        ASSERT_NE(nullptr, run.device);
        c.check(run);
    }
    // Without "interfaces wlan" or the rekeying and wmm nodes.
    std::string base = kBase;
    // Cuts at the first interface line. This removes all of them only because they stand together
    // at the end of kBase; a radio line placed after them would be lost too.
    std::string radiosOnly = base.substr(0, base.find("config interfaces wlan"));
    Outcome run;
    discoverFrom(radiosOnly, &run);
    ASSERT_NE(nullptr, run.device);
    EXPECT_TRUE(dl_list_empty(&run.radio("wifi0")->interfaces));
    EXPECT_TRUE(logged("No 'interfaces wlan' configuration found", LOG_DEBUG));

    std::string lean;
    // Copies kBase line by line. Each line has to end in a newline: without one, find() would
    // return npos, end + 1 would wrap to 0 and the loop would start over.
    for (size_t at = 0, end; at < base.size(); at = end + 1) {
        end = base.find('\n', at);
        std::string line = base.substr(at, end - at);
        if (line.find("group-rekeying") == std::string::npos && line.find(" wmm ") == std::string::npos)
            lean += line + "\n";
    }
    Outcome leanRun;
    discoverFrom(lean, &leanRun);
    ASSERT_NE(nullptr, leanRun.device);
    EXPECT_EQ(0u, leanRun.iface("wifi0", "wlan0")->security.group_rekey);
    EXPECT_EQ(0u, leanRun.iface("wifi0", "wlan0")->wmm);
    EXPECT_TRUE(loggedContaining("security group-rekeying' is missing"));
    EXPECT_TRUE(loggedContaining("type access-point wmm' is missing"));
}

// Each row makes one addition to the valid kBase that must turn the whole discovery down, leaving
// a null device. The two blocks at the end are the accepted counterparts of refused rows.
TEST_F(DiscoveryTest, Refusals)
{
    const std::string r = "config controllers wlan radios wifi0 ";
    const std::string i = "config interfaces wlan wlan0 ";
    const std::string ap = i + "type access-point ";
    // The limits in the length messages are first refused lengths: an ssid of 32 characters fails
    // against '32', so at most 31 fit, and a passphrase of 65 fails against '65', so at most 64
    // fit.
    struct Case {
        std::string extra;
        const char *log;     // a line logged
        const char *stdout_; // what standard output shows, if anything
    } cases[] = {
        { "config controllers wlan country XX\n", "Country 'XX' not allowed by regulatory domain",
          "Country 'XX' not allowed by regulatory domain" },
        { r + "band 2.4GHz\n" + "config controllers wlan radios wifi0 channel 165\n",
          "Channel '165' is not allowed by regulatory domain", "Channel '165' is not allowed by regulatory domain" },
        { r + "channel 300\n", "The value '300' of 'channel' is out of range", "" },
        { r + "channel 44x\n", "The value '44x' of 'channel' is out of range", "" },
        { r + "tx-power dbm 256\n", "The value '256' of 'tx-power dbm' is out of range", "" },
        { r + "auto-channel-selection blocked-channels 36,,40\n", "Invalid blocked channel list '36,,40'", "" },
        { "config controllers wlan installation outdoor\n", "Channel '36' is not allowed by regulatory domain",
          "Channel '36' is not allowed by regulatory domain" },
        { ap + "ssid " + std::string(32, 'x') + "\n",
          "The field 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' is greater '32' than permitted '32'", "" },
        { ap + "disable-rates 802.11g 1,2\n", "Selected phy doesn't support 802.11g rates",
          "Selected phy doesn't support 802.11g rates" },
        { ap + "dot11r fast-transition sideways\n", "Selected 'fast-transition' type is unsupported",
          "Selected 'fast-transition' type is unsupported" },
        { ap + "dtim 256\n", "The value '256' of 'dtim' is out of range", "" },
        { i + "phy wifi7\n", "Controller is missing for interface 'wlan0'", "" },
        { "config interfaces wlan wlan9 type access-point ssid x\n", "Configuration node 'phy' is missing",
          "Configuration node 'phy' is missing" },
        { "config interfaces wlan wlan9 phy wifi0\n", "Configuration node 'type access-point' is missing",
          "Configuration node 'type access-point' is missing" },
        { "config interfaces wlan wl;an9 phy wifi0\n", "Invalid interface name 'wl;an9'", "" },
        { i + "bridge-group bridge br/0\n", "Invalid interface name 'br/0'", "" },
        { ap + "security psk-passphrase " + std::string(65, 'p') + "\n",
          "The field '<hidden>' is greater '65' than permitted '65'", "" },
        { ap + "security radius-profile corp\n", "Cannot get 'system wlan radius corp' for interface 'wlan0'", "" },
        { ap + "security radius-profile \"a b\"\n", "Cannot get 'system wlan radius a b' for interface 'wlan0'",
          "" },
        { ap + "security radius-profile corp\nconfig system wlan radius corp auth serverip 1234567890123456\n",
          "The field '1234567890123456' is greater '16' than permitted '16'", "" },
        { ap + "security akm ft-dot1x\n", "No valid FT key-holder key in '/etc/zemo/acfg_r0kh_key' for interface "
                                          "'wlan0'", "" },
        { "add monitor controllers wlan radios wifi12 caps bands 5GHz\n", "Invalid radio name 'wifi12'", "" },
        // A country is two letters: neither cut nor padded.
        { "config controllers wlan country DEU\n", "Invalid country 'DEU'", "" },
        { "config controllers wlan country D\n", "Invalid country 'D'", "" },
        // A value longer than its read buffer is an error, not an absent leaf.
        { "config controllers wlan country " + std::string(200, 'D') + "\n", "Cannot read 'country'", "" },
        { r + "channel " + std::string(200, '3') + "\n", "Cannot read 'channel'", "" },
        { r + "short-gi " + std::string(200, 't') + "\n", "Cannot read 'short-gi'", "" },
        { r + "tx-power dbm " + std::string(200, '1') + "\n", "Cannot read 'tx-power dbm'", "" },
        { r + "auto-channel-selection blocked-channels " + std::string(1100, '3') + "\n",
          "Cannot read 'auto-channel-selection blocked-channels'", "" },
        { i + "bridge-group bridge " + std::string(80, 'b') + "\n", "Cannot read 'bridge-group bridge'", "" },
        { ap + "dtim " + std::string(200, '2') + "\n", "Cannot read 'dtim'", "" },
        { ap + "disable-rates 802.11a " + std::string(600, '6') + "\n", "Cannot read 'disable-rates 802.11a'", "" },
        { ap + "dot11r fast-transition " + std::string(600, 'o') + "\n", "Cannot read 'dot11r fast-transition'",
          "" },
        { ap + "security radius-profile " + std::string(200, 'c') + "\n", "Cannot read 'radius-profile'", "" },
        // A radio able to use both bands and not told which: no domain allows both at once.
        { "add monitor controllers wlan radios wifi0 caps bands 2.4GHz\n", "Band not allowed by regulatory domain",
          "Band not allowed by regulatory domain" },
    };
    // These checks are EXPECT, not ASSERT, so one row that goes wrong does not hide the results of
    // the rest.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extra);
        Outcome run;
        discoverFrom(std::string(kBase) + c.extra, &run);
        EXPECT_EQ(nullptr, run.device);
        EXPECT_TRUE(logged(c.log)) << c.log;
        // The general failure line must come in addition to the specific cause checked above.
        EXPECT_TRUE(logged("Device discover failed"));
        // Compares the whole output, so an empty string demands silence and a message must come
        // without a trailing newline.
        EXPECT_EQ(c.stdout_, run.out);
    }
    // The same 802.11g list on a 2.4 GHz radio, and FT-802.1X with its key.
    {
        Outcome run;
        // kBase offers only 5 GHz, so the 2.4 GHz capability is added, that band is chosen
        // explicitly, and channel 6 replaces 36. Rates 1 and 2 are bits 0 and 1, hence the mask 3.
        discoverFrom(std::string(kBase) + "add monitor controllers wlan radios wifi0 caps bands 2.4GHz\n" +
                         r + "band 2.4GHz\n" + r + "channel 6\n" + ap + "disable-rates 802.11g 1,2\n",
                     &run);
        ASSERT_NE(nullptr, run.device);
        EXPECT_EQ(3, run.iface("wifi0", "wlan0")->disabled_rates);
    }
    {
        // Written only after the table has run, because its ft-dot1x row expects that no key file
        // exists.
        std::ofstream(ACFG_R0KH_KEY_FILE) << "5a0e7d92b6f4831e0c5d9a27f3b6e048\n";
        // The stream creates the file with a mode that depends on the umask, so owner-only access
        // is set explicitly before discovery reads the key.
        chmod(ACFG_R0KH_KEY_FILE, 0600);
        Outcome run;
        discoverFrom(std::string(kBase) + ap + "security akm ft-dot1x\n", &run);
        ASSERT_NE(nullptr, run.device);
        EXPECT_EQ(CONF_FT_AKM_DOT1X, run.iface("wifi0", "wlan0")->security.ft_akm);
        // Removed again so that a repeated run of the table finds no key.
        unlink(ACFG_R0KH_KEY_FILE);
    }
}

TEST_F(DiscoveryTest, MissingPlatformValues)
{
    std::string base = kBase;
    Outcome noMac;
    // Drops everything up to the first newline, which is the base-mac line. This works only while
    // that line stays first in kBase.
    discoverFrom(base.substr(base.find('\n') + 1), &noMac);
    EXPECT_EQ(nullptr, noMac.device);
    EXPECT_TRUE(logged("Base mac address is missing"));

    // The seed is complete this time, so the missing domain file is the only cause. SetUp() writes
    // it again for the next test.
    unlink(SPECTRA_DOMAIN_FILE);
    Outcome noDomain;
    discoverFrom(base, &noDomain);
    EXPECT_EQ(nullptr, noDomain.device);
    EXPECT_TRUE(logged("Cannot get regulatory domain"));
    EXPECT_TRUE(logged("Cannot init 'device'"));
}

TEST_F(DiscoveryTest, ProgramWithoutRadiosExitsOne)
{
    std::ofstream("/tmp/seed") << kBase;
    // The program under test is a separate process, so discoverFrom() cannot serve it. The daemon
    // has to stay in scope until system() has returned.
    cfgd_testing::Daemon cfgd({ "--seed", "/tmp/seed" });
    // An unset emulator variable leaves just a leading blank, which the shell ignores.
    std::string cmd = std::string(getenv("ZEMO_TEST_EMULATOR") ? getenv("ZEMO_TEST_EMULATOR") : "") + " " +
                      QCA_ARIX_CONF_BINARY + " ignored args";
    // The shell reports 127 for a program it cannot find, so a missing binary does not pass as the
    // expected 1.
    EXPECT_EQ(1, WEXITSTATUS(system(cmd.c_str())));
}

} // namespace
