// Translation and apply of whole models against the simulated driver, the
// hostapd / wpa_supplicant stand-in and listeners for the radio monitor and
// the interface event: what a first run, a rerun and a small change send,
// the edge cases of the diff, a failed step, and the profile file.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_notify.h"
#include "acfg_security.h"
#include "acfg_test_support.h"
#include "arix_acfg.h"
#include "conf_model_fixture.h"
#include "log_capture.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;
using conf_fixture::Model;

const char kProfile0[] = ACFG_STATE_DIR "/acfg_profile_wifi0.bin";
const char kProfile1[] = ACFG_STATE_DIR "/acfg_profile_wifi1.bin";
// Owner of what another local user plants.
const uid_t kOtherUid = 65534;

const char kRadios[] = "radio wifi0 mac 00:11:22:33:44:f0\n"
                       "radio wifi1 mac 00:11:22:33:44:f1\n";

std::string fileText(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t u32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

class ApplyTest : public acfg_test::CtrlsimSuite {
protected:
    static void SetUpTestSuite()
    {
        CtrlsimSuite::SetUpTestSuite();
        acfg_driver_ioctl = simwifi_ioctl;
        mon_ = new acfg_test::Listener(ACFG_MON_SOCKET, SOCK_STREAM);
        mon_->answer("ok");
        app_ = new acfg_test::Listener(ACFG_APP_SOCKET, SOCK_DGRAM);
    }
    static void TearDownTestSuite()
    {
        delete mon_;
        delete app_;
        CtrlsimSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        simwifi_testing::reset(kRadios);
        unlink(kProfile0);
        unlink(kProfile1);
        // Both stand-ins start empty: BSSes of an earlier case go.
        for (const char *vap : { "wlan0", "wlan1", "wlan2", "wlan5", "sta0" })
            ctrl_->send("/var/run/hostapd/global", std::string("REMOVE ") + vap);
        for (const char *vap : { "sta0" })
            ctrl_->send("/var/run/wpa_supplicant/global", std::string("INTERFACE_REMOVE ") + vap);
        take();
    }

    struct Built {
        conf_controller_t *r0, *r1;
        conf_interface_t *office, *lobby, *guest;
        // One a case adds to the model of build().
        conf_interface_t *added = nullptr;
    };

    // Two radios: wifi0 (5 GHz) with a WPA2 and an open access point,
    // wifi1 (2.4 GHz) with an open one.
    Built build(Model &m)
    {
        Built b;
        b.r0 = m.radio("wifi0");
        b.r1 = m.radio("wifi1", false);
        b.office = m.wpa2(b.r0, "wlan0", "office", "passphrase1");
        b.lobby = m.ap(b.r0, "wlan1", "lobby");
        b.guest = m.ap(b.r1, "wlan2", "guest");
        return b;
    }

    // The model of build() applied once, with what that sent dropped.
    Built applied(Model &m)
    {
        Built b = build(m);
        EXPECT_EQ(1, run(m)) << acfg_get_errstr();
        take();
        return b;
    }

    // The profile file of radio wifi0 once the model is applied.
    std::string appliedImage(Model &m)
    {
        applied(m);
        return fileText(kProfile0);
    }

    // One run: its result, with everything it sent in take().
    int run(Model &m)
    {
        clearLogs();
        conf_controller_t *c;
        dl_list_for_each(c, &m.dev.controllers, conf_controller_t, list) {
            conf_interface_t *i;
            dl_list_for_each(i, &c->interfaces, conf_interface_t, list)
                i->already_created = 0;
        }
        return arix_to_acfg(&m.dev);
    }

    // Driver requests (presence checks left out), hostapd and
    // wpa_supplicant commands, monitor requests and events, in that order.
    static Lines take()
    {
        Lines out;
        for (const std::string &line : simwifi_testing::journal()) {
            const size_t a = line.find(' '), b = line.find(' ', a + 1);
            const std::string ifname = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            if (line.compare(0, 4, "pvt ") != 0) {
                if (line.compare(0, 12, "SIOCSIFFLAGS") == 0)
                    out.push_back("flags " + ifname);
                continue;
            }
            const size_t c = line.find(' ', b + 1);
            const unsigned cmd = (unsigned)std::stoul(line.substr(b + 1, c - b - 1));
            const std::vector<unsigned char> d = simwifi_testing::requestBytes(line);
            char text[128];
            switch (cmd) {
            case ACFG_REQ_CREATE_VAP:
                snprintf(text, sizeof text, "create %s %s", ifname.c_str(), (const char *)&d[0]);
                break;
            case ACFG_REQ_DELETE_VAP:
                snprintf(text, sizeof text, "delete %s", ifname.c_str());
                break;
            case ACFG_REQ_SET_RADIO_PARAM:
            case ACFG_REQ_SET_VAP_PARAM:
                snprintf(text, sizeof text, "%s %s %u=%d", cmd == ACFG_REQ_SET_RADIO_PARAM ? "radio" : "vap",
                         ifname.c_str(), u32(d, 0), (int)u32(d, 4));
                break;
            case ACFG_REQ_SET_CHANNEL:
                snprintf(text, sizeof text, "chan %s %u", ifname.c_str(), d[0]);
                break;
            case ACFG_REQ_SET_HW_ADDR:
                snprintf(text, sizeof text, "hwaddr %s %02x", ifname.c_str(), d[7]);
                break;
            default:
                snprintf(text, sizeof text, "cmd %u %s", cmd, ifname.c_str());
            }
            out.push_back(text);
        }
        simwifi_testing::clearJournal();
        for (const std::string &c : ctrl_->commands())
            out.push_back("ctrl " + c);
        ctrl_->clearJournal();
        for (const std::string &r : mon_->requests())
            out.push_back("mon " + r);
        for (const std::string &e : app_->datagrams())
            out.push_back("event " + e);
        return out;
    }

    static size_t count(const Lines &lines, const std::string &prefix)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; });
    }

    // What every run sends for the model of build() besides changes.
    static Lines unchanged()
    {
        return { "vap wlan0 311=0", "vap wlan1 311=0", "vap wlan2 311=0", "ctrl wlan0 STATUS", "ctrl wlan1 STATUS",
                 "ctrl wlan2 STATUS", "event ACFG-EVENT-INTERFACE-ADD-DEL", "event ACFG-EVENT-INTERFACE-ADD-DEL" };
    }

    static Lines sorted(Lines l)
    {
        std::sort(l.begin(), l.end());
        return l;
    }

    static inline acfg_test::Listener *mon_ = nullptr;
    static inline acfg_test::Listener *app_ = nullptr;
};

TEST_F(ApplyTest, FirstRunCreatesEverythingAndAnUnchangedRerunSendsNothingElse)
{
    Model m;
    const Built b = build(m);
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    EXPECT_TRUE(logged("No previous profile found for 'wifi0'", LOG_DEBUG));
    EXPECT_TRUE(logged("Configuration for controller 'wifi1' successfully applied", LOG_DEBUG));
    EXPECT_TRUE(logged("Configuration successfully applied", LOG_DEBUG));
    Lines first = take();
    for (const char *line : { "create wifi0 wlan0", "create wifi0 wlan1", "create wifi1 wlan2", "hwaddr wifi0 00",
                              "hwaddr wifi1 ff", "radio wifi0 8219=2114884", "radio wifi0 4097=3",
                              "radio wifi0 8213=-70", "radio wifi1 4301=2", "chan wlan0 36", "chan wlan2 6",
                              "ctrl global ADD wlan0 /var/run/hostapd atheros",
                              "mon set controllers wlan radios wifi0 background-scanning sweep-interval 3600",
                              "mon set controllers wlan radios wifi1 background-scanning sweep-interval 3600" })
        EXPECT_EQ(1u, count(first, line)) << line;
    // Radio parameters go once, though the radios had no VAP before.
    EXPECT_EQ(1u, count(first, "radio wifi0 4098=")) << testing::PrintToString(first);
    EXPECT_EQ(0u, count(first, "mon set controllers wlan radios wifi0 background-scanning enabled"));
    EXPECT_EQ(2u, count(first, "event "));
    struct stat st;
    ASSERT_EQ(0, stat(kProfile0, &st));
    EXPECT_EQ((off_t)sizeof(acfg_wlan_profile_t), st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(ACFG_STATE_DIR, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);

    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    EXPECT_TRUE(logged("Recovered '671280' bytes from profile '/run/qca-arix-conf/acfg_profile_wifi0.bin'", LOG_DEBUG));
    EXPECT_EQ(sorted(unchanged()), sorted(take()));

    // One field: only its own request besides the unchanged ones.
    b.lobby->dtim = 5;
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines change = unchanged();
    change.push_back("vap wlan1 28=5");
    EXPECT_EQ(sorted(change), sorted(take()));
    ASSERT_EQ(1, run(m));
    EXPECT_EQ(sorted(unchanged()), sorted(take()));
}

TEST_F(ApplyTest, RenameRemoveAllAndChannel)
{
    Model m;
    const Built b = applied(m);
    conf_controller_t *r0 = b.r0, *r1 = b.r1;
    conf_interface_t *office = b.office;

    // Renaming: the old VAP and its BSS go, the new one comes.
    snprintf(office->name, sizeof office->name, "wlan5");
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines renamed = take();
    for (const char *line : { "delete wlan0", "ctrl global REMOVE wlan0", "create wifi0 wlan5",
                              "ctrl global ADD wlan5 /var/run/hostapd atheros" })
        EXPECT_EQ(1u, count(renamed, line)) << line << testing::PrintToString(renamed);
    EXPECT_EQ(0u, count(renamed, "delete wlan1"));
    EXPECT_EQ(0u, count(renamed, "radio "));

    // Changing only the channel: down, channel on the first access point, up.
    r0->channel = 40;
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines chan = take();
    Lines expected = { "vap wlan5 311=0", "vap wlan1 311=0", "vap wlan2 311=0", "ctrl wlan5 STATUS",
                       "ctrl wlan5 DISABLE", "ctrl wlan1 STATUS", "ctrl wlan1 DISABLE", "chan wlan5 40",
                       "ctrl wlan5 STATUS", "ctrl wlan5 ENABLE", "ctrl wlan1 STATUS", "ctrl wlan1 ENABLE",
                       "ctrl wlan2 STATUS", "event ACFG-EVENT-INTERFACE-ADD-DEL",
                       "event ACFG-EVENT-INTERFACE-ADD-DEL" };
    EXPECT_EQ(sorted(expected), sorted(chan));

    // Removing every VAP of a radio stores its parameters unset, so the
    // next VAP brings them all again.
    conf_interface_t *guest = b.guest;
    m.remove(guest);
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines removed = take();
    EXPECT_EQ(1u, count(removed, "delete wlan2"));
    EXPECT_EQ(1u, count(removed, "ctrl global REMOVE wlan2"));
    acfg_wlan_profile_t *stored = (acfg_wlan_profile_t *)malloc(sizeof(acfg_wlan_profile_t));
    std::ifstream(kProfile1, std::ios::binary).read((char *)stored, sizeof *stored);
    acfg_wlan_profile_radio_params_t unset;
    acfg_init_radio_params(&unset);
    strcpy(unset.radio_name, "wifi1");
    EXPECT_EQ(0, stored->num_vaps);
    EXPECT_EQ(0, memcmp(&unset, &stored->radio_params, sizeof unset));
    free(stored);

    dl_list_add_tail(&r1->interfaces, &guest->list);
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines back = take();
    for (const char *line : { "create wifi1 wlan2", "radio wifi1 8219=", "radio wifi1 4097=3", "radio wifi1 8203=1",
                              "mon set controllers wlan radios wifi1 background-scanning sweep-interval 3600",
                              "chan wlan2 6" })
        EXPECT_EQ(1u, count(back, line)) << line << testing::PrintToString(back);
}

TEST_F(ApplyTest, FailedStepFailsTheRunAndIsNotRepeated)
{
    Model m;
    const Built b = applied(m);
    conf_controller_t *r0 = b.r0;
    conf_interface_t *lobby = b.lobby, *office = b.office;
    lobby->dtim = 5;
    office->dtim = 7;
    // A VAP created ahead of them in the same pass.
    conf_interface_t *added = m.ap(r0, "wlan5", "new");
    m.remove(added);
    dl_list_add(&r0->interfaces, &added->list);
    simwifi_testing::setState(simwifi_testing::state() + "\nfault pvt:55 EIO wlan1\n");
    acfg_reset_errstr();
    EXPECT_EQ(0, run(m));
    EXPECT_TRUE(logged("Cannot set profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' because error '16'", LOG_ERR));
    EXPECT_TRUE(logged("Cannot configure radio module 'wifi0'", LOG_ERR));
    // The library's causes reach the log once each, line by line, and its
    // buffer is left empty.
    const std::string cause = "Radio 'wifi0': acfg_modify_profile: Failed to modify AP VAP!";
    EXPECT_EQ(1, std::count_if(capturedLogs().begin(), capturedLogs().end(),
                               [&](const LogLine &l) { return l.text == cause && l.level == LOG_ERR; }));
    EXPECT_TRUE(loggedContaining("Radio 'wifi0': acfg_set_profile: Failed to set VAP profile"));
    EXPECT_STREQ("", acfg_get_errstr());
    // The VAP changed before the failure is put back; wifi1 is not touched.
    Lines failed = take();
    EXPECT_EQ(1u, count(failed, "vap wlan0 28=7")) << testing::PrintToString(failed);
    EXPECT_EQ(1u, count(failed, "vap wlan0 28=2"));
    // The created VAP is not taken back to unset values.
    EXPECT_EQ(1u, count(failed, "vap wlan5 28=2"));
    EXPECT_EQ(0u, count(failed, "vap wlan5 28=0"));
    EXPECT_EQ(0u, count(failed, "vap wlan2 "));
    EXPECT_EQ(0u, count(failed, "event "));

    // The next run diffs against what was attempted: the failed change is
    // not sent again.
    std::string state = simwifi_testing::state();
    const size_t fault = state.find("fault ");
    simwifi_testing::setState(state.erase(fault, state.find('\n', fault) - fault));
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines expected = unchanged();
    expected.push_back("vap wlan5 311=0");
    expected.push_back("ctrl wlan5 STATUS");
    EXPECT_EQ(sorted(expected), sorted(take()));
}

TEST_F(ApplyTest, ProfileFileThatCannotBeTrusted)
{
    Model m;
    const std::string image = appliedImage(m);
    ASSERT_EQ(sizeof(acfg_wlan_profile_t), image.size());
    const size_t vapCount = offsetof(acfg_wlan_profile_t, num_vaps);
    const size_t firstName = offsetof(acfg_wlan_profile_t, vap_params);
    const size_t generic = offsetof(acfg_wlan_profile_t, generic_vaps) + offsetof(acfg_wlan_generic_vaps_t, size);
    struct Row {
        const char *what;
        std::string bytes;
        const char *log;
    } rows[] = {
        { "one byte short", image.substr(0, image.size() - 1),
          "Profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' has an unexpected lenght. Using empty profile" },
        { "33 VAPs", image.substr(0, vapCount) + '\x21' + image.substr(vapCount + 1),
          "Profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' is inconsistent (VAP count 33 or generic VAP count 3 over 32). "
          "Using empty profile" },
        { "generic list over its array", image.substr(0, generic) + '\xff' + image.substr(generic + 1), nullptr },
        { "name without terminator", image.substr(0, firstName) + std::string(16, 'w') + image.substr(firstName + 16),
          "Profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' is inconsistent (VAP slot 0 is inconsistent). Using empty profile" },
        { "name with a slash", image.substr(0, firstName) + "../x" + image.substr(firstName + 4),
          "Profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' is inconsistent (VAP slot 0 is inconsistent). Using empty profile" },
        { "longer", image + "tail", "Recovered '671280' bytes from profile '/run/qca-arix-conf/acfg_profile_wifi0.bin'" },
    };
    for (const Row &r : rows) {
        std::ofstream(kProfile0, std::ios::binary | std::ios::trunc) << r.bytes;
        ASSERT_EQ(1, run(m)) << r.what << acfg_get_errstr();
        if (r.log) {
            EXPECT_TRUE(logged(r.log)) << r.what;
        }
        Lines sent = take();
        const bool fresh = r.log && strstr(r.log, "Using empty profile");
        // A fresh profile recreates the radio's VAPs: their interfaces are
        // removed first since no profile lists them.
        EXPECT_EQ(fresh || !r.log ? 1u : 0u, count(sent, "delete wlan1")) << r.what;
        EXPECT_EQ(fresh || !r.log ? 1u : 0u, count(sent, "create wifi0 wlan1")) << r.what;
        EXPECT_EQ(0u, count(sent, "create wifi1 ")) << r.what;
    }

    // A link in place of the file is neither followed on reading nor
    // written through.
    std::ofstream("/tmp/elsewhere") << "keep";
    unlink(kProfile0);
    ASSERT_EQ(0, symlink("/tmp/elsewhere", kProfile0));
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    EXPECT_TRUE(logged("No previous profile found for 'wifi0'"));
    struct stat st;
    ASSERT_EQ(0, lstat(kProfile0, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::string kept;
    std::getline(std::ifstream("/tmp/elsewhere"), kept);
    EXPECT_EQ("keep", kept);
}

// A value the library refuses before applying it is not stored: the next
// runs retry it against what the radio has, without recreating anything,
// and once it is mended nothing more is sent.  A refused interface the last
// run did not have is stored as never applied, not as the unused slot after
// the last one: it is neither deleted nor made again while refused, and
// gets its values once, when mended.
TEST_F(ApplyTest, RefusedValueIsNotStored)
{
    struct Row {
        const char *what;
        std::function<void(Model &, Built &)> spoil;
        std::function<void(Built &)> mend;
    } rows[] = {
        { "SSID with a line feed",
          [](Model &, Built &b) { snprintf(b.lobby->ssid, sizeof b.lobby->ssid, "lob\nby"); },
          [](Built &b) { snprintf(b.lobby->ssid, sizeof b.lobby->ssid, "lobby"); } },
        { "passphrase of seven characters",
          [](Model &, Built &b) {
              snprintf(b.office->security.passphrase, sizeof b.office->security.passphrase, "seven77");
          },
          [](Built &b) {
              snprintf(b.office->security.passphrase, sizeof b.office->security.passphrase, "passphrase1");
          } },
        { "new interface with a line feed in its SSID",
          [](Model &m, Built &b) { b.added = m.ap(b.r0, "wlan5", "ne\nw"); },
          [](Built &b) { snprintf(b.added->ssid, sizeof b.added->ssid, "new"); } },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        Model m;
        Built b = applied(m);
        r.spoil(m, b);
        EXPECT_EQ(0, run(m));
        take();
        EXPECT_EQ(0, run(m));
        Lines retried = take();
        EXPECT_EQ(0u, count(retried, "delete ")) << testing::PrintToString(retried);
        EXPECT_EQ(0u, count(retried, "create ")) << testing::PrintToString(retried);
        EXPECT_FALSE(loggedContaining("Using empty profile"));
        r.mend(b);
        ASSERT_EQ(1, run(m)) << acfg_get_errstr();
        Lines quiet = unchanged();
        if (b.added) {
            // Its VAP came with the refused run; its BSS comes now, once.
            Lines mended = take();
            EXPECT_EQ(0u, count(mended, "create ")) << testing::PrintToString(mended);
            EXPECT_EQ(0u, count(mended, "delete ")) << testing::PrintToString(mended);
            EXPECT_EQ(1u, count(mended, "ctrl global ADD wlan5 ")) << testing::PrintToString(mended);
            ASSERT_EQ(1, run(m)) << acfg_get_errstr();
            quiet.push_back("vap wlan5 311=0");
            quiet.push_back("ctrl wlan5 STATUS");
        }
        EXPECT_EQ(sorted(quiet), sorted(take()));
    }
}

// What another user could leave at the profile's name: it is neither read
// nor waited on, and the run replaces it with the profile.
TEST_F(ApplyTest, ProfileNamePlantedByAnotherUser)
{
    Model m;
    const std::string image = appliedImage(m);
    ASSERT_EQ(sizeof(acfg_wlan_profile_t), image.size());
    std::ofstream("/tmp/good-image", std::ios::binary) << image;
    struct Row {
        const char *what;
        std::function<int()> plant;
    } rows[] = {
        { "fifo", [] { return mkfifo(kProfile0, 0666); } },
        { "directory",
          [] {
              return mkdir(kProfile0, 0777) == 0 && mkdir((std::string(kProfile0) + "/sub").c_str(), 0777) == 0 &&
                             chown((std::string(kProfile0) + "/sub").c_str(), kOtherUid, kOtherUid) == 0
                         ? 0
                         : -1;
          } },
        { "socket",
          [] {
              int s = socket(AF_UNIX, SOCK_STREAM, 0);
              struct sockaddr_un a = {};
              a.sun_family = AF_UNIX;
              snprintf(a.sun_path, sizeof a.sun_path, "%s", kProfile0);
              int r = bind(s, (struct sockaddr *)&a, sizeof a);
              close(s);
              return r;
          } },
        // A good image behind a link or in another user's file is still not
        // this program's.
        { "symlink to a good image", [] { return symlink("/tmp/good-image", kProfile0); } },
        { "good image owned by another user",
          [&image] {
              std::ofstream(kProfile0, std::ios::binary) << image;
              return 0;
          } },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        unlink(kProfile0);
        ASSERT_EQ(0, r.plant());
        ASSERT_EQ(0, lchown(kProfile0, kOtherUid, kOtherUid));
        // A run that waited on the name would be ended here.
        alarm(120);
        ASSERT_EQ(1, run(m)) << acfg_get_errstr();
        alarm(0);
        EXPECT_TRUE(logged("Profile '/run/qca-arix-conf/acfg_profile_wifi0.bin' is not a file of this program. "
                           "Using empty profile", LOG_INFO));
        Lines sent = take();
        EXPECT_EQ(1u, count(sent, "create wifi0 wlan1")) << testing::PrintToString(sent);
        struct stat st;
        ASSERT_EQ(0, lstat(kProfile0, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        // The run after that good one sends no set.
        ASSERT_EQ(1, run(m)) << acfg_get_errstr();
        EXPECT_EQ(sorted(unchanged()), sorted(take()));
    }
    // The link's target was not written through.
    EXPECT_EQ(image, fileText("/tmp/good-image"));
}

// A state directory that others may use (an older run's, or planted) is
// closed to root alone before the run writes anything in it.
TEST_F(ApplyTest, OpenStateDirectoryIsClosedFirst)
{
    for (const mode_t mode : { 0770, 0707 }) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        SetUp();
        ASSERT_TRUE(mkdir(ACFG_STATE_DIR, 0700) == 0 || errno == EEXIST);
        ASSERT_EQ(0, chmod(ACFG_STATE_DIR, mode));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, ACFG_STATE_DIR, IN_ATTRIB | IN_CREATE | IN_MOVED_TO), 0);
        Model m;
        build(m);
        ASSERT_EQ(1, run(m)) << acfg_get_errstr();
        // The first change is the directory's own mode, before any name.
        alignas(struct inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        close(watch);
        ASSERT_GE(got, (ssize_t)sizeof(struct inotify_event));
        const struct inotify_event *first = (const struct inotify_event *)events;
        EXPECT_EQ((uint32_t)(IN_ATTRIB | IN_ISDIR), first->mask);
        EXPECT_EQ(0u, first->len);
        EXPECT_GT(got, (ssize_t)sizeof(struct inotify_event)); // the profiles came after
        struct stat st;
        ASSERT_EQ(0, stat(ACFG_STATE_DIR, &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        ASSERT_EQ(0, stat(kProfile0, &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
}

// The owner replaces the installed key-holder key: the FT-802.1X access
// points get it with their command list and a RELOAD, once.
TEST_F(ApplyTest, ReplacedKeyHolderKeyReachesHostapd)
{
    const std::string keyA = "5a0e7d92b6f4831e0c5d9a27f3b6e048", keyB = "0123456789abcdef0123456789abcdef";
    auto install = [](const std::string &key) {
        mkdir("/etc/zemo", 0755);
        std::ofstream(ACFG_R0KH_KEY_FILE, std::ios::trunc) << key << "\n";
        chmod(ACFG_R0KH_KEY_FILE, 0600);
    };
    install(keyA);
    Model m;
    conf_controller_t *r0 = m.radio("wifi0");
    conf_interface_t *ft = m.ap(r0, "wlan0", "corp");
    ft->security.akm = 0;
    ft->security.ft_akm = CONF_FT_AKM_DOT1X;
    ft->security.framework = CONF_FRAMEWORK_RSN;
    ft->security.ciphers = CONF_CIPHER_AES_CCMP;
    snprintf(ft->security.auth_server, sizeof ft->security.auth_server, "10.0.0.1");
    snprintf(ft->security.auth_secret, sizeof ft->security.auth_secret, "radius-secret");
    ft->security.auth_port = 1812;
    snprintf(ft->security.nas_identifier, sizeof ft->security.nas_identifier, "nas1");
    ft->fast_transition = CONF_FT_OVER_THE_AIR;
    m.ap(r0, "wlan1", "lobby");

    const std::string r0khAll = "ctrl wlan0 SET r0kh ff:ff:ff:ff:ff:ff * ";
    const std::string r0khLocal = "ctrl wlan0 SET r0kh 00:00:00:00:00:00 00:00:00:00:00:00 ";
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines first = take();
    EXPECT_EQ(1u, count(first, r0khAll + keyA)) << testing::PrintToString(first);
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines again = take();
    EXPECT_EQ(0u, count(again, "ctrl wlan0 SET ")) << testing::PrintToString(again);
    EXPECT_EQ(0u, count(again, "ctrl wlan0 RELOAD"));

    install(keyB);
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines replaced = take();
    for (const std::string &line : { r0khAll + keyB, r0khLocal + keyB, std::string("ctrl wlan0 RELOAD") })
        EXPECT_EQ(1u, count(replaced, line)) << line << testing::PrintToString(replaced);
    // The open access point beside it is not touched.
    EXPECT_EQ(0u, count(replaced, "ctrl wlan1 SET "));
    EXPECT_EQ(0u, count(replaced, "ctrl wlan1 RELOAD"));
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines after = take();
    EXPECT_EQ(0u, count(after, "ctrl wlan0 SET ")) << testing::PrintToString(after);
    EXPECT_EQ(0u, count(after, "ctrl wlan0 RELOAD"));

    // What the program remembers of the key is root's alone and not the key.
    std::string state;
    struct stat st;
    const std::string digest = std::string(ACFG_STATE_DIR) + "/r0kh_key.digest";
    ASSERT_EQ(0, lstat(digest.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    std::ifstream in(digest, std::ios::binary);
    state.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(std::string::npos, state.find(keyB));
    EXPECT_EQ(std::string::npos, state.find(keyA));
    for (const LogLine &l : capturedLogs())
        EXPECT_EQ(std::string::npos, l.text.find(keyB)) << l.text;
    unlink(ACFG_R0KH_KEY_FILE);
}

TEST_F(ApplyTest, StationAndAccessPointCreatedOnOneRadio)
{
    Model m;
    conf_controller_t *r0 = m.radio("wifi0");
    m.station(r0, "sta0", "uplink", "stapass1");
    m.ap(r0, "wlan0", "office");
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines sent = take();
    EXPECT_EQ(1u, count(sent, "create wifi0 sta0"));
    EXPECT_EQ(1u, count(sent, "create wifi0 wlan0"));
    EXPECT_LE(1u, count(sent, "flags sta0"));
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    EXPECT_EQ(0u, count(take(), "create "));
}

TEST_F(ApplyTest, RadioWithThirtyTwoVaps)
{
    Model m;
    conf_controller_t *r0 = m.radio("wifi0");
    char name[16];
    for (int i = 0; i < 32; i++) {
        snprintf(name, sizeof name, "wlan%d", i);
        m.ap(r0, name, "x");
    }
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    EXPECT_EQ(32u, count(take(), "create wifi0 "));
    ASSERT_EQ(1, run(m)) << acfg_get_errstr();
    Lines again = take();
    EXPECT_EQ(0u, count(again, "create "));
    EXPECT_EQ(32u, count(again, "vap "));
    for (int i = 0; i < 32; i++) {
        snprintf(name, sizeof name, "wlan%d", i);
        ctrl_->send("/var/run/hostapd/global", std::string("REMOVE ") + name);
    }
}

} // namespace
