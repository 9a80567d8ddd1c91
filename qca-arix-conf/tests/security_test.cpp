// Access-point and station security on the control-socket stand-in and the
// simulated driver: the exact hostapd command lists per method, the states
// of a change, station sequences, hostile values and daemon faults, and
// that no secret reaches the error buffer.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_security.h"
#include "acfg_test_support.h"
#include "simwifi.h"
#include "simwifi_testing.h"

namespace {

using Lines = std::vector<std::string>;
using Vap = acfg_wlan_profile_vap_params_t;

// These are 32 lower-case hex digits, the form acfg_read_r0kh_key accepts. The ft-eap case expects
// them on both r0kh lines, and KeyHolderKeyFile derives its bad files from them, for example by
// dropping the first digit to leave 31.
const char kKey[] = "5a0e7d92b6f4831e0c5d9a27f3b6e048";

// Fields not set here keep the values of unsetVap, so a case spells out only what it is about. The
// ssid, the bridge and the rekey interval are repeated in kHead and tail as literal commands; a
// change to one of them here must be made there too.
Vap ap(const char *name, uint16_t method, uint8_t cipher, uint8_t gcipher, const char *psk = "")
{
    Vap v = acfg_test::unsetVap(name, IEEE80211_M_HOSTAP);
    snprintf(v.ssid, sizeof v.ssid, "office");
    snprintf(v.bridge, sizeof v.bridge, "br0");
    // The method and both ciphers are bit masks: cases OR several values together and expect one
    // command that names them all, such as "WPA-PSK SAE ".
    v.security_params.sec_method = method;
    v.security_params.cipher_method = cipher;
    v.security_params.g_cipher_method = gcipher;
    snprintf(v.security_params.psk, sizeof v.security_params.psk, "%s", psk);
    v.security_params.wpa_group_rekey = 3600;
    return v;
}

// A VAP just created: unset values, name and mode only.
Vap fresh(const Vap &like)
{
    // The security method is not taken over from the argument. A comparison against this VAP
    // therefore looks like a first configuration, which gives state 2 as long as hostapd holds no
    // BSS of that name.
    return acfg_test::unsetVap(like.vap_name, like.opmode);
}

// Serves the primary and the secondary server alike, as both have the same parameter type. Strings
// longer than their field are cut and terminated by snprintf.
void setRadius(acfg_wlan_profile_radius_param_t *r, const char *ip, uint32_t port, const char *secret)
{
    snprintf(r->radius_ip, sizeof r->radius_ip, "%s", ip);
    r->radius_port = port;
    snprintf(r->shared_secret, sizeof r->shared_secret, "%s", secret);
}

// The old file is unlinked first, so the text goes into a new file and neither a link nor a
// read-only mode from an earlier row matters. The stream is a temporary that closes at the end of
// its statement, so the text is on disk before chmod sets the exact mode, whatever the umask. A
// failing mkdir is ignored because the directory exists from the second call on.
void writeKey(const std::string &text, mode_t mode)
{
    mkdir("/etc/zemo", 0755);
    unlink(ACFG_R0KH_KEY_FILE);
    std::ofstream(ACFG_R0KH_KEY_FILE) << text;
    chmod(ACFG_R0KH_KEY_FILE, mode);
}

// Tests that walk a table call SetUp again for each row, so it must be repeatable: it leaves no
// BSS, no faults, empty journals, an empty error buffer and a valid key file. Without that, a BSS
// added by one row would turn the next row's add into a different state.
class SecurityTest : public acfg_test::CtrlsimSuite {
protected:
    void SetUp() override
    {
        acfg_driver_ioctl = simwifi_ioctl;
        simwifi_testing::reset("radio wifi0\nvap ath0 radio wifi0 opmode 3\nvap sta0 radio wifi0 opmode 2\n");
        // Faults go before the clean-up below, which talks to the same daemon: an "ADD" or
        // "noreply" fault left by an earlier row must not outlive it.
        ctrl_->setFaults("");
        // No BSS or station interface is left from an earlier case.
        for (const char *vap : { "ath0" })
            if (acfg_ctrl_iface_present(vap, IEEE80211_M_HOSTAP) == 1)
                ctrl_->send("/var/run/hostapd/global", std::string("REMOVE ") + vap);
        // Compared with 1 and not merely tested for non-zero, because an absent interface is
        // answered with -1.
        if (acfg_ctrl_iface_present("sta0", IEEE80211_M_STA) == 1)
            ctrl_->send("/var/run/wpa_supplicant/global", "INTERFACE_REMOVE sta0");
        // Cleared only after the removals above, so that a test finds nothing but the commands the
        // library sent.
        ctrl_->clearJournal();
        acfg_reset_errstr();
        // KeyHolderKeyFile leaves the file missing or with a refused mode, while the ft-eap case
        // needs a good one, so it is written anew each time.
        writeKey(std::string(kKey) + "\n", 0600);
    }
    // Applies v as a new BSS (state 2) and answers the commands sent.
    Lines apply(Vap v)
    {
        Vap cur = fresh(v);
        // Starts at a value the call does not give, so the check for 1 proves that it was written.
        int configured = -1;
        EXPECT_EQ(0u, acfg_set_security(&v, &cur, PROFILE_MODIFY, &configured)) << acfg_get_errstr();
        EXPECT_EQ(1, configured);
        return ctrl_->commands();
    }
};

// The commands every BSS ends with, after ieee80211w.
Lines tail(const Lines &wpa, const char *owe = "")
{
    // The WPA version and cipher lines differ per method and come first. The OWE interface name is
    // sent even when there is none, so its line then ends in a blank after the option name; only
    // the OWE case passes a name, "ath1".
    Lines out = wpa;
    out.push_back(std::string("ath0 SET owe_transition_ifname ") + owe);
    for (const char *c : { "ath0 SET wpa_group_rekey 3600", "ath0 SET wpa_strict_rekey 0",
                           "ath0 SET wpa_gmk_rekey 0", "ath0 SET wps_state 0" })
        out.push_back(c);
    return out;
}

Lines join(std::initializer_list<Lines> parts)
{
    // The order of the parts is kept, as the lists are compared element by element: a command that
    // is missing, extra or out of place fails the case.
    Lines out;
    for (const Lines &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The first word of a line names the control socket: "global" for the ADD, which creates the BSS,
// and then the BSS's own socket, which takes every SET.
const Lines kHead = { "global ADD ath0 /var/run/hostapd atheros", "ath0 SET ssid office", "ath0 SET bridge br0" };

TEST_F(SecurityTest, CommandListsPerMethod)
{
    const uint16_t PSK = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK;
    const uint8_t CCMP = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, TKIP = ACFG_WLAN_PROFILE_CIPHER_METH_TKIP;
    // The profile is made by a function, so it is built when its row runs. The table shows how
    // inputs choose commands: a PSK of 64 hex digits goes out as wpa_psk and a shorter one as
    // wpa_passphrase; CCMP alone gives "wpa 2" with only rsn_pairwise, while TKIP with CCMP gives
    // "wpa 3" and both pairwise lists.
    struct Case {
        const char *what;
        std::function<Vap()> make;
        Lines expected;
    } cases[] = {
        { "open", [] { return ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_OPEN, ACFG_WLAN_PROFILE_CIPHER_METH_NONE, 0); },
          join({ kHead, { "ath0 SET auth_algs 1", "ath0 SET ieee80211w 0" }, tail({ "ath0 SET wpa 0" }) }) },
        { "wpa2-psk", [=] { return ap("ath0", PSK, CCMP, 0, "secret-pass"); },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-PSK ", "ath0 SET wpa_passphrase secret-pass",
                   "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }) }) },
        { "psk of 64 hex digits", [=] { return ap("ath0", PSK, CCMP, 0, std::string(64, 'a').c_str()); },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-PSK ",
                   "ath0 SET wpa_psk " + std::string(64, 'a'), "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }) }) },
        { "mixed", [=] { return ap("ath0", PSK, TKIP | CCMP, TKIP | CCMP, "12345678"); },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-PSK ", "ath0 SET wpa_passphrase 12345678",
                   "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 3", "ath0 SET wpa_pairwise  TKIP CCMP", "ath0 SET rsn_pairwise  TKIP CCMP" }) }) },
        { "802.1x with accounting",
          [=] {
              Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP, CCMP, 0);
              setRadius(&v.security_params.pri_radius_param, "10.0.0.1", 1812, "radsecret");
              setRadius(&v.security_params.sec1_radius_param, "10.0.0.2", 1812, "radsecret2");
              auto &acct = v.security_params.pri_acct_server_param;
              snprintf(acct.acct_ip, sizeof acct.acct_ip, "10.0.0.3");
              acct.acct_port = 1813;
              snprintf(acct.shared_secret, sizeof acct.shared_secret, "acctsecret");
              // The accounting lines come after everything else, behind the closing wps_state
              // line, which is why this case joins one more list after the tail.
              acct.acct_interim_interval = 600;
              snprintf(v.security_params.radius_nas_identifier, 32, "nas1");
              return v;
          },
          join({ kHead,
                 { "ath0 SET auth_server_addr 10.0.0.2", "ath0 SET auth_server_port 1812",
                   "ath0 SET auth_server_shared_secret radsecret2", "ath0 SET auth_server_addr 10.0.0.1",
                   "ath0 SET auth_server_port 1812", "ath0 SET auth_server_shared_secret radsecret",
                   "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-EAP ", "ath0 SET eap_server 0",
                   "ath0 SET ieee8021x 1", "ath0 SET nas_identifier nas1", "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }),
                 { "ath0 SET acct_server_addr 10.0.0.3", "ath0 SET acct_server_port 1813",
                   "ath0 SET acct_server_shared_secret acctsecret", "ath0 SET radius_acct_interim_interval 600" } }) },
        { "owe with transition",
          [=] {
              Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_OWE, CCMP, 0);
              // The name shows up only in the owe_transition_ifname line of the tail, where the
              // other cases have an empty value.
              snprintf(v.security_params.owe_transition_ifc, 16, "ath1");
              v.security_params.ieee80211w = 2;
              return v;
          },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt OWE ", "ath0 SET ieee80211w 2" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }, "ath1") }) },
        { "pmf with sae",
          [=] {
              // Each method name is followed by a blank in wpa_key_mgmt, the last one too, whereas
              // each cipher name is preceded by one in rsn_pairwise. The expected strings keep
              // these blanks.
              Vap v = ap("ath0", PSK | ACFG_WLAN_PROFILE_SEC_METH_SAE, CCMP | ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM_256, 0,
                         "sae-pass-1");
              v.security_params.ieee80211w = 1;
              // The two timeouts and the management cipher follow directly on the ieee80211w line.
              // Cases that leave them unset have no such lines, even with ieee80211w at 2 as in
              // the OWE case.
              v.security_params.assoc_sa_query_max_timeout = 1000;
              v.security_params.assoc_sa_query_retry_timeout = 201;
              // The number is sent as a name: 3 becomes BIP-GMAC-256.
              v.security_params.group_mgmt_cipher = 3;
              return v;
          },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-PSK SAE ", "ath0 SET wpa_passphrase sae-pass-1",
                   "ath0 SET ieee80211w 1", "ath0 SET assoc_sa_query_max_timeout 1000",
                   "ath0 SET assoc_sa_query_retry_timeout 201", "ath0 SET group_mgmt_cipher BIP-GMAC-256" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP GCMP-256" }) }) },
        { "ft-psk",
          [=] {
              Vap v = ap("ath0", PSK | ACFG_WLAN_PROFILE_SEC_METH_FT_PSK, CCMP, 0, "ft-pass-12");
              // Sent as four hex digits with leading zeros and no prefix, so 0xa1 becomes 00a1.
              v.security_params.mobility_domain = 0xa1;
              // With a PSK the keys are generated locally (ft_psk_generate_local 1), so no r0kh
              // line is expected and the key file plays no part. The ft-eap case is the one that
              // needs it.
              v.security_params.ft_over_ds = 1;
              return v;
          },
          join({ kHead,
                 { "ath0 SET auth_algs 1", "ath0 SET wpa_key_mgmt WPA-PSK FT-PSK ",
                   "ath0 SET wpa_passphrase ft-pass-12", "ath0 SET nas_identifier_use_bssid 1",
                   "ath0 SET pmk_r1_push 1", "ath0 SET mobility_domain 00a1", "ath0 SET ft_over_ds 1",
                   "ath0 SET ft_psk_generate_local 1", "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }) }) },
        { "ft-eap",
          [=] {
              Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP | ACFG_WLAN_PROFILE_SEC_METH_FT_EAP, CCMP, 0);
              setRadius(&v.security_params.pri_radius_param, "10.0.0.1", 1812, "radsecret");
              // The identifier is expected twice, once with the fast-transition settings and once
              // with the 802.1X ones, since this method belongs to both groups.
              snprintf(v.security_params.radius_nas_identifier, 32, "nas1");
              v.security_params.mobility_domain = 0x1234;
              return v;
          },
          join({ kHead,
                 { "ath0 SET auth_server_addr 10.0.0.1", "ath0 SET auth_server_port 1812",
                   "ath0 SET auth_server_shared_secret radsecret", "ath0 SET auth_algs 1",
                   "ath0 SET wpa_key_mgmt WPA-EAP FT-EAP ", "ath0 SET nas_identifier nas1", "ath0 SET pmk_r1_push 1",
                   "ath0 SET mobility_domain 1234", "ath0 SET ft_over_ds 0",
                   std::string("ath0 SET r0kh ff:ff:ff:ff:ff:ff * ") + kKey,
                   std::string("ath0 SET r0kh 00:00:00:00:00:00 00:00:00:00:00:00 ") + kKey,
                   "ath0 SET eap_server 0", "ath0 SET ieee8021x 1", "ath0 SET nas_identifier nas1",
                   "ath0 SET ieee80211w 0" },
                 tail({ "ath0 SET wpa 2", "ath0 SET rsn_pairwise  CCMP" }) }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each row so that every method starts with no BSS and is added, never
        // modified.
        SetUp();
        EXPECT_EQ(c.expected, apply(c.make()));
        // The VAP was opened in the driver before hostapd took it.
        Lines driver;
        // Cuts a journal line after its third word. In "pvt ath0 64 ..." the search from 4 finds
        // the blank at 8, the one from 9 finds the blank at 11, and 11 characters remain: "pvt
        // ath0 64". A line without further words is kept whole, as substr takes npos for the end.
        for (const std::string &l : simwifi_testing::journal())
            driver.push_back(l.substr(0, l.find(' ', l.find(' ', 4) + 1)));
        // The same three driver requests in the same order are expected for every method, so
        // opening the VAP does not depend on the security chosen.
        EXPECT_EQ(Lines({ "pvt ath0 64", "pvt ath0 55", "pvt ath0 55" }), driver);
    }
}

TEST_F(SecurityTest, States)
{
    const uint16_t PSK = ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, OPEN = ACFG_WLAN_PROFILE_SEC_METH_OPEN;
    const uint8_t CCMP = ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM;
    Vap base = ap("ath0", PSK, CCMP, 0, "password1");
    // Each change gets the new and the current profile, both copies of base, and edits what should
    // differ. For like changes, ChangesOfARunningBss shows what some answers lead to: 1 sends
    // nothing, 3 removes the BSS, 4 sends the list again with RELOAD.
    struct Row {
        const char *what;
        std::function<void(Vap &, Vap &)> change;
        uint32_t state;
    } rows[] = {
        { "same", [](Vap &, Vap &) {}, 1 },
        { "psk", [](Vap &n, Vap &) { snprintf(n.security_params.psk, 65, "password2"); }, 4 },
        { "ssid", [](Vap &n, Vap &) { snprintf(n.ssid, 33, "other"); }, 4 },
        { "rekey interval", [](Vap &n, Vap &) { n.security_params.wpa_group_rekey = 600; }, 4 },
        { "strict rekey", [](Vap &n, Vap &) { n.security_params.wpa_strict_rekey = 1; }, 4 },
        { "accounting interval",
          [](Vap &n, Vap &c) {
              // Both sides get the same server, so the interval set below is the only difference
              // and the row does not test a new server by accident.
              for (Vap *v : { &n, &c }) {
                  snprintf(v->security_params.pri_acct_server_param.acct_ip, 16, "10.0.0.3");
                  v->security_params.pri_acct_server_param.acct_port = 1813;
              }
              n.security_params.pri_acct_server_param.acct_interim_interval = 60;
          },
          4 },
        { "wds address", [](Vap &n, Vap &) { snprintf(n.wds_params.wds_addr, 18, "00:11:22:33:44:55"); }, 4 },
        { "wps flag", [](Vap &n, Vap &) { n.security_params.wps_flag = 1; }, 6 },
        { "to shared", [](Vap &n, Vap &) { n.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_SHARED; }, 3 },
        { "to shared with wps",
          [](Vap &n, Vap &) {
              n.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_SHARED;
              // The changed flag outweighs the change of method: the same move to shared gives 3
              // in the row above and 6 here.
              n.security_params.wps_flag = 1;
          },
          6 },
        { "shared to auto",
          [](Vap &n, Vap &c) {
              // Neither side is served by hostapd here, and the method still differs, which gives
              // 5 where an unchanged shared method gives 1.
              c.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_SHARED;
              n.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_AUTO;
          },
          5 },
        { "shared kept",
          [](Vap &n, Vap &c) { c.security_params.sec_method = n.security_params.sec_method = 2; }, 1 },
        { "from unset, no BSS", [](Vap &, Vap &c) { c.security_params.sec_method = 0; }, 2 },
        { "open to open", [=](Vap &n, Vap &c) { c.security_params.sec_method = n.security_params.sec_method = OPEN; }, 1 },
    };
    for (const Row &r : rows) {
        // Copied anew for each row, so that no change carries over to the next.
        Vap n = base, c = base;
        r.change(n, c);
        EXPECT_EQ(r.state, acfg_get_security_state(&n, &c)) << r.what;
    }
    // Only the new one served by hostapd, which already holds the BSS: 6.
    ASSERT_EQ("OK", ctrl_->send("/var/run/hostapd/global", "ADD ath0 /var/run/hostapd atheros"));
    Vap n = base, c = base;
    c.security_params.sec_method = 0;
    EXPECT_EQ(6u, acfg_get_security_state(&n, &c));
}

TEST_F(SecurityTest, ChangesOfARunningBss)
{
    Vap cur = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0, "password1");
    apply(cur);
    const size_t listLen = ctrl_->commands().size() - 1; // without the ADD

    // Unchanged: nothing sent, still configured.
    ctrl_->clearJournal();
    Vap same = cur;
    // Set to 0 so that the 1 expected below is seen to come from the call, even though no command
    // is sent.
    int configured = 0;
    EXPECT_EQ(0u, acfg_set_security(&same, &cur, PROFILE_MODIFY, &configured));
    EXPECT_EQ(1, configured);
    EXPECT_TRUE(ctrl_->commands().empty());

    // A new PSK: the list again and RELOAD.
    Vap psk = cur;
    snprintf(psk.security_params.psk, 65, "password2");
    EXPECT_EQ(0u, acfg_set_security(&psk, &cur, PROFILE_MODIFY, &configured));
    Lines got = ctrl_->commands();
    // RELOAD takes the place of the ADD in the count. The check is an ASSERT because the fixed
    // indexes below would otherwise read past a short list.
    ASSERT_EQ(listLen + 1, got.size());
    // Index 4 because no ADD leads the list: ssid, bridge, auth_algs, wpa_key_mgmt, then the
    // passphrase. In a list with an ADD it is at 5.
    EXPECT_EQ("ath0 SET wpa_passphrase password2", got[4]);
    EXPECT_EQ("ath0 RELOAD", got.back());

    // A new RADIUS server: the BSS is removed and added again.
    Vap eap = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0);
    // The call compares the two profiles it is given. The daemon still holds the PSK BSS at this
    // point, and passing eap as the current profile makes the server address the only difference.
    setRadius(&eap.security_params.pri_radius_param, "10.0.0.1", 1812, "s1");
    Vap eap2 = eap;
    setRadius(&eap2.security_params.pri_radius_param, "10.0.0.9", 1812, "s1");
    ctrl_->clearJournal();
    EXPECT_EQ(0u, acfg_set_security(&eap2, &eap, PROFILE_MODIFY, &configured));
    got = ctrl_->commands();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ("global REMOVE ath0", got[0]);
    EXPECT_EQ("global ADD ath0 /var/run/hostapd atheros", got[1]);
    // REMOVE and ADD take the first two places, ssid and bridge the next two, so the server
    // address is at 4.
    EXPECT_EQ("ath0 SET auth_server_addr 10.0.0.9", got[4]);
    // A BSS added anew has its settings already, so the list must not end in a RELOAD.
    EXPECT_NE("ath0 RELOAD", got.back());

    // A new bridge: removed, added with the new bridge.
    Vap bridged = eap2;
    snprintf(bridged.bridge, 16, "br5");
    ctrl_->clearJournal();
    EXPECT_EQ(0u, acfg_set_security(&bridged, &eap2, PROFILE_MODIFY, &configured));
    got = ctrl_->commands();
    EXPECT_EQ("global REMOVE ath0", got.at(0));
    EXPECT_EQ("global ADD ath0 /var/run/hostapd atheros", got.at(1));
    EXPECT_EQ("ath0 SET bridge br5", got.at(3));

    // Security turned off (shared key): the BSS goes.
    Vap shared = bridged;
    shared.security_params.sec_method = ACFG_WLAN_PROFILE_SEC_METH_SHARED;
    ctrl_->clearJournal();
    EXPECT_EQ(0u, acfg_set_security(&shared, &bridged, PROFILE_MODIFY, &configured));
    // No daemon serves the VAP any more, so the flag goes back to 0 although the call succeeds.
    EXPECT_EQ(0, configured);
    EXPECT_EQ(Lines({ "global REMOVE ath0" }), ctrl_->commands());

    // Deleting: only a hostapd-served method asks hostapd; a BSS it lacks fails.
    ctrl_->clearJournal();
    // Deleting needs neither a current profile nor a result flag, so both pointers may be null.
    EXPECT_EQ(0u, acfg_set_security(&shared, nullptr, PROFILE_DELETE, nullptr));
    EXPECT_TRUE(ctrl_->commands().empty());
    // The step to shared key removed the BSS, so this delete asks hostapd for one it no longer
    // has.
    EXPECT_EQ(16u, acfg_set_security(&bridged, nullptr, PROFILE_DELETE, nullptr));
    EXPECT_NE(nullptr, strstr(acfg_get_errstr(), "acfg_set_security: Failed to DEL bss ath0 with security\n"));
    // The create action adds the BSS and sends its whole list in one step.
    ctrl_->clearJournal();
    // Reset by hand, as the delete calls were given no flag to write.
    configured = 0;
    EXPECT_EQ(0u, acfg_set_security(&bridged, nullptr, PROFILE_CREATE, &configured));
    EXPECT_EQ(1, configured);
    ASSERT_LE(2u, ctrl_->commands().size());
    EXPECT_EQ("global ADD ath0 /var/run/hostapd atheros", ctrl_->commands().at(0));
    // The first 13 characters are "ath0 SET ssid", which leaves the value out of the comparison.
    EXPECT_EQ("ath0 SET ssid", ctrl_->commands().at(1).substr(0, 13));
}

TEST_F(SecurityTest, RefusedValuesSendNothing)
{
    // The text is only part of the expected message: it names the refused field or, for a PSK of
    // bad length or digits, the VAP.
    struct Row {
        const char *what;
        std::function<void(Vap &)> change;
        const char *text;
    } rows[] = {
        { "psk of 7", [](Vap &v) { snprintf(v.security_params.psk, 65, "1234567"); }, "invalid PSK for ath0" },
        { "psk of 64 non-hex", [](Vap &v) { snprintf(v.security_params.psk, 65, "%s", std::string(64, 'g').c_str()); },
          "invalid PSK for ath0" },
        { "psk unterminated", [](Vap &v) { memset(v.security_params.psk, 'a', 65); }, "field psk" },
        { "ssid with line feed", [](Vap &v) { snprintf(v.ssid, 33, "a\nSET wpa 0"); }, "field ssid" },
        { "secret with tab", [](Vap &v) { snprintf(v.security_params.pri_radius_param.shared_secret, 128, "a\tb"); },
          "field shared_secret" },
        { "ssid unterminated", [](Vap &v) { memset(v.ssid, 'x', sizeof v.ssid); }, "field ssid" },
        { "bridge with slash", [](Vap &v) { snprintf(v.bridge, 16, "../br0"); }, "field bridge" },
        { "vap name", [](Vap &v) { snprintf(v.vap_name, 16, "ath 0"); }, "field vap_name" },
    };
    for (const Row &r : rows) {
        // Also empties the error buffer, so a message of the row before cannot satisfy this one's
        // search.
        SetUp();
        Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0, "password1");
        r.change(v);
        // Made after the change, so a bad VAP name is in both profiles and they still describe the
        // same VAP.
        Vap cur = fresh(v);
        int configured = 0;
        EXPECT_EQ(16u, acfg_set_security(&v, &cur, PROFILE_MODIFY, &configured)) << r.what;
        // Not even the ADD may go out: the values are checked before hostapd is contacted, so a
        // refused profile leaves no half-configured BSS.
        EXPECT_TRUE(ctrl_->commands().empty()) << r.what;
        EXPECT_NE(nullptr, strstr(acfg_get_errstr(), r.text)) << r.what << ": " << acfg_get_errstr();
    }
    // Printable values go verbatim, each in one datagram.
    SetUp();
    Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0,
               "p a\"s;s\\$x");
    // The hex escape ends at the blank, so these are the two UTF-8 bytes of one accented letter.
    // They show that bytes above ASCII are allowed, unlike the line feed refused above.
    snprintf(v.ssid, sizeof v.ssid, "caf\xc3\xa9 'ap'; $HOME");
    Lines got = apply(v);
    // The doubled backslashes are the journal's notation, not what was sent: it writes a non-ASCII
    // byte or a backslash as \x and two digits. Quotes, semicolons and dollar signs appear as they
    // are.
    EXPECT_EQ("ath0 SET ssid caf\\xc3\\xa9 'ap'; $HOME", got.at(1));
    EXPECT_EQ("ath0 SET wpa_passphrase p a\"s;s\\x5c$x", got.at(5));
}

TEST_F(SecurityTest, DaemonFaultsAndNoSecretInOutput)
{
    // Both methods are set so that one profile sends a passphrase and a RADIUS secret. The two
    // share the prefix "topsecret", so a single search finds either.
    Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK | ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP,
               ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0, "topsecret-psk");
    setRadius(&v.security_params.pri_radius_param, "10.0.0.1", 1812, "topsecret-radius");
    // Every row ends within the 5-s bound on one reply (and a little more);
    // the daemon that never answers is waited on for that bound.
    const double bound = 7.0;
    // A fault is the start of a command, a tab and what the daemon does: fail, send a given reply,
    // or stay silent. A reply other than the expected one, such as NO, counts as a failure too.
    struct Row {
        const char *fault;
        const char *text;
        double atLeast; // seconds
    } rows[] = {
        { "SET wpa_passphrase\tfail", "acfg_set_hapd_config_params: cmd --> SET wpa_passphrase <hidden> failed for ath0\n",
          0 },
        { "SET auth_server_shared_secret\treply\tNO", "cmd --> SET auth_server_shared_secret <hidden> failed for ath0\n",
          0 },
        { "ADD\tfail", "acfg_hostapd_modify_bss: cmd --> ADD ath0 /var/run/hostapd atheros failed for global\n", 0 },
        { "SET ieee80211w\tnoreply", "acfg_ctrl_req: read sock failed:", 4.9 },
    };
    for (const Row &r : rows) {
        SetUp();
        // Set after SetUp, which clears all faults.
        ctrl_->setFaults(std::string(r.fault) + "\n");
        Vap cur = fresh(v);
        int configured = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The steady clock is not moved by changes of the system time, which could otherwise fake
        // a wait that is too short or too long.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(16u, acfg_set_security(&v, &cur, PROFILE_MODIFY, &configured)) << r.fault;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, bound) << r.fault;
        // The silent daemon must be waited on for nearly the full 5 s; 4.9 leaves room for timer
        // rounding. The other rows have no lower limit.
        EXPECT_GE(took, r.atLeast) << r.fault;
        // Both captures have to end in each row, as gtest allows only one at a time per stream and
        // the next row starts new ones.
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, out.find("topsecret")) << out;
        std::string err = acfg_get_errstr();
        // Searched rather than compared, because the buffer collects one line per level: the
        // failed command first and the failed operation after it.
        EXPECT_NE(std::string::npos, err.find(r.text)) << err;
        EXPECT_NE(std::string::npos, err.find("acfg_set_security: Failed to MODIFY bss ath0 with security\n")) << err;
        EXPECT_EQ(std::string::npos, err.find("topsecret")) << err;
    }
    // No client name is left behind.
    for (const char *dir : { "/tmp" }) {
        // grep -c prints 0 when nothing matches, so a line can be read in either case and its exit
        // status need not be looked at.
        std::string cmd = std::string("ls ") + dir + " | grep -c acfg_ctrl";
        FILE *p = popen(cmd.c_str(), "r");
        char buf[16] = "";
        ASSERT_NE(nullptr, fgets(buf, sizeof buf, p));
        pclose(p);
        EXPECT_STREQ("0\n", buf);
    }
}

TEST_F(SecurityTest, KeyHolderKeyFile)
{
    // The rows fix what is accepted: exactly 32 lower-case hex digits, at most one line feed after
    // them, and no access for group or others. Mode 0400 passes, while 0640 and 0604 fail with the
    // very same text.
    struct Row {
        std::string text;
        mode_t mode;
        int result;
    } rows[] = {
        { std::string(kKey), 0600, 0 },
        { std::string(kKey) + "\n", 0400, 0 },
        { std::string(kKey) + "\n\n", 0600, -1 },
        { std::string(kKey).substr(1), 0600, -1 },
        { "5A0E7D92B6F4831E0C5D9A27F3B6E048", 0600, -1 },
        { std::string(kKey), 0640, -1 },
        { std::string(kKey), 0604, -1 },
    };
    for (const Row &r : rows) {
        writeKey(r.text, r.mode);
        // Room for the 32 digits and the terminator.
        char key[33] = "";
        EXPECT_EQ(r.result, acfg_read_r0kh_key(ACFG_R0KH_KEY_FILE, key)) << r.text << " " << r.mode;
        if (r.result == 0) {
            EXPECT_STREQ(kKey, key);
        }
    }
    // The last row left a mode that is refused anyway. A good file is put back so that the failure
    // below can only come from the link.
    writeKey(kKey, 0600);
    // A link left by an earlier run would make symlink fail.
    unlink("/etc/zemo/acfg_r0kh_link");
    ASSERT_EQ(0, symlink(ACFG_R0KH_KEY_FILE, "/etc/zemo/acfg_r0kh_link"));
    char key[33];
    EXPECT_EQ(-1, acfg_read_r0kh_key("/etc/zemo/acfg_r0kh_link", key));
    EXPECT_EQ(-1, acfg_read_r0kh_key("/etc/zemo/missing", key));
    // Without a key an FT-EAP BSS is refused before anything is sent.
    unlink(ACFG_R0KH_KEY_FILE);
    Vap v = ap("ath0", ACFG_WLAN_PROFILE_SEC_METH_FT_EAP, ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM, 0);
    Vap cur = fresh(v);
    int configured = 0;
    EXPECT_EQ(16u, acfg_set_security(&v, &cur, PROFILE_MODIFY, &configured));
    Lines got = ctrl_->commands();
    EXPECT_TRUE(got.size() <= 1u) << got.size(); // at most the ADD
}

} // namespace

namespace {

TEST_F(SecurityTest, VendorParameterWithReinitReloadsTheBss)
{
    // The RELOAD goes to the BSS's own control socket, so the BSS must exist first.
    ASSERT_EQ("OK", ctrl_->send("/var/run/hostapd/global", "ADD ath0 /var/run/hostapd atheros"));
    ctrl_->clearJournal();
    const uint8_t data[3] = { 1, 2, 3 };
    EXPECT_EQ(0u, acfg_set_vap_vendor_param("ath0", 5, data, sizeof data, 2, 1)) << acfg_get_errstr();
    EXPECT_EQ(Lines({ "ath0 RELOAD" }), ctrl_->commands());
    // The common file moves hostapd's directory: nothing answers there.
    std::ofstream("/etc/acfg_common.conf") << "hostapd_ctrl_iface_dir=/run/elsewhere\n";
    EXPECT_EQ(16u, acfg_set_vap_vendor_param("ath0", 5, data, sizeof data, 2, 1));
    // The call stores the directory in a global, which outlasts this test.
    EXPECT_STREQ("/run/elsewhere", ctrl_hapd);
    unlink("/etc/acfg_common.conf");
    // SetUp does not restore the directory, so it is done here, after the file that would change
    // it again is gone. Otherwise later tests would look for hostapd in /run/elsewhere.
    snprintf(ctrl_hapd, sizeof ctrl_hapd, "%s", ACFG_HOSTAPD_CTRL_DIR);
}

} // namespace
