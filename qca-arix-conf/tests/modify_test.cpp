// VAP modification on the simulated driver (and hostapd's stand-in for the
// down steps and security): which requests a change sends, in order.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "acfg_vap.h"
#include "acfg_test_support.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;
using Vap = acfg_wlan_profile_vap_params_t;

// Builds a 32-bit value from four bytes, lowest first: 64 00 00 00 gives 100. The top byte is cast
// before its shift so that it cannot land in the sign bit of an int. Nothing here checks the
// length, so the request must hold at least at + 4 bytes.
uint32_t u32(const std::vector<unsigned char> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The driver requests of the journal, one short text each.
Lines requests()
{
    Lines out;
    for (const std::string &line : simwifi_testing::journal()) {
        // Journal lines of other kinds are skipped; what remains keeps the order of sending, which
        // the tests compare as a whole list.
        if (line.compare(0, 4, "pvt ") != 0)
            continue;
        // The search starts just past "pvt ": a is the space that ends the next field, b the space
        // after the command number, so the number lies between the two.
        const size_t a = line.find(' ', 4), b = line.find(' ', a + 1);
        const unsigned cmd = (unsigned)std::stoul(line.substr(a + 1, b - a - 1));
        const std::vector<unsigned char> d = simwifi_testing::requestBytes(line);
        char text[96];
        // Requests with a case of their own get a readable text. The default shows the first word
        // alone, as in "cmd 61=17", so a difference further into such a request does not show in
        // the lists.
        switch (cmd) {
        case ACFG_REQ_SET_VAP_PARAM:
            snprintf(text, sizeof text, "param %u=%u", u32(d, 0), u32(d, 4));
            break;
        case ACFG_REQ_SET_SSID:
            // The name starts after a leading word and is printed as a C string, so this relies on
            // a terminator in the request data.
            snprintf(text, sizeof text, "ssid %s", (const char *)&d[4]);
            break;
        case ACFG_REQ_SET_ATF_ADDSSID:
            // The name starts at byte 2 and the share is the word at 36. The share is in tenths of
            // a percent: the airtime row sets "40" and expects 400.
            snprintf(text, sizeof text, "atfssid %s %u", (const char *)&d[2], u32(d, 36));
            break;
        case ACFG_REQ_SET_BLOCKED_CHANS:
            // The first byte is the number of channels; the channels themselves are not shown, so
            // the tests compare counts.
            snprintf(text, sizeof text, "blocked %u", d[0]);
            break;
        case ACFG_REQ_ACL_ADDMAC:
        case ACFG_REQ_ACL_DELMAC:
            // The last octet stands for the whole address, so test addresses have to differ there,
            // as aa, bb and 11 do in the node list row.
            snprintf(text, sizeof text, "%s %02x", cmd == ACFG_REQ_ACL_ADDMAC ? "acladd" : "acldel", d[5]);
            break;
        default:
            snprintf(text, sizeof text, "cmd %u=%u", cmd, u32(d, 0));
        }
        out.push_back(text);
    }
    return out;
}

using acfg_test::unsetVap;

// An open access point as the translation builds one.
Vap openAp()
{
    // Fields not assigned below keep their unset value. FieldByField uses this profile for both
    // the new and the applied side, so the two are equal until a row changes one of them.
    Vap v = unsetVap("ath0", IEEE80211_M_HOSTAP);
    snprintf(v.ssid, sizeof v.ssid, "office");
    v.phymode = 17;
    v.pureg = 0;
    v.puren = 0;
    v.pureac = 0;
    v.hide_ssid = 0;
    v.beacon_interval = 100;
    v.dtim_period = 2;
    // The driver's parameter has the opposite sense: isolation 1 is sent as "param 20=0" and
    // isolation 0 as "param 20=1".
    v.client_isolation = 1;
    v.max_clients = 64;
    v.soft_limit = 0;
    v.dis_legacy = 0;
    v.wmm = 1;
    v.uapsd = 1;
    v.rrm = 0;
    v.wnm = 1;
    v.shortgi = 1;
    v.mcast_enhance = 0;
    v.qss_load = 0;
    v.nss = 2;
    // A changed beacon interval is sent for a primary VAP; the row that clears this flag on both
    // sides expects no request for it.
    v.primary_vap = 1;
    v.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_OPEN;
    v.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_NONE;
    return v;
}

class ModifyTest : public acfg_test::CtrlsimSuite {
protected:
    void SetUp() override
    {
        // The library reaches the driver through this function pointer; replacing it sends each
        // request to the simulation, whose journal requests() reads.
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0\nvap ath0 radio wifi0 opmode 3\nvap sta0 radio wifi0 opmode 2\n");
        // An earlier test or row may have removed the BSS, so it is added where it is missing.
        if (acfg_ctrl_iface_present("ath0", IEEE80211_M_HOSTAP) != 1)
            ctrl_->send("/var/run/hostapd/global", "ADD ath0 /var/run/hostapd atheros");
        // Some rows end with the BSS disabled and no RELOAD, so it is enabled again before the
        // next one looks at it.
        ctrl_->send("/var/run/hostapd/ath0", "ENABLE");
        // The set-up commands are dropped last, so commands() returns what the call under test
        // sent and nothing else.
        ctrl_->clearJournal();
        // The modification writes re_chan into these parameters, so they are initialised again
        // lest a former row's value be read as this row's result.
        acfg_init_radio_params(&radio_);
        acfg_reset_errstr();
    }
    acfg_wlan_profile_radio_params_t radio_;
};

// With an applied profile of unset values each field that openAp sets counts as changed, which
// makes this the check of the complete request order. The BSS is removed first, as for an access
// point that hostapd does not know yet.
TEST_F(ModifyTest, NewAccessPointAgainstUnsetValues)
{
    Vap n = openAp();
    Vap c = unsetVap("ath0", IEEE80211_M_HOSTAP);
    ctrl_->send("/var/run/hostapd/global", "REMOVE ath0");
    ctrl_->clearJournal();
    ASSERT_EQ(0u, acfg_wlan_vap_profile_modify(&n, &c, &radio_)) << acfg_get_errstr();
    // The vectors are compared element by element, so moving a request within the library fails
    // here even if its value is right. For example, beacon interval 100 appears as "param 29=100"
    // and 64 clients as "param 242=64".
    const Lines expected = {
        "ssid office", "cmd 61=17", // phymode
        "param 29=100", "param 18=1", "param 28=2",
        "param 37=0", "param 100=0", "param 332=0", "param 19=0",
        "param 196=1", "param 195=0",
        "param 20=0", // isolation on: no AP bridge
        "param 53=1", "param 94=0", "param 71=1", "param 242=64", "param 194=0", "param 282=2",
        // open security: the driver opened, then hostapd takes the BSS
        "cmd 64=0", "param 3=1", "param 15=0",
    };
    EXPECT_EQ(expected, requests());
    // This result comes back through the caller's radio parameters, not through the status.
    EXPECT_EQ(1, radio_.re_chan);
    // hostapd had no BSS: the down found nothing to do; the BSS was added.
    Lines ctrl = ctrl_->commands();
    // The size is asserted before indexing. Only the first two commands are compared, enough to
    // show that the BSS is added before its settings are sent.
    ASSERT_GE(ctrl.size(), 2u);
    EXPECT_EQ("global ADD ath0 /var/run/hostapd atheros", ctrl[0]);
    EXPECT_EQ("ath0 SET ssid office", ctrl[1]);
}

TEST_F(ModifyTest, FieldByField)
{
    // change edits the new and the applied profile, which start out equal. driver and ctrl are
    // then the exact lists expected, and an empty list means that nothing may be sent.
    struct Case {
        const char *what;
        std::function<void(Vap &n, Vap &c)> change;
        Lines driver;
        Lines ctrl; // hostapd commands
        uint32_t status;
    } cases[] = {
        { "nothing", [](Vap &, Vap &) {}, {}, {}, 0 },
        { "ssid and beacon interval: one down",
          [](Vap &n, Vap &) {
              snprintf(n.ssid, sizeof n.ssid, "new");
              n.beacon_interval = 200;
          },
          { "ssid new", "param 29=200" },
          // the SSID is also hostapd's: its list again, then RELOAD
          { "ath0 STATUS", "ath0 DISABLE", "ath0 SET ssid new", "ath0 SET auth_algs 1", "ath0 SET ieee80211w 0",
            "ath0 SET wpa 0", "ath0 SET owe_transition_ifname ", "ath0 SET wpa_group_rekey 0",
            "ath0 SET wpa_strict_rekey 0", "ath0 SET wpa_gmk_rekey 0", "ath0 SET wps_state 0", "ath0 RELOAD" },
          0 },
        { "beacon interval of a VAP that is not primary", [](Vap &n, Vap &c) {
              // The flag is cleared on both sides so that it is not a difference itself. The
              // interval is then ignored, and the VAP is not taken down for it either.
              n.primary_vap = c.primary_vap = 0;
              n.beacon_interval = 200;
          }, {}, {}, 0 },
        { "thresholds corrected",
          [](Vap &n, Vap &) {
              // Both values are out of range: 0 is sent as 2346 and 5000 as 2347.
              n.frag_thresh = 0;
              n.rts_thresh = 5000;
          },
          { "cmd 47=2346", "cmd 45=2347" }, { "ath0 STATUS", "ath0 DISABLE" }, 0 },
        { "isolation off", [](Vap &n, Vap &) { n.client_isolation = 0; }, { "param 20=1" }, {}, 0 },
        { "coext on the primary", [](Vap &n, Vap &) { n.coext = 0; }, { "param 124=1" }, {}, 0 },
        { "retries and rate",
          [](Vap &n, Vap &) {
              // Each value is repeated in all four bytes of its parameter. 54M has code 0x0c,
              // giving 0x0c0c0c0c or 202116108; of 0x104 the low byte 4 is used, giving 0x04040404
              // or 67372036.
              n.retries = 0x104;
              snprintf(n.rate, sizeof n.rate, "54M");
          },
          { "param 87=202116108", "param 88=67372036" }, {}, 0 },
        { "blocked channels",
          [](Vap &n, Vap &) {
              // One change makes two requests: an empty list first, then the list of two.
              n.blocked_chans.count = 2;
              n.blocked_chans.chans[0] = 52;
              n.blocked_chans.chans[1] = 56;
          },
          { "blocked 0", "blocked 2" }, {}, 0 },
        { "snr", [](Vap &n, Vap &) { n.snr_threshold_val = 20; }, { "cmd 139=20" }, {}, 0 },
        { "node list swaps one mac",
          [](Vap &n, Vap &c) {
              // k is in both lists and causes no request, a is new and is added, b is gone and is
              // deleted. The addition comes before the deletion, and the list policy follows both.
              const uint8_t a[6] = { 0, 0, 0, 0, 0, 0xaa }, b[6] = { 0, 0, 0, 0, 0, 0xbb }, k[6] = { 0, 0, 0, 0, 0, 0x11 };
              memcpy(n.node_params.acfg_acl_node_list[0], k, 6);
              memcpy(n.node_params.acfg_acl_node_list[1], a, 6);
              memcpy(c.node_params.acfg_acl_node_list[0], k, 6);
              memcpy(c.node_params.acfg_acl_node_list[1], b, 6);
              n.node_params.num_node = c.node_params.num_node = 2;
              n.node_params.node_acl = 1;
          },
          { "acladd aa", "acldel bb", "param 17=1" }, {}, 0 },
        { "txpower", [](Vap &n, Vap &) { n.txpow = 20; }, { "cmd 49=20" }, {}, 0 },
        { "psk set: hostapd reconfigured",
          [](Vap &n, Vap &c) {
              // Method and cipher are set alike on both sides, so the passphrase is the sole
              // difference.
              for (Vap *v : { &n, &c }) {
                  v->security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
                  v->security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
              }
              snprintf(n.security_params.psk, 65, "password2");
              snprintf(c.security_params.psk, 65, "password1");
          },
          {}, {}, 0 },
        { "airtime percent",
          [](Vap &n, Vap &) { snprintf(n.atf.atf_percent, sizeof n.atf.atf_percent, "40"); },
          { "atfssid office 400", "param 380=1" }, {}, 0 },
        { "bad airtime percent",
          [](Vap &n, Vap &) { snprintf(n.atf.atf_percent, sizeof n.atf.atf_percent, "101"); }, {}, {}, 16 },
        { "disabled: down, result 0", [](Vap &n, Vap &) { n.disabled = 1; }, {},
          { "ath0 STATUS", "ath0 DISABLE" }, 0 },
        { "opmode differs", [](Vap &n, Vap &) { n.opmode = IEEE80211_M_STA; }, {}, {}, 16 },
        { "hostile ssid", [](Vap &n, Vap &) { snprintf(n.ssid, sizeof n.ssid, "a\rb"); }, {}, {}, 16 },
        // The applied VLAN is unset: the applied bridge keeps its name, so
        // the BSS is not removed and added again.
        { "VLAN 0 where none was applied",
          [](Vap &n, Vap &c) {
              n.vlanid = 0;
              c.vlanid = -1;
              snprintf(n.bridge, sizeof n.bridge, "br-lan");
              snprintf(c.bridge, sizeof c.bridge, "br-lan");
          },
          {}, {}, 0 },
        { "VLAN 7 where VLAN 5 was applied",
          [](Vap &n, Vap &c) {
              // No bridge is named here; "br7" in the expected commands is derived from the VLAN
              // number.
              n.vlanid = 7;
              c.vlanid = 5;
          },
          // the BSS moves to the other bridge: opened, removed, added
          { "cmd 64=0", "param 3=1", "param 15=0" },
          { "global REMOVE ath0", "global ADD ath0 /var/run/hostapd atheros", "ath0 SET ssid office",
            "ath0 SET bridge br7", "ath0 SET auth_algs 1", "ath0 SET ieee80211w 0", "ath0 SET wpa 0",
            "ath0 SET owe_transition_ifname ", "ath0 SET wpa_group_rekey 0", "ath0 SET wpa_strict_rekey 0",
            "ath0 SET wpa_gmk_rekey 0", "ath0 SET wps_state 0" },
          0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // gtest runs SetUp once per test, not per row. Without this call the journals and the
        // hostapd state of one row would reach the next.
        SetUp();
        Vap cur = openAp();
        Vap n = openAp();
        c.change(n, cur);
        // The rows with status 16 expect both lists empty: a refused profile must be turned down
        // before the first request or command goes out.
        EXPECT_EQ(c.status, acfg_wlan_vap_profile_modify(&n, &cur, &radio_)) << acfg_get_errstr();
        EXPECT_EQ(c.driver, requests());
        Lines got = ctrl_->commands();
        // This row is recognised by its text, so renaming it means changing this line too. Its
        // command list is not compared in full, just its last entry, which must be the RELOAD.
        if (std::string(c.what) == "psk set: hostapd reconfigured") {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ("ath0 RELOAD", got.back());
        } else {
            EXPECT_EQ(c.ctrl, got);
        }
    }
    // The corrected thresholds are what is stored.
    SetUp();
    Vap cur = openAp(), n = openAp();
    n.frag_thresh = 0;
    n.rts_thresh = 5000;
    ASSERT_EQ(0u, acfg_wlan_vap_profile_modify(&n, &cur, &radio_));
    EXPECT_EQ(2346u, n.frag_thresh);
    EXPECT_EQ(2347u, n.rts_thresh);
    EXPECT_EQ(0, radio_.re_chan);
    // The threshold changes left re_chan at 0. The same profiles with one blocked channel raise it
    // to 1, so the blocked list is what asks for it.
    n.blocked_chans.count = 1;
    ASSERT_EQ(0u, acfg_wlan_vap_profile_modify(&n, &cur, &radio_));
    EXPECT_EQ(1, radio_.re_chan);
}

// The same change on the access point sends "cmd 49=20"; for a station the call succeeds and the
// driver hears nothing.
TEST_F(ModifyTest, StationTransmitPowerSendsNothing)
{
    Vap c = unsetVap("sta0", IEEE80211_M_STA);
    c.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_OPEN;
    c.security_params.cipher_method = ACFG_WLAN_PROFILE_CIPHER_METH_NONE;
    // Copied after the security fields are set, so that txpow is the only difference.
    Vap n = c;
    n.txpow = 17;
    EXPECT_EQ(0u, acfg_wlan_vap_profile_modify(&n, &c, &radio_)) << acfg_get_errstr();
    EXPECT_TRUE(requests().empty());
}

TEST(AcfgText, Percentages)
{
    // Accepted are whole numbers from 0 to 100 that end at the separator or at the end of the
    // text: "40,x" gives 40, while "4a" and the empty text fail. value has a meaning only where
    // result is 0.
    const struct {
        const char *text;
        int result;
        uint8_t value;
    } rows[] = { { "0", 0, 0 }, { "100", 0, 100 }, { "101", -1, 0 }, { "1000", -1, 0 }, { "", -1, 0 },
                 { "4a", -1, 0 }, { "40,x", 0, 40 } };
    for (const auto &r : rows) {
        uint8_t v = 0;
        EXPECT_EQ(r.result, acfg_percent_str_to_octet(r.text, ',', &v)) << r.text;
        if (r.result == 0) {
            EXPECT_EQ(r.value, v) << r.text;
        }
    }
}

} // namespace
