/*
 * capwap_wtp_wlan.cc - a virtual service set of the controller as the WLAN
 * interface wlanN: SSID, radio, limits, MAC filter, signal threshold,
 * rates, and its security (key management, passphrase, RADIUS profile
 * "wtp", ciphers, PMF, group rekeying, fast transition).
 *
 * A security that cannot be translated is written as "akm none" (the
 * radio configuration program needs a key-management node) together with
 * the interface's "disable": a failure never leaves an open network.
 */
#include "capwap.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "mibdrv.h"

namespace {

// Values of wlcVSSProfileSecurity. A number outside this set reaches the default branch of
// key_management, which reports it and fails, so the interface ends up disabled.
enum { SEC_NONE = 1, SEC_PSK = 4, SEC_WPA = 5, SEC_OWE = 7, SEC_OWE_TRANSITION = 8, SEC_CNSA = 9 };
// Values of wlcVSSProfileWpaMixedMode. The order matters: key_management uses w - 1 as a table
// index, and ciphers compares ranges such as w <= W_WPA_WPA2.
enum { W_WPA = 1, W_WPA2 = 2, W_WPA_WPA2 = 3, W_WPA3 = 4, W_WPA2_WPA3 = 5 };
// Values of wlcVSSProfilePMF that produce a command. With another value, such as the default 1,
// ciphers writes no pmf line.
enum { PMF_OPTIONAL = 2, PMF_REQUIRED = 3 };
/* Cipher bits of wlcVSSProfileWPAUnicastCipher / RSNUnicastCipher. */
enum { C_TKIP = 3, C_AES = 4, C_CCMP256 = 5, C_GCMP128 = 6, C_GCMP256 = 7 };

/* Everything of one interface's translation. */
struct iface {
    // Where commands go. security() works on a copy of the struct whose list is a private one, so
    // the helpers below write to either list without knowing which.
    wtp_cmdlist_t *list;
    int n;
    // Rows supplied by the caller, which nothing here releases. ext may be null and is tested
    // before it is read; the other three are read without a test.
    void *profile, *ext, *wlanif, *wlanif_profile;
    int security; /* taken from the profile, or 1 for an OWE companion */
};

/* "interfaces wlan wlanN " + rest */
bool add(const iface &f, const char *rest)
{
    // rest is passed as an argument and not as the format, so a percent sign in it stays literal.
    // Anything but 1 from the list counts as a failed addition, which callers pass up as lack of
    // memory.
    return wtp_cmdlist_add(f.list, "interfaces wlan wlan%d %s", f.n, rest) == 1;
}

bool add_num(const iface &f, const char *rest, long value)
{
    return wtp_cmdlist_add(f.list, "interfaces wlan wlan%d %s %ld", f.n, rest, value) == 1;
}

int64_t col(void *row, const char *column, int64_t def)
{
    return wtp_config_int(row, column, def);
}

/* Security outcome: translated, failed (reported), no memory. */
enum outcome { SEC_OK, SEC_FAILED, SEC_NOMEM };

// Reports and yields SEC_FAILED in one expression, so that a check can return it directly.
// SEC_FAILED leads to a disabled interface, while SEC_NOMEM ends the whole translation.
outcome fail3(const char *text)
{
    wtp_config_report(3, "%s", text);
    return SEC_FAILED;
}

/* 8 to 63 printable ASCII characters, or 64 hexadecimal digits. */
bool psk_acceptable(const char *key, int n)
{
    // Length 64 is decided here alone: a 64-character key with a non-hexadecimal character is
    // refused even if it is printable, because a passphrase ends at 63.
    if (n == 64) {
        for (int i = 0; i < n; i++)
            if (!strchr("0123456789abcdefABCDEF", key[i]))
                return false;
        return true;
    }
    if (n < 8 || n > 63)
        return false;
    for (int i = 0; i < n; i++)
        if (key[i] < 0x20 || key[i] > 0x7e)
            return false;
    return true;
}

// Declared early because the calls form a circle: translate calls security, which calls
// key_management, which calls translate again for the open companion of an OWE transition network.
int translate(iface &f);

// One row for each W. Array places without an initialiser are null, and the loop in key_management
// skips them, so a row may list one to three values.
struct akm_row {
    // Not read by the lookup, which goes by position. Row i must therefore hold mode i + 1, and a
    // new mode must be inserted in enum order.
    int w;
    const char *values[3];
    const char *ft_values[3];
};

/* Key management of S 4 and 5 by W (W out of the table: S 4 "none", S 5 a
 * failure). */
const akm_row psk_akm[] = {
    {W_WPA, {"psk"}, {"psk"}},
    {W_WPA2, {"psk"}, {"ft-psk"}},
    {W_WPA_WPA2, {"psk"}, {"ft-psk"}},
    {W_WPA3, {"sae"}, {"ft-sae"}},
    {W_WPA2_WPA3, {"psk", "psk-256", "sae"}, {"ft-psk", "ft-sae"}},
};
// WPA alone has no fast transition value, so its second column repeats the first and asking for
// fast transition changes nothing there. WPA2/WPA3 writes two values without fast transition but a
// single one with it.
const akm_row wpa_akm[] = {
    {W_WPA, {"dot1x"}, {"dot1x"}},
    {W_WPA2, {"dot1x"}, {"ft-dot1x"}},
    {W_WPA_WPA2, {"dot1x"}, {"ft-dot1x"}},
    {W_WPA3, {"dot1x-256"}, {"ft-dot1x"}},
    {W_WPA2_WPA3, {"dot1x", "dot1x-256"}, {"ft-dot1x"}},
};

outcome add_akm(const iface &f, const char *value)
{
    return wtp_cmdlist_add(f.list, "interfaces wlan wlan%d type access-point security akm %s", f.n, value)
               ? SEC_OK
               : SEC_NOMEM;
}

// Writes the akm nodes to f.list, which is the private list when security() calls. main is the
// interface's own list, needed for the one command of OWE transition that is not part of security.
outcome key_management(iface &f, int s, int w, int pmf, bool ft, wtp_cmdlist_t *main)
{
    const akm_row *table = s == SEC_PSK ? psk_akm : s == SEC_WPA ? wpa_akm : nullptr;
    if (table) {
        if (w == W_WPA3 && pmf != PMF_REQUIRED)
            return fail3("Configuration: 'PMF required' must be selected for 'WPA3' mode");
        if (w == W_WPA2_WPA3 && pmf != PMF_OPTIONAL)
            return fail3("Configuration: 'PMF optional' must be selected for 'WPA2/WPA3' mode");
        // Must stand before the table access: w is 0 when the column is missing, and table[0 - 1]
        // would read outside the array.
        if (w < W_WPA || w > W_WPA2_WPA3) {
            if (s == SEC_WPA) {
                capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Unknown 'wlcVSSProfileWpaMixedMode' '%d'", w);
                return SEC_FAILED;
            }
            return add_akm(f, "none");
        }
        const akm_row &row = table[w - 1];
        // For example s 4, w 5 without fast transition writes psk, psk-256 and sae, three akm
        // commands; with it, ft-psk and ft-sae, and the null third place is skipped.
        for (const char *v : ft ? row.ft_values : row.values)
            if (v && add_akm(f, v) != SEC_OK)
                return SEC_NOMEM;
        return SEC_OK;
    }
    switch (s) {
    case SEC_NONE:
        return add_akm(f, "none");
    case SEC_OWE:
    case SEC_CNSA: {
        // Both kinds have the same two conditions, WPA3 mode and required PMF, so they share the
        // checks and only the name in the message and the final akm value differ.
        const char *name = s == SEC_OWE ? "OWE" : "CNSA";
        char text[128];
        if (w != W_WPA3) {
            snprintf(text, sizeof(text), "Configuration: 'WPA3' mode must be selected for '%s' security", name);
            return fail3(text);
        }
        if (pmf != PMF_REQUIRED) {
            snprintf(text, sizeof(text), "Configuration: 'PMF required' must be selected for '%s' security", name);
            return fail3(text);
        }
        return add_akm(f, s == SEC_OWE ? "owe" : "cnsa");
    }
    case SEC_OWE_TRANSITION: {
        if (w != W_WPA2_WPA3)
            return fail3("Configuration: 'WPA2/WPA3' mode must be selected for 'OWE' security");
        if (pmf != PMF_REQUIRED)
            return fail3("Configuration: 'PMF required' must be selected for 'OWE' security");
        // The transition needs two interfaces that point at each other, the encrypted one and an
        // open one numbered 16 higher: wlan3 gets wlan19. Configured interface numbers must
        // therefore not overlap with this upper range.
        int companion = f.n + 16;
        if (!wtp_cmdlist_add(f.list, "interfaces wlan wlan%d type access-point security akm owe transition wlan-ifc wlan%d",
                             f.n, companion) ||
            !wtp_cmdlist_add(main, "interfaces wlan wlan%d type access-point disable-broadcast-ssid", f.n) ||
            !wtp_cmdlist_add(f.list, "interfaces wlan wlan%d type access-point security akm none transition wlan-ifc wlan%d",
                             companion, f.n))
            return SEC_NOMEM;
        // The companion copies the same rows but has security 1, so it takes the SEC_NONE path and
        // the recursion stops after one level. Its list is still the private one, so if a later
        // security step fails, its commands are dropped together with the rest.
        iface open = f;
        open.n = companion;
        open.security = SEC_NONE;
        return translate(open) ? SEC_OK : SEC_NOMEM;
    }
    default: {
        char text[96];
        snprintf(text, sizeof(text), "Configuration: Security mode %d is not allowed", s);
        return fail3(text);
    }
    }
}

outcome passphrase(const iface &f)
{
    // Room for 64 digits and a terminator, with some to spare, so that a key that is slightly too
    // long is still seen as too long by psk_acceptable.
    char key[80];
    int n = wtp_config_read_text(f.profile, "wlcVSSProfileKey1", key, sizeof(key));
    outcome o = SEC_OK;
    // A negative length fails without a message from here, unlike the empty and malformed cases,
    // which report their own.
    if (n < 0)
        o = SEC_FAILED;
    else if (n == 0)
        o = fail3("Configuration: Pre-shared key requires a non-empty passphrase");
    else if (!psk_acceptable(key, n))
        o = fail3("Configuration: Pre-shared key must be 8 to 63 printable characters or 64 hexadecimal digits");
    else if (!wtp_cmdlist_add_secret(f.list, key, "interfaces wlan wlan%d type access-point security psk-passphrase", f.n))
        o = SEC_NOMEM;
    // Each branch above sets o instead of returning, so that the clear-text key is wiped from the
    // stack whatever the outcome.
    capwap_wipe(key, sizeof(key));
    return o;
}

outcome radius(const iface &f)
{
    void *row = nullptr;
    int rowno, len;
    // Takes the first row the table yields. The profile name "wtp" is fixed, so each interface
    // that uses RADIUS writes the same system-wide settings again.
    if (mib_getnext(WTP_TBL_RADIUS_PROFILE, &rowno, 0, &row, &len, 0) != 0 || !row) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot find wlcRadiusSrvProfile entry");
        return SEC_FAILED;
    }
    char secret[80];
    int n = wtp_config_read_text(row, "wlcRadiusSrvProfileSecret", secret, sizeof(secret));
    uint8_t ip[8] = {0};
    int iplen = capwap_row_getstr(row, "wlcRadiusSrvProfileAddress", reinterpret_cast<char *>(ip), sizeof(ip));
    // The address may come as four raw bytes or as an integer. For an integer, its first four
    // bytes in memory are used: on a little-endian CPU 0x0100007f becomes 127.0.0.1.
    if (iplen != 4) {
        int64_t v = col(row, "wlcRadiusSrvProfileAddress", 0);
        memcpy(ip, &v, 4);
    }
    int64_t port = col(row, "wlcRadiusSrvProfilePort", 1812);
    // Secret, address and port have all been copied by now, so the row can be released before the
    // outcome is worked out, and no branch below has to do it.
    mib_release(row, 0);
    outcome o = SEC_OK;
    if (n < 0)
        o = SEC_FAILED;
    else if (n == 0)
        o = fail3("Configuration: Radius requires a non-empty secret");
    else if (!add(f, "type access-point security radius-profile wtp") ||
             !wtp_cmdlist_add_secret(f.list, secret, "system wlan radius wtp auth secret") ||
             !wtp_cmdlist_add(f.list, "system wlan radius wtp auth serverip %d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]) ||
             !wtp_cmdlist_add(f.list, "system wlan radius wtp auth port %d", static_cast<int>(port)) ||
             (col(f.profile, "wlcVSSProfileRsnPreauthentication", 2) == 1 &&
              !add(f, "type access-point security preauth-interfaces br0")))
        o = SEC_NOMEM;
    capwap_wipe(secret, sizeof(secret));
    return o;
}

outcome ciphers(const iface &f, int s, int w, int pmf)
{
    // Both lambdas read the profile afresh at each call. WPA and RSN ciphers are separate columns,
    // so mode 3 needs a suitable bit in each of them.
    auto wpa = [&](int bit) { return wtp_config_bit(f.profile, "wlcVSSProfileWPAUnicastCipher", bit); };
    auto rsn = [&](int bit) { return wtp_config_bit(f.profile, "wlcVSSProfileRSNUnicastCipher", bit); };
    if (w == W_WPA || w == W_WPA_WPA2) {
        if (!wpa(C_TKIP) && !wpa(C_AES))
            return fail3("Configuration: Missing 'WPA' unicast cipher");
        if (!add(f, "type access-point security framework wpav1") ||
            (wpa(C_TKIP) && !add(f, "type access-point security wpav1 pairwise-ciphers tkip")) ||
            (wpa(C_AES) && !add(f, "type access-point security wpav1 pairwise-ciphers aes-ccmp")))
            return SEC_NOMEM;
    }
    // Pure WPA ends here, as it has no RSN part. So does a mode outside the table, which
    // key_management let through for s 4 with akm "none".
    if (w < W_WPA2 || w > W_WPA2_WPA3)
        return SEC_OK;
    bool wpa3 = w == W_WPA3 || w == W_WPA2_WPA3;
    // Checked for all security kinds before the individual rules, since TKIP is ruled out as soon
    // as WPA3 takes part, even in the mixed WPA2/WPA3 mode.
    if (wpa3 && rsn(C_TKIP))
        return fail3("Configuration: The 'TKIP RSN' unicast cipher is not allowed for 'WPA3' mode");
    if (s == SEC_PSK || s == SEC_WPA) {
        if (w == W_WPA2_WPA3 && !rsn(C_AES))
            return fail3("Configuration: The 'AES RSN' unicast cipher must be set for 'WPA2/WPA3' mode");
        if (w <= W_WPA_WPA2 && !rsn(C_TKIP) && !rsn(C_AES))
            return fail3("Configuration: Missing 'RSN' unicast cipher");
    } else if (s == SEC_OWE || s == SEC_OWE_TRANSITION) {
        if (!rsn(C_AES) && !rsn(C_CCMP256) && !rsn(C_GCMP128) && !rsn(C_GCMP256))
            return fail3("Configuration: Missing 'RSN' unicast cipher");
    } else if (s == SEC_CNSA) {
        // CNSA wants GCMP-256 and nothing else: one further RSN cipher bit is enough to fail.
        if (!rsn(C_GCMP256) || rsn(C_TKIP) || rsn(C_AES) || rsn(C_CCMP256) || rsn(C_GCMP128))
            return fail3("Configuration: The 'GCMP-256 RSN' unicast cipher must be set for 'CNSA' security");
    }
    static const struct {
        int bit;
        // Such a cipher is left out silently in modes without WPA3. With w 2 and bits 4 and 7 set,
        // only aes-ccmp is written, and bit 7 causes no error.
        bool wpa3_only;
        const char *name;
    } rsn_ciphers[] = {{C_TKIP, false, "tkip"},
                       {C_AES, false, "aes-ccmp"},
                       {C_CCMP256, true, "aes-ccmp-256"},
                       {C_GCMP128, true, "aes-gcmp-128"},
                       {C_GCMP256, true, "aes-gcmp-256"}};
    if (!add(f, "type access-point security framework rsn"))
        return SEC_NOMEM;
    for (const auto &c : rsn_ciphers)
        if (rsn(c.bit) && (wpa3 || !c.wpa3_only) &&
            !wtp_cmdlist_add(f.list, "interfaces wlan wlan%d type access-point security pairwise-ciphers %s", f.n, c.name))
            return SEC_NOMEM;
    if ((pmf == PMF_OPTIONAL && !add(f, "type access-point security pmf optional")) ||
        (pmf == PMF_REQUIRED && !add(f, "type access-point security pmf required")))
        return SEC_NOMEM;
    return SEC_OK;
}

outcome rekeying_and_ft(const iface &f, bool ft)
{
    // The default -1 stands for a profile without an index. A profile with no matching row gets no
    // rekeying commands, which is not an error.
    int64_t index = col(f.profile, "wlcVSSProfileIndex", -1);
    void *auth = capwap_mib_find_row(WTP_TBL_VSS_AUTH, "wlcVSSAuthProfileWlcVSSProfIndex", index, nullptr);
    bool ok = true;
    if (auth) {
        int64_t strict = col(auth, "wlcVSSAuthProfileGroupRekeyStrict", 0);
        int64_t interval = col(auth, "wlcVSSAuthProfileGroupRekeyTime", 0);
        mib_release(auth, 0);
        // Each term is false only if its command was wanted and could not be added. Strict values
        // other than 1 and 2, and an interval of 0, write nothing.
        ok = !(strict == 1 && !add(f, "type access-point security group-rekeying strict true")) &&
             !(strict == 2 && !add(f, "type access-point security group-rekeying strict false")) &&
             !(interval != 0 && !add_num(f, "type access-point security group-rekeying interval", static_cast<long>(interval)));
    }
    if (ok && ft) {
        // ext is not null here, because security() sets ft only after testing it. A value other
        // than 2 or 3 still selects the ft- akm values but adds no transition method.
        int64_t r = col(f.ext, "wlcVSSProfileExtDot11R", 1);
        ok = !(r == 2 && !add(f, "type access-point dot11r fast-transition over-the-air")) &&
             !(r == 3 && !add(f, "type access-point dot11r fast-transition over-the-ds"));
    }
    return ok ? SEC_OK : SEC_NOMEM;
}

/* Appends every command of from to to, secrets kept as secrets. */
bool append_list(wtp_cmdlist_t *to, const wtp_cmdlist_t *from)
{
    for (int i = 0; i < from->count; i++) {
        // shown[i] limits the copy to that many characters of the stored command, and the secret
        // is handed over separately. A plain copy of the text would lose its marking as a secret.
        int ok = from->secrets[i]
                     ? wtp_cmdlist_add_secret(to, from->secrets[i], "%.*s", from->shown[i], from->cmds[i])
                     : wtp_cmdlist_add(to, "%s", from->cmds[i]);
        if (!ok)
            return false;
    }
    return true;
}

/* Security into a private list that joins the interface's list only when
 * complete; 1 translated, 0 failed, -1 no memory. */
int security(const iface &f)
{
    // Steps may fail after earlier ones have written commands. Collecting them apart means that a
    // half-translated security never reaches the interface's list.
    wtp_cmdlist_t *priv = wtp_cmdlist_new();
    if (!priv)
        return -1;
    iface p = f;
    p.list = priv;
    int s = f.security;
    int w = static_cast<int>(col(f.profile, "wlcVSSProfileWpaMixedMode", 0));
    int pmf = static_cast<int>(col(f.profile, "wlcVSSProfilePMF", 1));
    // Without an ext row, fast transition is off, as it is with the value 1.
    bool ft = f.ext && col(f.ext, "wlcVSSProfileExtDot11R", 1) != 1;
    // The order counts: each later step runs only while the outcome is SEC_OK, and key_management
    // has by then refused unfit combinations of mode and PMF. The last argument is the interface's
    // own list, not the private one.
    outcome o = key_management(p, s, w, pmf, ft, f.list);
    if (o == SEC_OK && s == SEC_PSK)
        o = passphrase(p);
    if (o == SEC_OK && (s == SEC_WPA || s == SEC_CNSA))
        o = radius(p);
    if (o == SEC_OK && s != SEC_NONE)
        o = ciphers(p, s, w, pmf);
    if (o == SEC_OK)
        o = rekeying_and_ft(p, ft);
    int answer;
    if (o == SEC_OK)
        answer = append_list(f.list, priv) ? 1 : -1;
    else if (o == SEC_FAILED)
        answer = add(f, "type access-point security akm none") ? 0 : -1;
    else
        answer = -1;
    wtp_cmdlist_free(priv);
    return answer;
}

bool limits(const iface &f, bool *failed)
{
    int64_t hard = col(f.profile, "wlcVSSProfileTotal", 64);
    int64_t soft = col(f.profile, "wlcVSSProfileSoftTotal", 64);
    // Out-of-range values are reported and moved to the nearest bound, and the interface stays in
    // use: 0 becomes 1 and 300 becomes 255.
    auto clamp = [&](int64_t v, const char *name) {
        if (v >= 1 && v <= 255)
            return v;
        wtp_config_report(2, "Interface wlan%d supports '%s' from '1' up to '255'", f.n, name);
        return v < 1 ? int64_t{1} : int64_t{255};
    };
    int64_t hard_used = clamp(hard, "hard-limit");
    int64_t soft_used = clamp(soft, "soft-limit");
    if (!add_num(f, "type access-point max-clients hard-limit", static_cast<long>(hard_used)))
        return false;
    // Compares the configured values, not the clamped ones: 300 and 400 both clamp to 255 but
    // still fail. The hard limit has already been written, and the soft one is then omitted.
    if (hard < soft) {
        wtp_config_report(3, "Configuration: The 'soft-limit' (%d) must be smaller or equal than the 'hard-limit' (%d)",
                          static_cast<int>(soft), static_cast<int>(hard));
        *failed = true;
        // true although the limits are wrong: false is kept for a command that could not be added,
        // and the configuration error travels through *failed.
        return true;
    }
    return add_num(f, "type access-point max-clients soft-limit", static_cast<long>(soft_used));
}

bool mac_filter(const iface &f)
{
    int64_t index = col(f.profile, "wlcVSSProfileIndex", -1);
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(WTP_TBL_ACL_PROFILE, &rowno, 0, &row, &len, 0) == 0 && row) {
        // The two defaults differ, -1 for the profile and -2 for the entry, so that two missing
        // indexes do not count as a match.
        if (col(row, "wlcACLProfileIndex", -2) != index)
            continue;
        uint8_t m[8];
        // A MAC address must be exactly 6 bytes. A bad entry is logged and skipped, and the
        // remaining ones are still written.
        if (capwap_row_getstr(row, "wlcACLProfileAddress", reinterpret_cast<char *>(m), sizeof(m)) != 6) {
            capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot read 'wlcACLProfileAddress'");
            continue;
        }
        if (!wtp_cmdlist_add(f.list,
                             "interfaces wlan wlan%d type access-point mac-filter allow-mac %02x:%02x:%02x:%02x:%02x:%02x",
                             f.n, m[0], m[1], m[2], m[3], m[4], m[5])) {
            // Leaving in the middle of the walk, so the current row is released here.
            mib_release(row, 0);
            return false;
        }
    }
    return true;
}

/* Algorithms of one interface: 1, or 0 when a command could not be added. */
int translate(iface &f)
{
    /* The radio configuration program needs every interface's SSID and
     * radio, a disabled one's too, and refuses the whole device when one
     * lacks them: an interface without a usable SSID or radio is left out
     * entirely, so that one bad WLAN does not take the others down. */
    char ssid[40];
    // The buffer is larger than the 31 bytes accepted, which lets an overlong SSID be detected and
    // leaves room for the suffix added below. The faults found here are folded into n = -1, so
    // that the radio is checked and reported too before the decision.
    int n = wtp_config_read_text(f.profile, "wlcVSSProfileId", ssid, sizeof(ssid));
    if (n == 0) {
        wtp_config_report(3, "Configuration: SSID is empty");
        n = -1;
    } else if (n > 31) {
        char safe[128];
        wtp_config_report(3, "Configuration: SSID '%s' is longer than 31 bytes",
                          capwap_log_safe(nullptr, ssid, n, safe, sizeof(safe)));
        n = -1;
    }
    int64_t radio = col(f.wlanif, "wlcWlanIfRadioIndexWTP", -1);
    bool known_radio = radio == 7000000 || radio == 8000000;
    if (!known_radio) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Unknown radio module '%d'", static_cast<int>(radio));
        wtp_config_report(3, "Configuration: Unknown radio module '%d'", static_cast<int>(radio));
    }
    if (n < 0 || !known_radio) {
        wtp_config_report(3, "Configuration: Interface wlan%d has been left out", f.n);
        // Returns 1 because leaving an interface out is a finished result; 0 would tell the caller
        // that commands could not be added. Nothing has been put on the list yet.
        return 1;
    }
    bool failed = false;
    // The suffix marks the encrypted half of a transition pair, while the open companion keeps the
    // plain name. At most 27 + 4 = 31 bytes result; names of 28 to 31 bytes stay unchanged, so
    // both halves then share one SSID.
    if (n < 28 && f.security == SEC_OWE_TRANSITION)
        strcat(ssid, "-OWE");
    if (!wtp_config_add_word(f.list, ssid, "interfaces wlan wlan%d type access-point ssid", f.n) ||
        !add(f, radio == 7000000 ? "phy wifi0" : "phy wifi1"))
        return 0;
    int64_t vlan = col(f.profile, "wlcVSSProfileVlanId", 1);
    // Each option is written only when it differs from what needs no command, and the defaults
    // given to col decide what a missing column means. The first command that cannot be added ends
    // the chain and the translation.
    if ((col(f.profile, "wlcVSSProfileUAPSD", 1) == 2 && !add(f, "type access-point no-u-apsd")) ||
        !add_num(f, "type access-point dtim", static_cast<long>(col(f.wlanif_profile, "wlcWlanIfProfileDTIMPeriod", 1))) ||
        (col(f.profile, "wlcVSSProfileLocal", 1) == 2 && !add(f, "type access-point client-isolation")) ||
        (col(f.profile, "wlcVSSProfileHidden", 2) == 1 && !add(f, "type access-point disable-broadcast-ssid")) ||
        (col(f.profile, "wlcVSSProfileWMM", 1) == 1 && !add(f, "type access-point wmm true")) ||
        !wtp_cmdlist_add(f.list, "interfaces wlan wlan%d bridge-group bridge br%d", f.n,
                         vlan > 1 ? static_cast<int>(vlan) : 0) ||
        !limits(f, &failed))
        return 0;
    int sec = security(f);
    if (sec < 0)
        return 0;
    // Configuration errors are collected and not acted on at once, so that the remaining settings
    // are still translated and their problems reported in the same run.
    failed = failed || sec == 0;
    if (!mac_filter(f))
        return 0;
    int64_t rssi = col(f.profile, "wlcVSSProfileRSSIThresholdValue", -100);
    // The dBm threshold becomes a signal-to-noise value by adding 96, capped at 50: -70 gives 26
    // and -40 gives 50. At -96 or below, including the default -100, no threshold is written.
    if (rssi > -96) {
        long threshold = static_cast<long>(rssi + 96 > 50 ? 50 : rssi + 96);
        if (!add_num(f, "type access-point snr-threshold threshold", threshold) ||
            !add_num(f, "type access-point snr-threshold grace-time",
                     static_cast<long>(col(f.profile, "wlcVSSProfileRSSIThresholdGraceTime", 5))))
            return 0;
    }
    int rates = wtp_config_rates(f.list, f.n, static_cast<int>(col(f.profile, "wlcVSSProfileIndex", -1)), f.wlanif_profile);
    failed = failed || !rates;
    if (f.ext && ((col(f.ext, "wlcVSSProfileExtDot11K", 1) == 2 && !add(f, "type access-point dot11k assisted-roaming")) ||
                  (col(f.ext, "wlcVSSProfileExtDot11V", 1) == 2 && !add(f, "type access-point dot11v bss-transition"))))
        return 0;
    // Administrative disabling is separate from failure. If both apply, "disable" is written
    // twice.
    if (col(f.profile, "wlcVSSProfileAdminStatus", 2) == 1 && !add(f, "disable"))
        return 0;
    // Comes last so that it covers the limits, security and rates together.
    if (failed) {
        wtp_config_report(3, "Configuration: Interface wlan%d has been disabled", f.n);
        if (!add(f, "disable"))
            return 0;
    }
    return 1;
}

} // namespace

extern "C" int wtp_config_interface(wtp_cmdlist_t *list, int n, void *vss_profile, void *ext, void *wlanif,
                                    void *wlanif_profile)
{
    iface f{list, n, vss_profile, ext, wlanif, wlanif_profile,
            static_cast<int>(col(vss_profile, "wlcVSSProfileSecurity", SEC_NONE))};
    return translate(f);
}

extern "C" int wtp_config_security(wtp_cmdlist_t *list, int n, void *vss_profile, void *ext, void *wlanif,
                                   void *wlanif_profile)
{
    iface f{list, n, vss_profile, ext, wlanif, wlanif_profile,
            static_cast<int>(col(vss_profile, "wlcVSSProfileSecurity", SEC_NONE))};
    // Folds failure and lack of memory into 0. In the failure case the list has still received
    // "akm none", but the "disable" that goes with it is added by translate alone, so a caller of
    // this function must see to that itself.
    return security(f) == 1 ? 1 : 0;
}

// The position in each array is the bit number in the matching rate column, so entries must not be
// reordered.
static const char *const rates_24[] = {"1", "2", "5.5", "6", "9", "11", "12", "18", "24", "36", "48", "54"};
static const char *const rates_5[] = {"6", "9", "12", "18", "24", "36", "48", "54"};

extern "C" int wtp_config_rates(wtp_cmdlist_t *list, int n, int vss_index, void *wlanif_profile)
{
    void *row = capwap_mib_find_row(WTP_TBL_RATE_CONTROL, "wlcRateControlIndex", vss_index, nullptr);
    // A profile without a rate control row keeps all rates, which counts as success.
    if (!row)
        return 1;
    int64_t band = col(wlanif_profile, "wlcWlanIfProfileBand", 0);
    const char *const *rates;
    int count;
    const char *column;
    char text[256];
    int len;
    if (band == 2) {
        rates = rates_5;
        count = 8;
        column = "wlcRateControlSupported5Ghz";
        len = snprintf(text, sizeof(text), "802.11a ");
    } else if (band == 1) {
        rates = rates_24;
        count = 12;
        column = "wlcRateControlSupported24Ghz";
        len = snprintf(text, sizeof(text), "802.11g ");
    } else {
        // Band 4 gets no rate command and no log entry; other unknown bands are logged. Neither
        // makes the interface fail.
        if (band != 4)
            capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Unsupported 'wlcWlanIfProfileBand' '%d'", static_cast<int>(band));
        mib_release(row, 0);
        return 1;
    }
    int listed = 0;
    for (int i = 0; i < count; i++) {
        // A set bit means the rate is supported, and the command lists the ones to disable, so
        // only clear bits are collected.
        if (wtp_config_bit(row, column, i))
            continue;
        int k = snprintf(text + len, sizeof(text) - static_cast<size_t>(len), "%s,", rates[i]);
        // snprintf returns the length it wanted, so this catches a truncated entry before len
        // could pass the end of text. The longest list here needs 41 characters of the 256.
        if (k < 0 || len + k >= static_cast<int>(sizeof(text))) {
            capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Not enough space for setting legacy rate '%s' mbps", rates[i]);
            mib_release(row, 0);
            return 0;
        }
        len += k;
        listed++;
    }
    mib_release(row, 0);
    if (!listed)
        return 1;
    // Overwrites the comma after the last rate: with only 6 and 9 unsupported on 5 GHz, "802.11a
    // 6,9," becomes "802.11a 6,9". The check for an empty list above keeps this from cutting the
    // prefix.
    text[len - 1] = '\0';
    return wtp_cmdlist_add(list, "interfaces wlan wlan%d type access-point disable-rates %s", n, text);
}
