// Translation of device models into radio profiles: the phymode table and
// the security rules as tables (their messages, on standard output, are
// the oracle), radio values, the records at the profile file's offsets,
// the device-wide VAP list, ACLs and transition pairs.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arix_acfg.h"
#include "conf_model_fixture.h"
#include "log_capture.h"

namespace {

using conf_fixture::Model;
using Security = acfg_wlan_profile_security_params_t;
using Vap = acfg_wlan_profile_vap_params_t;

// Holds one profile in its unset state on the heap, because the record is too large to put on the
// stack lightly: the last byte read further down lies at 670632 + 640. calloc zeroes whatever
// acfg_init_profile leaves alone, so a test that reads raw offsets sees fixed values there. The
// unique_ptr member also makes the struct impossible to copy, so the memory has one owner.
struct Fresh {
    std::unique_ptr<acfg_wlan_profile_t> p{ static_cast<acfg_wlan_profile_t *>(calloc(1, sizeof(acfg_wlan_profile_t))) };
    Fresh() { acfg_init_profile(p.get()); }
    // The memory came from calloc, so it has to go back through free. release() empties the
    // pointer first; otherwise the unique_ptr, destroyed after this body, would call delete on the
    // same block.
    ~Fresh() { free(p.release()); }
};

// Gives the starting point of the translation tests: a VAP record in the state
// acfg_init_vap_params leaves, before a setter has run. Tests that expect a field to stay unset or
// empty compare against this state.
Vap unsetVap()
{
    // The record starts out indeterminate, so nothing may be read from it before the initialiser
    // on the next line has run.
    Vap v;
    acfg_init_vap_params(&v);
    return v;
}

// Runs one translation step with standard output captured.
std::string captured(const std::function<int()> &step, int *result)
{
    // The capture has to begin before the step and end after it, since the messages are read back
    // from standard output. GoogleTest allows one stdout capture at a time, so a step must not
    // start its own.
    testing::internal::CaptureStdout();
    *result = step();
    // Ends the capture and hands back what was printed in between. The step's return code travels
    // separately through result, so a test can check both.
    return testing::internal::GetCapturedStdout();
}

// Each row sets band, bandwidth and mode bits on a new radio and states the resulting phymode and
// pure flags. The lowest mode left enabled decides the flag: on 5 GHz, a, n and ac together set
// none, n and ac set puren, and ac alone sets pureac. The phymode follows the highest mode and the
// bandwidth, so those three sets all give 15 at 20 MHz and 19 at 80 MHz.
TEST(Translate, PhymodeTable)
{
    enum { B = CONF_MODE_11B, G = CONF_MODE_11G, N = CONF_MODE_11N, A = CONF_MODE_11A, AC = CONF_MODE_11AC };
    // Both are constants, so k24 | k5 is a constant expression and may initialise the uint8_t band
    // of a row without a narrowing error. The first two rows use both bands and no band: either
    // way phymode 0 is accepted, whatever the bandwidth and modes say.
    const uint8_t k24 = CONF_BAND_24GHZ, k5 = CONF_BAND_5GHZ;
    struct Row {
        uint8_t band;
        uint32_t bw;
        uint16_t modes;
        int phymode; // -1: refused
        // Expected to be 0 in a row with phymode -1, but not compared there, because the loop
        // leaves such a row after checking the message.
        uint32_t pureg, puren, pureac;
    } rows[] = {
        { k24 | k5, CONF_BW_40, B | A, 0, 0, 0, 0 },
        { 0, CONF_BW_UNSET, 0, 0, 0, 0, 0 },
        { k24, CONF_BW_20, B, 2, 0, 0, 0 },
        { k24, CONF_BW_20, B | G, 3, 0, 0, 0 },
        { k24, CONF_BW_20, G, 3, 1, 0, 0 },
        { k24, CONF_BW_20, B | G | N, 8, 0, 0, 0 },
        { k24, CONF_BW_20, G | N, 8, 1, 0, 0 },
        { k24, CONF_BW_20, N, 8, 0, 1, 0 },
        { k24, CONF_BW_20, B | G | A | AC, 3, 0, 0, 0 }, // 5 GHz bits ignored
        { k5, CONF_BW_20, A, 1, 0, 0, 0 },
        { k5, CONF_BW_20, N | A, 7, 0, 0, 0 },
        { k5, CONF_BW_20, N, 7, 0, 1, 0 },
        { k5, CONF_BW_20, N | A | AC, 15, 0, 0, 0 },
        { k5, CONF_BW_20, N | AC, 15, 0, 1, 0 },
        { k5, CONF_BW_20, AC, 15, 0, 0, 1 },
        { k5, CONF_BW_20, A | B | G, 1, 0, 0, 0 }, // 2.4 GHz bits ignored
        { k5, CONF_BW_40, N | A, 14, 0, 0, 0 },
        { k5, CONF_BW_40, N, 14, 0, 1, 0 },
        { k5, CONF_BW_40, N | A | AC, 18, 0, 0, 0 },
        { k5, CONF_BW_40, N | AC, 18, 0, 1, 0 },
        { k5, CONF_BW_40, AC, 18, 0, 0, 1 },
        { k5, CONF_BW_80, N | A | AC, 19, 0, 0, 0 },
        { k5, CONF_BW_80, N | AC, 19, 0, 1, 0 },
        { k5, CONF_BW_80, AC, 19, 0, 0, 1 },
        { k24, CONF_BW_40, G | N, -1, 0, 0, 0 },
        { k24, CONF_BW_UNSET, B | G | N, -1, 0, 0, 0 },
        { k24, CONF_BW_20, 0, -1, 0, 0, 0 },
        { k24, CONF_BW_20, B | N, -1, 0, 0, 0 },
        { k24, CONF_BW_20, A, -1, 0, 0, 0 },
        { k5, CONF_BW_20, 0, -1, 0, 0, 0 },
        { k5, CONF_BW_20, A | AC, -1, 0, 0, 0 },
        { k5, CONF_BW_40, A, -1, 0, 0, 0 },
        { k5, CONF_BW_80, N | A, -1, 0, 0, 0 },
        { k5, CONF_BW_80, A | AC, -1, 0, 0, 0 },
        { k5, CONF_BW_UNSET, N | A | AC, -1, 0, 0, 0 },
    };
    for (const Row &r : rows) {
        // A new model for each row keeps the radio and interface of one row from being counted in
        // the next.
        Model m;
        conf_controller_t *c = m.radio("wifi0");
        c->band = r.band;
        c->bandwidth = r.bw;
        c->mode = r.modes;
        conf_interface_t *i = m.ap(c, "wlan0", "x");
        Vap v = unsetVap();
        int ok;
        std::string out = captured([&] { return interface_set_phymode(&v, i); }, &ok);
        // The trace stays active until the end of the iteration, so a failing check names its row.
        // The cast matters: a uint8_t would be streamed as a character, not as a number.
        SCOPED_TRACE(testing::Message() << "band " << (int)r.band << " bw " << r.bw << " modes " << r.modes);
        // A refusal is a return of 0 with the exact message, without a line feed. The VAP record
        // is not looked at in that case, so these rows promise nothing about what a refused call
        // leaves in it.
        if (r.phymode < 0) {
            EXPECT_EQ(0, ok);
            EXPECT_EQ("Invalid 'mode/bandwidth' combination", out);
            continue;
        }
        EXPECT_EQ(1, ok);
        EXPECT_EQ("", out);
        EXPECT_EQ((uint32_t)r.phymode, v.phymode);
        EXPECT_EQ(r.pureg, v.pureg);
        EXPECT_EQ(r.puren, v.puren);
        EXPECT_EQ(r.pureac, v.pureac);
    }
}

// Each row changes an access point that starts with akm none, then expects either one exact
// message or a filled security record. Several rows break more than one rule, so the table also
// fixes the order of the checks: the message that appears belongs to the check that comes first.
TEST(Translate, SecurityRules)
{
    using S = conf_security_t;
    // The lambdas with [&] may refer to it because rows lives in the same scope and is not used
    // after it ends.
    const uint8_t rsn = CONF_FRAMEWORK_RSN;
    struct Row {
        const char *what;
        // Receives the interface as well as its security part, because fast_transition and ssid
        // sit on the interface itself. Rows that need neither leave the first parameter unnamed.
        std::function<void(conf_interface_t *, S &)> set;
        const char *message; // nullptr: accepted
        // A nullptr here makes an empty std::function. The loop tests for that before the call,
        // since calling an empty one throws.
        std::function<void(const Security &)> check;
    } rows[] = {
        { "no akm", [](conf_interface_t *, S &s) { s.akm = 0; },
          "The configuration node 'type access-point security akm' is missing", nullptr },
        { "none and psk", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_NONE | CONF_AKM_PSK; },
          "Configuration node 'type access-point security akm none' must be unique", nullptr },
        { "none and ft", [](conf_interface_t *, S &s) { s.ft_akm = CONF_FT_AKM_PSK; },
          "Configuration node 'type access-point security akm none' must be unique", nullptr },
        { "owe and sae", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_OWE | CONF_AKM_SAE; },
          "Configuration node 'type access-point security akm owe' must be unique", nullptr },
        { "owe and cnsa", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_OWE | CONF_AKM_CNSA; },
          "Configuration node 'type access-point security akm owe' must be unique", nullptr },
        { "cnsa and dot1x-256", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_CNSA | CONF_AKM_DOT1X_256; },
          "Configuration node 'type access-point security akm cnsa' must be unique", nullptr },
        { "open", [](conf_interface_t *, S &) {}, nullptr,
          [](const Security &x) {
              // The setter of this row is empty, so this is what the fixture's access point gives
              // as it stands. The gmk rekey stays 0 here, while the wpav1 psk row gets 3600
              // without asking for it.
              EXPECT_EQ(ACFG_WLAN_PROFILE_SEC_METH_OPEN, x.sec_method);
              EXPECT_EQ(0, x.cipher_method);
              EXPECT_EQ(0u, x.wpa_gmk_rekey);
          } },
        { "sae on wpav1", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_SAE; s.framework = CONF_FRAMEWORK_WPAV1; },
          "Configuration node 'type access-point security framework rsn' is missing", nullptr },
        { "ft-psk alone without framework", [](conf_interface_t *, S &s) { s.akm = 0; s.ft_akm = CONF_FT_AKM_PSK; },
          "Configuration node 'type access-point security framework rsn' is missing", nullptr },
        { "psk without framework", [](conf_interface_t *, S &s) { s.akm = CONF_AKM_PSK; },
          "Configuration node 'type access-point security framework wpav1/rsn' is missing", nullptr },
        { "wpav1 without its ciphers",
          [](conf_interface_t *, S &s) { s.akm = CONF_AKM_PSK; s.framework = CONF_FRAMEWORK_WPAV1; },
          "Configuration node 'type access-point security wpav1' is missing", nullptr },
        { "wpav1 psk",
          [](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_PSK;
              s.framework = CONF_FRAMEWORK_WPAV1;
              // With framework wpav1 the ciphers are taken from this field and not from s.ciphers.
              // They arrive in g_cipher_method, which is why that is 3 below while cipher_method
              // stays 0. Leaving the field empty is the refusal tested one row earlier.
              s.wpav1_ciphers = CONF_CIPHER_TKIP | CONF_CIPHER_AES_CCMP;
              s.group_rekey = 600;
              s.strict_rekey = 1;
              strcpy(s.passphrase, "passphrase1");
          },
          nullptr,
          [](const Security &x) {
              EXPECT_EQ(ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, x.sec_method);
              EXPECT_EQ(3, x.g_cipher_method);
              EXPECT_EQ(0, x.cipher_method);
              EXPECT_STREQ("passphrase1", x.psk);
              EXPECT_EQ(600u, x.wpa_group_rekey);
              EXPECT_EQ(1, x.wpa_strict_rekey);
              // No field of the row sets this interval; 3600 is what the translation supplies for
              // a protected network. Group rekey and strict rekey, by contrast, are carried over
              // from the model.
              EXPECT_EQ(3600u, x.wpa_gmk_rekey);
              EXPECT_EQ(0, x.group_mgmt_cipher);
          } },
        { "rsn without pairwise ciphers", [&](conf_interface_t *, S &s) { s.akm = CONF_AKM_PSK; s.framework = rsn; },
          "Configuration node 'type access-point security pairwise-ciphers' is missing", nullptr },
        { "cnsa without gcmp-256",
          [&](conf_interface_t *, S &s) { s.akm = CONF_AKM_CNSA; s.framework = rsn; s.ciphers = CONF_CIPHER_AES_CCMP; },
          "Configuration node 'type access-point security pairwise-ciphers aes-gcmp-256' is missing", nullptr },
        { "cnsa without pmf",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_CNSA;
              s.framework = rsn;
              // The cipher is right here, so the check for pmf is reached. The row before lacks
              // pmf as well, yet it is told about the missing aes-gcmp-256: the cipher check comes
              // first.
              s.ciphers = CONF_CIPHER_AES_GCMP_256;
          },
          "Configuration node 'type access-point security akm cnsa' requires 'type access-point security pmf'",
          nullptr },
        { "sae without pmf",
          [&](conf_interface_t *, S &s) { s.akm = CONF_AKM_SAE; s.framework = rsn; s.ciphers = CONF_CIPHER_AES_CCMP; },
          "Configuration node 'type access-point security akm sae' requires 'type access-point security pmf'",
          nullptr },
        { "pmf required with psk alone",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_PSK;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              // Required pmf needs psk-256 beside psk; with both set, the later ccmp-256 and
              // gcmp-128 row is accepted. No key or passphrase is set here either, so this check
              // runs before the one for the key.
              s.pmf = CONF_PMF_REQUIRED;
          },
          "Configuration node 'type access-point security pmf required' requires "
          "'type access-point security akm psk-256'",
          nullptr },
        { "pmf required with dot1x alone",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_DOT1X;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              // The same rule for dot1x. No server is configured in this row, and still the pmf
              // message appears, so the server check comes later.
              s.pmf = CONF_PMF_REQUIRED;
          },
          "Configuration node 'type access-point security pmf required' requires "
          "'type access-point security akm dot1x-256'",
          nullptr },
        { "pmf optional and required",
          [&](conf_interface_t *, S &s) {
              // psk-256 is included so that the rule on required pmf is met and only the clash of
              // the two pmf bits is left to refuse.
              s.akm = CONF_AKM_PSK | CONF_AKM_PSK_256;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              s.pmf = CONF_PMF_REQUIRED | CONF_PMF_OPTIONAL;
          },
          "Invalid 'type access-point security pmf' configuration", nullptr },
        { "psk with key and passphrase",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_PSK;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              strcpy(s.passphrase, "passphrase1");
              // Exactly one of key and passphrase must be set. Both together and neither, in the
              // next row, give the same message. The temporary string lives until the end of the
              // statement, so its c_str() is valid for the copy.
              strcpy(s.psk_key, std::string(64, 'a').c_str());
          },
          "Configuration node 'type access-point security psk-key/psk-passphrase' is missing", nullptr },
        { "psk with neither", [&](conf_interface_t *, S &s) { s.akm = CONF_AKM_PSK; s.framework = rsn; s.ciphers = 2; },
          "Configuration node 'type access-point security psk-key/psk-passphrase' is missing", nullptr },
        { "sae with a key",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_SAE;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              // Optional pmf is enough for sae, so the row gets past that check. It then fails
              // because sae takes a passphrase only, and a 64-character key does not stand in for
              // one.
              s.pmf = CONF_PMF_OPTIONAL;
              strcpy(s.psk_key, std::string(64, 'a').c_str());
          },
          "Configuration node 'type access-point security passphrase' is missing", nullptr },
        { "psk-256 and psk with pmf required, ccmp-256 and gcmp-128",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_PSK | CONF_AKM_PSK_256;
              s.framework = rsn;
              // Two ciphers are combined into one mask, 0x60. The dot1x row below gets 0xC0 for
              // gcmp-128 with gcmp-256; the bit the two masks share, 0x40, belongs to the gcmp-128
              // that both rows set.
              s.ciphers = CONF_CIPHER_AES_CCMP_256 | CONF_CIPHER_AES_GCMP_128;
              s.pmf = CONF_PMF_REQUIRED;
              strcpy(s.passphrase, "passphrase1");
          },
          nullptr,
          [](const Security &x) {
              EXPECT_EQ(0x18, x.sec_method);
              EXPECT_EQ(0x60, x.cipher_method);
              EXPECT_EQ(2, x.ieee80211w);
              // One management cipher has to be picked from several pairwise ones. With ccmp-256
              // and gcmp-128 it is CMAC-256, with gcmp-128 and gcmp-256 in a later row it is
              // GMAC-128, and cnsa with gcmp-256 alone gets GMAC-256.
              EXPECT_EQ(ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_CMAC_256, x.group_mgmt_cipher);
          } },
        { "dot1x without servers",
          [&](conf_interface_t *, S &s) { s.akm = CONF_AKM_DOT1X; s.framework = rsn; s.ciphers = CONF_CIPHER_AES_CCMP; },
          "No 'auth/acct' serverip found", nullptr },
        { "dot1x-256 and cnsa-free suite with servers, gcmp",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_DOT1X | CONF_AKM_DOT1X_256;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_GCMP_128 | CONF_CIPHER_AES_GCMP_256;
              // Optional pmf becomes ieee80211w 1, and required pmf becomes 2 in the psk-256 row.
              s.pmf = CONF_PMF_OPTIONAL;
              strcpy(s.auth_server, "10.0.0.1");
              strcpy(s.auth_secret, "radius-secret");
              s.auth_port = 1812;
              strcpy(s.acct_server, "10.0.0.2");
              strcpy(s.acct_secret, "acct-secret");
              s.acct_port = 1813;
              s.acct_interval = 300;
          },
          nullptr,
          [](const Security &x) {
              EXPECT_EQ(0x60, x.sec_method);
              EXPECT_EQ(0xC0, x.cipher_method);
              EXPECT_EQ(1, x.ieee80211w);
              EXPECT_EQ(ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_128, x.group_mgmt_cipher);
              // The row sets no NAS identifier, so the SSID given by the loop, office, takes its
              // place. The cnsa row sets one and gets it back unchanged.
              EXPECT_STREQ("office", x.radius_nas_identifier);
              EXPECT_STREQ("10.0.0.1", x.pri_radius_param.radius_ip);
              EXPECT_STREQ("radius-secret", x.pri_radius_param.shared_secret);
              EXPECT_EQ(1812u, x.pri_radius_param.radius_port);
              EXPECT_STREQ("10.0.0.2", x.pri_acct_server_param.acct_ip);
              EXPECT_EQ(1813u, x.pri_acct_server_param.acct_port);
              EXPECT_EQ(300u, x.pri_acct_server_param.acct_interim_interval);
          } },
        { "cnsa",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_CNSA;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_GCMP_256;
              s.pmf = CONF_PMF_REQUIRED;
              // One server is enough: with accounting alone the row is accepted and the
              // authentication address stays empty. The row without servers shows that having
              // neither is refused.
              strcpy(s.acct_server, "10.0.0.2");
              strcpy(s.nas_identifier, "nas-a");
          },
          nullptr,
          [](const Security &x) {
              EXPECT_EQ(0x100, x.sec_method);
              EXPECT_EQ(ACFG_WLAN_PROFILE_GRP_MGMT_CIPHER_BIP_GMAC_256, x.group_mgmt_cipher);
              EXPECT_STREQ("nas-a", x.radius_nas_identifier);
              EXPECT_STREQ("", x.pri_radius_param.radius_ip);
          } },
        { "fast transition without an FT akm",
          [&](conf_interface_t *i, S &s) {
              s.akm = CONF_AKM_PSK;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              strcpy(s.passphrase, "passphrase1");
              // Fast transition and an FT akm have to be set together. This row has only the first
              // and the next row only the second, and each gets its own message.
              i->fast_transition = CONF_FT_OVER_THE_AIR;
          },
          "Configuration node 'type access-point security dot11r fast-transition' requires FT akm", nullptr },
        { "FT akm without fast transition",
          [&](conf_interface_t *, S &s) {
              s.akm = CONF_AKM_PSK;
              s.ft_akm = CONF_FT_AKM_PSK;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              strcpy(s.passphrase, "passphrase1");
          },
          "Configuration nodes 'type access-point security akm {ft-psk}|{ft-sae}|{ft-dot1x}' require dot11r",
          nullptr },
        { "ft-psk over the DS",
          [&](conf_interface_t *i, S &s) {
              s.akm = CONF_AKM_PSK;
              s.ft_akm = CONF_FT_AKM_PSK;
              s.framework = rsn;
              s.ciphers = CONF_CIPHER_AES_CCMP;
              strcpy(s.passphrase, "passphrase1");
              // Seventeen characters is the longest identifier that passes with an FT akm; the
              // test that follows has eighteen refused.
              strcpy(s.nas_identifier, std::string(17, 'n').c_str());
              strcpy(i->ssid, "abc");
              i->fast_transition = CONF_FT_OVER_THE_DS;
          },
          nullptr,
          [](const Security &x) {
              // psk and ft-psk are both kept in the mask: 0x808 contains the 0x08 that is also in
              // the 0x18 of psk with psk-256.
              EXPECT_EQ(0x808, x.sec_method);
              EXPECT_EQ(1, x.ft_over_ds);
              EXPECT_EQ(45051, x.mobility_domain);
              EXPECT_EQ(std::string(17, 'n'), x.radius_nas_identifier);
          } },
    };
    for (const Row &r : rows) {
        Model m;
        conf_interface_t *i = m.ap(m.radio("wifi0"), "wlan0", "office");
        r.set(i, i->security);
        Vap v = unsetVap();
        // Clears the security part after the general initialisation, so a check that expects 0,
        // such as cipher_method in the open row, starts from a known value.
        memset(&v.security_params, 0, sizeof v.security_params);
        int ok;
        std::string out = captured([&] { return interface_set_security(&v, i); }, &ok);
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.message ? 0 : 1, ok);
        // The nullptr of an accepted row is turned into an empty string, because it cannot be
        // compared with a std::string. Acceptance therefore also means that nothing was printed.
        EXPECT_EQ(r.message ? r.message : "", out);
        if (r.check)
            r.check(v.security_params);
    }
}

// A value too long for its profile field makes interface_set_security return 0 and write an error
// to the log. The log line gives the lengths, but a key is replaced by a placeholder.
TEST(Translate, FieldsThatDoNotFitAreRefusedWithoutShowingSecrets)
{
    struct Row {
        const char *what;
        std::function<void(conf_interface_t *)> set;
        const char *log;
    } rows[] = {
        { "a 65-character key",
          [](conf_interface_t *i) {
              i->security.akm = CONF_AKM_PSK;
              i->security.framework = CONF_FRAMEWORK_RSN;
              i->security.ciphers = CONF_CIPHER_AES_CCMP;
              // The permitted 65 in the message counts the terminating zero. A key of 64
              // characters fits, and 65 characters would need 66 bytes, so the length 65 is
              // already too much.
              strcpy(i->security.psk_key, std::string(65, 'a').c_str());
          },
          "The field '<hidden>' is greater '65' than permitted '65'" },
        { "an 18-character FT NAS identifier",
          [](conf_interface_t *i) {
              i->security.akm = CONF_AKM_PSK;
              i->security.ft_akm = CONF_FT_AKM_PSK;
              i->security.framework = CONF_FRAMEWORK_RSN;
              i->security.ciphers = CONF_CIPHER_AES_CCMP;
              strcpy(i->security.passphrase, "passphrase1");
              // The identifier is no secret, so the message shows it in full. The limit works as
              // for the key: 18 bytes hold 17 characters and the zero.
              strcpy(i->security.nas_identifier, std::string(18, 'n').c_str());
              i->fast_transition = CONF_FT_OVER_THE_AIR;
          },
          "The field 'nnnnnnnnnnnnnnnnnn' is greater '18' than permitted '18'" },
    };
    for (const Row &r : rows) {
        Model m;
        conf_interface_t *i = m.ap(m.radio("wifi0"), "wlan0", "office");
        r.set(i);
        Vap v = unsetVap();
        // Empties the log before the call, so that the line found afterwards comes from this row
        // and not from an earlier one.
        clearLogs();
        EXPECT_EQ(0, interface_set_security(&v, i)) << r.what;
        EXPECT_TRUE(logged(r.log, LOG_ERR)) << r.what;
        // Searches every captured line, not just the expected one, for a run of the key's
        // characters. A part of the key in another message would fail the test too.
        for (const LogLine &l : capturedLogs())
            EXPECT_EQ(std::string::npos, l.text.find("aaaa")) << l.text;
    }
}

// Checks how the radio address is derived from the device's base address, and how country and
// place of installation are packed into one number. The address goes down by one as the radio
// number goes up by one: wifi0 ends in 45:00, wifi1 in 44:ff and wifi8 in 44:f8.
TEST(Translate, RadioAddressAndCountry)
{
    struct Row {
        const char *radio;
        bool five;
        uint8_t install;
        const char *mac;
        uint32_t country;
    } rows[] = {
        { "wifi0", true, CONF_INSTALL_INDOOR, "00:11:22:33:45:00", 'D' | 'E' << 8 | 'I' << 16 },
        { "wifi0", false, CONF_INSTALL_INDOOR, "00:11:22:33:45:00", 'D' | 'E' << 8 | ' ' << 16 },
        { "wifi1", true, CONF_INSTALL_OUTDOOR, "00:11:22:33:44:ff", 'D' | 'E' << 8 | 'O' << 16 },
        { "wifi2", true, 0, "00:11:22:33:44:fe", 'D' | 'E' << 8 },
        { "wifi8", true, CONF_INSTALL_INDOOR | CONF_INSTALL_OUTDOOR, "00:11:22:33:44:f8", 'D' | 'E' << 8 | ' ' << 16 },
    };
    for (const Row &r : rows) {
        Model m;
        m.dev.installation = r.install;
        conf_controller_t *c = m.radio(r.radio, r.five);
        acfg_wlan_profile_radio_params_t radio;
        acfg_init_radio_params(&radio);
        EXPECT_EQ(1, controller_set_mac(&radio, c));
        EXPECT_EQ(1, controller_set_country(&radio, c));
        EXPECT_STREQ(r.mac, radio.radio_mac) << r.radio;
        EXPECT_EQ(r.country, radio.country_code) << r.radio;
    }
    // The carry runs through every byte.
    Model m;
    // wifi0 adds 8 to the base address: 0xfa + 8 is 0x102, so 02 stays and 1 is carried. Each 0xff
    // then turns into 00 and passes the carry on, until the first byte becomes 01.
    const uint8_t top[6] = { 0x00, 0xff, 0xff, 0xff, 0xff, 0xfa };
    memcpy(m.dev.base_mac, top, 6);
    acfg_wlan_profile_radio_params_t radio;
    EXPECT_EQ(1, controller_set_mac(&radio, m.radio("wifi0")));
    EXPECT_STREQ("01:00:00:00:00:02", radio.radio_mac);
}

// Puts the number together byte by byte, so it reads the profile as little-endian and works at an
// offset that is not aligned.
uint32_t le32(const acfg_wlan_profile_t *p, size_t at)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p) + at;
    // A uint8_t is promoted to int, and shifting a value of 0x80 or more by 24 would overflow it.
    // The cast of the top byte avoids that, and the lower three fit as they are.
    return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

uint16_t le16(const acfg_wlan_profile_t *p, size_t at)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p) + at;
    return (uint16_t)(b[0] | b[1] << 8);
}

const char *text(const acfg_wlan_profile_t *p, size_t at)
{
    return reinterpret_cast<const char *>(p) + at;
}

uint8_t byte(const acfg_wlan_profile_t *p, size_t at)
{
    return reinterpret_cast<const uint8_t *>(p)[at];
}

// Pins the binary layout of the profile. Two radios and three interfaces are translated and then
// read back by raw offset, so a field that is moved, resized or padded differently shows up here
// even if the code still compiles.
TEST(Translate, ProfileRecordsAtTheFileOffsets)
{
    Model m;
    m.dev.installation = CONF_INSTALL_INDOOR;
    conf_controller_t *r0 = m.radio("wifi0");
    r0->bgscan_enable = 1;
    r0->bgscan_interval = 900;
    r0->blocked_count = 2;
    r0->blocked[0] = 52;
    r0->blocked[1] = 56;
    conf_interface_t *a = m.wpa2(r0, "wlan0", "office", "passphrase1");
    a->hidden_ssid = 1;
    a->dtim = 3;
    a->disabled_rates = 5;
    m.allow(a, { 0, 1, 2, 3, 4, 5 });
    // A station on the same radio takes the second VAP record, which shows both the distance
    // between records and the fields that differ from an access point's.
    conf_interface_t *s = m.station(r0, "sta0", "uplink", "stapass1");
    s->sta_wds = 1;
    conf_controller_t *r1 = m.radio("wifi1", false);
    m.ap(r1, "wlan1", "guest");

    conf_interface_t *list[ACFG_MAX_VAPS_PER_RADIO];
    int count = 0;
    // Must come first: it collects the interfaces of both radios into list and sets count, which
    // the later calls take as input. The array has to have room for the device-wide maximum,
    // because its size is not passed.
    ASSERT_EQ(1, acfg_init_global_vaps(&m.dev, list, &count));
    ASSERT_EQ(3, count);
    Fresh f;
    acfg_wlan_profile_t *p = f.p.get();
    acfg_set_global_vaps(p, list, count);
    ASSERT_EQ(1, controller_set_params(p, r0));
    // The last argument is the position on the radio and matches the index of the record; position
    // 0 becomes the primary VAP.
    ASSERT_EQ(1, access_point_set_params(&p->vap_params[0], a, 0));
    ASSERT_EQ(1, station_set_params(&p->vap_params[1], s, 1));

    EXPECT_STREQ("/var/run/hostapd", text(p, 0));
    EXPECT_STREQ("/var/run/wpa_supplicant", text(p, 30));
    const size_t R = 60;
    EXPECT_STREQ("wifi0", text(p, R));
    EXPECT_EQ(36, byte(p, R + 16));
    EXPECT_EQ((uint32_t)('D' | 'E' << 8 | 'I' << 16), le32(p, R + 24));
    EXPECT_STREQ("00:11:22:33:45:00", text(p, R + 28));
    EXPECT_EQ(255, byte(p, R + 46)); // macreq_enabled stays unset
    // The field is signed, so the expected value is cast to the 16 bits it occupies: -70 is stored
    // as 65466.
    EXPECT_EQ((uint16_t)-70, le16(p, R + 68));
    EXPECT_EQ((uint16_t)-70, le16(p, R + 72));
    EXPECT_EQ(60u, le32(p, R + 84));
    EXPECT_EQ(3, le16(p, R + 88));
    EXPECT_EQ(3, le16(p, R + 90));
    EXPECT_EQ(1, byte(p, R + 92));
    EXPECT_EQ(1, byte(p, R + 93));
    EXPECT_EQ(2, byte(p, R + 94));
    EXPECT_EQ(1u, le32(p, R + 96));
    EXPECT_EQ(900u, le32(p, R + 100));

    // The radio record begins at 60, and its last field read above, four bytes at R + 100, ends
    // exactly where the VAP records begin: 60 + 104 = 164.
    const size_t V = 164;
    EXPECT_STREQ("wlan0", text(p, V));
    EXPECT_STREQ("wifi0", text(p, V + 16));
    EXPECT_EQ(0, byte(p, V + 32));
    EXPECT_EQ(6u, le32(p, V + 36));
    EXPECT_EQ(0xFFFFFFFFu, le32(p, V + 40));
    EXPECT_EQ(19u, le32(p, V + 44));
    EXPECT_STREQ("office", text(p, V + 49));
    EXPECT_EQ(20u, le32(p, V + 108));
    EXPECT_EQ(100u, le32(p, V + 116));
    EXPECT_EQ(8u, le16(p, V + 148));
    EXPECT_EQ(2, byte(p, V + 148 + 2));
    EXPECT_STREQ("passphrase1", text(p, V + 148 + 4));
    EXPECT_EQ(5, byte(p, V + 16524 + 5));
    // The list of 64 addresses of 6 bytes takes 384 bytes, so the count follows at 384 and the
    // policy, aligned to four, at 388. The secondary list starts 392 bytes on, which puts its
    // policy at 392 + 388 = 780.
    EXPECT_EQ(1, byte(p, V + 16524 + 384));
    EXPECT_EQ(1u, le32(p, V + 16524 + 388));
    EXPECT_EQ(6u, le32(p, V + 16524 + 780)); // the secondary policy stays unset
    EXPECT_EQ(0, byte(p, V + 17308));
    EXPECT_EQ(0u, le32(p, V + 19596));
    EXPECT_EQ(0u, le32(p, V + 19600));
    EXPECT_EQ(0u, le32(p, V + 19604));
    EXPECT_EQ(1u, le32(p, V + 19608));
    EXPECT_EQ(1u, le32(p, V + 19624));
    EXPECT_EQ(64u, le32(p, V + 19636));
    EXPECT_EQ(3, byte(p, V + 19645));
    EXPECT_EQ(1, byte(p, V + 20675));
    EXPECT_EQ(5, le16(p, V + 20684));
    EXPECT_EQ(2, byte(p, V + 20689));
    EXPECT_EQ(2, byte(p, V + 20691));
    // The blocked channels are set on the radio but are read here from the VAP record:
    // access_point_set_params fetches them from the radio the interface belongs to.
    EXPECT_EQ(52, byte(p, V + 20692));
    EXPECT_EQ(2, byte(p, V + 20947));
    EXPECT_EQ(1, byte(p, V + 20948));
    EXPECT_EQ(1, byte(p, V + 20951));

    // One VAP record is 20952 bytes long, so the second one starts that far after the first.
    const size_t S = V + 20952;
    EXPECT_STREQ("sta0", text(p, S));
    EXPECT_EQ(1u, le32(p, S + 36));
    EXPECT_STREQ("uplink", text(p, S + 49));
    EXPECT_EQ(8u, le16(p, S + 148));
    EXPECT_EQ(3, byte(p, S + 148 + 2));
    EXPECT_EQ(3, byte(p, S + 148 + 3));
    EXPECT_STREQ("stapass1", text(p, S + 148 + 4));
    EXPECT_EQ(1, byte(p, S + 17308));
    EXPECT_EQ(0, byte(p, S + 20675));

    // After 32 VAP records, 164 + 32 * 20952 = 670628, four more bytes precede the device-wide
    // list. Its entries take 20 bytes, with the name first and a flag at 16, and the count comes
    // after 32 of them, at 640.
    const size_t G = 670632;
    EXPECT_STREQ("wlan0", text(p, G));
    EXPECT_STREQ("sta0", text(p, G + 20));
    EXPECT_STREQ("wlan1", text(p, G + 40));
    EXPECT_EQ(3, byte(p, G + 640));

    // The second radio's profile marks the first radio's VAPs as created.
    acfg_set_vaps_already_created(r0, list, count);
    // The marks set on the line before reach the profile only through this second copy. The flags
    // of the entries lie at 16, 36 and 56: wlan0 and sta0 belong to the first radio and read 1,
    // while wlan1 on the other radio stays 0.
    acfg_set_global_vaps(p, list, count);
    EXPECT_EQ(1u, le32(p, G + 16));
    EXPECT_EQ(1u, le32(p, G + 36));
    EXPECT_EQ(0u, le32(p, G + 56));
}

TEST(Translate, RadioWithoutAntennaSettingsKeepsItsChains)
{
    Model m;
    conf_controller_t *c = m.radio("wifi0");
    // With both settings at 0 the translation leaves the chain masks alone. The 255 expected below
    // is the unset value, not a mask of eight chains.
    c->tx_antenna = c->rx_antenna = 0;
    Fresh f;
    ASSERT_EQ(1, controller_set_params(f.p.get(), c));
    EXPECT_EQ(255, f.p->radio_params.tx_chainmask);
    EXPECT_EQ(255, f.p->radio_params.rx_chainmask);
    EXPECT_EQ(0, f.p->radio_params.ol_stats);
}

// The limit of 32 interfaces applies to the device, not to one radio: 20 on the first and 12 on
// the second are just accepted, and one more is refused.
TEST(Translate, DeviceWideVapLimit)
{
    Model m;
    conf_controller_t *r0 = m.radio("wifi0"), *r1 = m.radio("wifi1", false);
    char name[16];
    for (int i = 0; i < 32; i++) {
        snprintf(name, sizeof name, "wlan%d", i);
        m.ap(i < 20 ? r0 : r1, name, "x");
    }
    conf_interface_t *list[ACFG_MAX_VAPS_PER_RADIO];
    int count = 0;
    EXPECT_EQ(1, acfg_init_global_vaps(&m.dev, list, &count));
    EXPECT_EQ(32, count);
    m.ap(r1, "wlan32", "x");
    clearLogs();
    EXPECT_EQ(0, acfg_init_global_vaps(&m.dev, list, &count));
    EXPECT_TRUE(logged("More than '32' interfaces configured", LOG_ERR));
    // The complete translation of the same model fails as well, so the refusal is passed up to the
    // caller.
    EXPECT_EQ(0, arix_to_acfg(&m.dev));
}

TEST(Translate, MacFilter)
{
    // The sizes lie around the capacity of 64 entries: empty, one, exactly full, one too many and
    // several too many.
    for (int n : { 0, 1, 64, 65, 70 }) {
        Model m;
        conf_interface_t *i = m.ap(m.radio("wifi0"), "wlan0", "x");
        for (int k = 0; k < n; k++)
            m.allow(i, { 2, 0, 0, 0, 0, (uint8_t)k });
        Vap v = unsetVap();
        clearLogs();
        // A list that is too long is no failure: the call still returns 1, keeps the first 64
        // addresses and logs an error.
        EXPECT_EQ(1, interface_set_acl(&v, i));
        // An empty filter becomes the open policy. An allow list without entries would mean that
        // nobody is admitted.
        EXPECT_EQ(n ? ACFG_WLAN_PROFILE_NODE_ACL_ALLOW : ACFG_WLAN_PROFILE_NODE_ACL_OPEN, (int)v.node_params.node_acl);
        EXPECT_EQ(n > 64 ? 64 : n, v.node_params.num_node) << n;
        // Without entries the index num_node - 1 would be -1. Otherwise the last byte of the last
        // address shows which entries were kept: 63 for 65 or 70 addresses.
        if (n) {
            EXPECT_EQ((n > 64 ? 63 : n - 1), v.node_params.acfg_acl_node_list[v.node_params.num_node - 1][5]);
        }
        EXPECT_EQ(n > 64, logged("The mac-filter list of interface 'wlan0' is full", LOG_ERR)) << n;
    }
}

// An owe interface must be hidden and name an open partner; an open interface names an owe partner
// and may stay visible. The partner is looked up among the other interfaces of the same radio, so
// its own name and a name on another radio count as unknown.
TEST(Translate, TransitionPairs)
{
    struct Row {
        const char *what;
        uint8_t akm, partner_akm;
        bool hidden, partner_elsewhere;
        const char *target;
        const char *message;
    } rows[] = {
        { "owe to a hidden-less open", CONF_AKM_OWE, CONF_AKM_NONE, false, false, "open0",
          "Configuration node 'type access-point disable-broadcast-ssid' is missing" },
        { "owe to open", CONF_AKM_OWE, CONF_AKM_NONE, true, false, "open0", nullptr },
        { "open to owe", CONF_AKM_NONE, CONF_AKM_OWE, false, false, "open0", nullptr },
        { "owe to owe", CONF_AKM_OWE, CONF_AKM_OWE, true, false, "open0",
          "Configuration node 'type access-point security akm' is invalid for the selected 'transition wlan-ifc'" },
        { "psk to open", CONF_AKM_PSK, CONF_AKM_NONE, true, false, "open0",
          "Configuration node 'type access-point security akm' is invalid for the selected 'transition wlan-ifc'" },
        { "unknown name", CONF_AKM_OWE, CONF_AKM_NONE, true, false, "nosuch",
          "The defined 'transtion wlan-ifc' doesn't exist" },
        { "itself", CONF_AKM_OWE, CONF_AKM_NONE, true, false, "wlan0",
          "The defined 'transtion wlan-ifc' doesn't exist" },
        { "on another radio", CONF_AKM_OWE, CONF_AKM_NONE, true, true, "open0",
          "The defined 'transtion wlan-ifc' doesn't exist" },
    };
    for (const Row &r : rows) {
        Model m;
        conf_controller_t *c = m.radio("wifi0");
        conf_interface_t *i = m.ap(c, "wlan0", "x");
        i->security.akm = r.akm;
        i->hidden_ssid = r.hidden;
        // The name is resolved when the setter runs, so the partner may be added afterwards. The
        // pointer i is used again after that, which needs a fixture whose interfaces stay where
        // they are.
        strcpy(i->security.transition_ifname, r.target);
        conf_interface_t *p = m.ap(r.partner_elsewhere ? m.radio("wifi1") : c, "open0", "y");
        p->security.akm = r.partner_akm;
        Vap v = unsetVap();
        int ok;
        std::string out = captured([&] { return interface_set_transition_ifc(&v, i); }, &ok);
        EXPECT_EQ(r.message ? 0 : 1, ok) << r.what;
        EXPECT_EQ(r.message ? r.message : "", out) << r.what;
        // On a refusal the field is still empty, so no half-checked partner name is left in the
        // record.
        EXPECT_STREQ(r.message ? "" : r.target, v.security_params.owe_transition_ifc) << r.what;
    }
    Model m;
    conf_interface_t *plain = m.ap(m.radio("wifi0"), "wlan0", "x");
    Vap v = unsetVap();
    // Without a partner name there is nothing to look up, and the call succeeds.
    EXPECT_EQ(1, interface_set_transition_ifc(&v, plain));
}

// An access point counts as disabled if either its radio or the interface itself is. The position
// passed in decides which one is primary: 0 is, 1 is not.
TEST(Translate, AccessPointTakesTheDisableOfItsRadio)
{
    Model m;
    conf_controller_t *c = m.radio("wifi0");
    conf_interface_t *a = m.ap(c, "wlan0", "x"), *b = m.ap(c, "wlan1", "y");
    c->disable = 1;
    Vap va = unsetVap(), vb = unsetVap();
    ASSERT_EQ(1, access_point_set_params(&va, a, 0));
    ASSERT_EQ(1, access_point_set_params(&vb, b, 1));
    EXPECT_EQ(1, va.disabled);
    EXPECT_EQ(1, va.primary_vap);
    EXPECT_EQ(0, vb.primary_vap);
    c->disable = 0;
    b->disable = 1;
    // The same records are filled a second time, so va.disabled has to be written back to 0 and
    // not merely set when something is disabled.
    ASSERT_EQ(1, access_point_set_params(&va, a, 0));
    ASSERT_EQ(1, access_point_set_params(&vb, b, 1));
    EXPECT_EQ(0, va.disabled);
    EXPECT_EQ(1, vb.disabled);
}

} // namespace
