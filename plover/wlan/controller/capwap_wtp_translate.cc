/*
 * capwap_wtp_translate.cc - the controller's rows as configuration
 * commands: the synchronisation run, the device settings (LEDs, local
 * services, administrator password, band steering, bridges) and the
 * radios with their regulatory checks. The WLAN interfaces are in
 * capwap_wtp_wlan.cc.
 *
 * Nothing here ends a run but a command that cannot be added or a missing
 * wlcAC row: a run that hands nothing over leaves the device waiting in
 * DATA CHECK until its timer reboots it, so every other problem is logged,
 * reported to the controller and leaves its radio or interface disabled.
 */
#include "capwap.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mbflookup.h"
#include "mibdrv.h"
#include "ostrel.h"
#include "regulatory.h"

/* ---- shared helpers ------------------------------------------------------ */

extern "C" void wtp_config_report(int level, const char *fmt, ...)
{
    // Text beyond 255 bytes is cut off by vsnprintf, so a long report arrives shortened.
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The message is formatted once and then passed on as an argument to "%s", so a percent sign
    // inside a reported value is not read as a conversion. Levels of 3 and above are logged as
    // errors, lower ones as information; the controller gets the level itself.
    capwap_log(level >= 3 ? CAPWAP_LOG_ERR : CAPWAP_LOG_INFO, cglob->wtp, "%s", text);
    capwap_wtp_info_msg(level, "%s", text);
}

// A null row and an unreadable column both give def, so the default at each call site decides how
// a missing setting behaves. Several callers pick a value outside the valid range so that the
// missing case ends in their error branch.
extern "C" int64_t wtp_config_int(void *row, const char *column, int64_t def)
{
    int64_t v;
    if (!row || capwap_row_getint(row, column, &v) != 0)
        return def;
    return v;
}

// Reads a column as a bit string with the lowest bit of each byte first: bit 10 is bit 2 of
// bytes[1]. A null row, a failed read, a negative bit and a bit beyond the bytes read all answer
// 0, which callers take as "not set" or "not supported".
extern "C" int wtp_config_bit(void *row, const char *column, int bit)
{
    uint8_t bytes[8];
    int n = row ? capwap_row_getstr(row, column, reinterpret_cast<char *>(bytes), sizeof(bytes)) : -1;
    if (n < 0 || bit < 0 || bit / 8 >= n)
        return 0;
    return (bytes[bit / 8] >> (bit % 8)) & 1;
}

/* C0, DEL and the C1 controls as UTF-8 (0xc2 0x80 ... 0xc2 0x9f). */
static bool has_control(const char *text, int length)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < length; i++) {
        if (p[i] < 0x20 || p[i] == 0x7f)
            return true;
        // The C1 controls take two bytes in UTF-8, so the lead byte 0xc2 alone proves nothing:
        // 0xc2 0x85 is a control, 0xc2 0xa9 is a printable sign. The length test keeps a trailing
        // 0xc2 from reading past the text.
        if (p[i] == 0xc2 && i + 1 < length && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f)
            return true;
    }
    return false;
}

// Answers the length read, -1 when the column cannot be read and -2 when the text is refused. Both
// failures are logged here, so callers need only test for a negative value. Zero is a valid answer
// and means an empty text.
extern "C" int wtp_config_read_text(void *row, const char *column, char *buf, int size)
{
    int n = row ? capwap_row_getstr(row, column, buf, size) : -1;
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot read '%s'", column);
        return -1;
    }
    if (has_control(buf, n)) {
        char safe[128];
        const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname(column, 0));
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Refused '%s' '%s'", column,
                   capwap_log_safe(c, buf, n, safe, sizeof(safe)));
        // The whole buffer is wiped, not just the n bytes read, because this reader also handles
        // the administrator password. The report that follows therefore names the column and
        // leaves the value out.
        capwap_wipe(buf, static_cast<size_t>(size));
        wtp_config_report(3, "Configuration: '%s' holds control characters", column);
        return -2;
    }
    return n;
}

// Builds "path word" with the path from the format and the word quoted separately, so that spaces
// or quotes in an SSID stay inside one argument. Answers 0 when the path does not fit, the quoting
// fails or the command cannot be added.
extern "C" int wtp_config_add_word(wtp_cmdlist_t *list, const char *word, const char *fmt, ...)
{
    char path[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(path, sizeof(path), fmt, ap);
    va_end(ap);
    // vsnprintf answers the length it wanted to write, so a result of 256 or more means the path
    // was cut. It is refused, since a shortened path would name a different setting.
    if (n < 0 || n >= static_cast<int>(sizeof(path))) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot format configuration");
        return 0;
    }
    char *quoted = ostrel_quote_word(word);
    int ok = quoted ? wtp_cmdlist_add(list, "%s %s", path, quoted) : 0;
    // Reached on success and failure alike; free accepts the null pointer of a failed quoting.
    free(quoted);
    return ok;
}

/* Iterates the rows of a table: each(row) answers 0 to stop the walk. */
template <class F> static bool each_row(int table, F each)
{
    void *row = nullptr;
    int rowno, len;
    // The current row goes back into mib_getnext to fetch the next one, so a callback must not
    // release it or keep it for later.
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        if (!each(row, rowno)) {
            // A walk that stops early never reaches the next mib_getnext, so the row in hand is
            // released here.
            mib_release(row, 0);
            return false;
        }
    }
    // True means that the walk ran to its end, also for an empty table; false means that a
    // callback stopped it.
    return true;
}

/* ---- device settings ----------------------------------------------------- */

static int config_leds(wtp_cmdlist_t *list)
{
    static const char *const modes[] = {"normal", "minimal", "off"};
    void *ac = cglob->mib_ac;
    if (!ac) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot find wlcAC row");
        return 0;
    }
    // The default 0 lies outside 1 to 3, so an unreadable column is reported as an unknown mode.
    // That answers 1 and the run goes on without an LED command, unlike the missing row above,
    // which ends it.
    int64_t mode = wtp_config_int(ac, "wlcACLedMode", 0);
    if (mode < 1 || mode > 3) {
        wtp_config_report(3, "Configuration: Unknown LED mode '%d'", static_cast<int>(mode));
        return 1;
    }
    // The codes count from 1 and the table from 0: mode 3 picks modes[2], "off".
    return wtp_cmdlist_add(list, "system leds %s", modes[mode - 1]);
}

static int config_services(wtp_cmdlist_t *list)
{
    static const struct {
        const char *name;
        int port;
    } services[] = {{"ssh", 22}, {"telnet", 23}, {"gui", 80}};
    for (const auto &s : services) {
        bool enabled = false;
        // Each row overwrites the flag, so the walk has to stop at the first match or a later row
        // would clear it. A row matches by port number and an admin status of 1, not by its name.
        // The result of each_row is ignored, as stopping here means found and not failed.
        each_row(WTP_TBL_LOCAL_SERVICES, [&](void *row, int) {
            enabled = wtp_config_int(row, "wlcLocalServicesProfileAdminStatus", 0) == 1 &&
                      wtp_config_int(row, "wlcLocalServicesProfilePort", 0) == s.port;
            return !enabled;
        });
        if (!enabled && !wtp_cmdlist_add(list, "service %s", s.name))
            return 0;
    }
    return 1;
}

// Uses the first row of the table only. A missing row, an unreadable or refused text and an empty
// password all answer 1, so the run continues without a password command; 0 is left for a command
// that could not be added.
extern "C" int wtp_config_admin_password(wtp_cmdlist_t *list)
{
    void *row = nullptr;
    int rowno, len;
    if (mib_getnext(WTP_TBL_SEC_PROFILE, &rowno, 0, &row, &len, 0) != 0 || !row) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot find wlcSecProfile entry");
        wtp_config_report(3, "Configuration: No administrator password: no 'wlcSecProfile' entry");
        return 1;
    }
    char password[64];
    int n = wtp_config_read_text(row, "wlcSecProfileAdminCommunity", password, sizeof(password));
    // The password has been copied into the local buffer, so the row can go before the text is
    // used.
    mib_release(row, 0);
    // Stays 1 when n is negative: wtp_config_read_text has already logged that case.
    int ok = 1;
    if (n == 0)
        wtp_config_report(3, "Configuration: No administrator password: 'wlcSecProfileAdminCommunity' is empty");
    else if (n > 0)
        ok = wtp_cmdlist_add_secret(list, password, "system login user admin authentication plaintext-password");
    // Runs on each path after the read, whether or not the command was added. The list must not
    // keep a pointer to this buffer, which is cleared here and goes out of scope.
    capwap_wipe(password, sizeof(password));
    return ok;
}

/* Reads an SSID: its length, or -1 when unreadable or refused (logged,
 * refusals reported). The configuration daemon's reader takes 31 bytes. */
static int read_ssid(void *profile, char ssid[40])
{
    // The buffer is larger than the limit on purpose of the check below: an SSID of 32 bytes, the
    // longest that 802.11 allows, can arrive whole and be reported as too long instead of being
    // cut to fit.
    int n = wtp_config_read_text(profile, "wlcVSSProfileId", ssid, 40);
    if (n > 31) {
        char safe[128];
        wtp_config_report(3, "Configuration: SSID '%s' is longer than 31 bytes",
                          capwap_log_safe(nullptr, ssid, n, safe, sizeof(safe)));
        return -1;
    }
    // A refusal by wtp_config_read_text passes through as -2, so callers have to test for a
    // negative value and not for -1 alone.
    return n;
}

// Collects the SSIDs of the profiles with preference 3. Preference 2 is only reported, and the
// default 1 keeps a profile with an unreadable column out.
static int config_band_steering(wtp_cmdlist_t *list)
{
    bool any = false, ok = true;
    each_row(WTP_TBL_VSS_PROFILE, [&](void *row, int) {
        int64_t pref = wtp_config_int(row, "wlcVSSProfileBandSteeringPreference", 1);
        if (pref == 2)
            wtp_config_report(2, "Configuration: Band Steering '2.4GHz' is not supported");
        if (pref != 3)
            return true;
        char ssid[40];
        // An unusable SSID skips this profile only; answering false would end the walk for the
        // remaining ones.
        if (read_ssid(row, ssid) < 0)
            return true;
        ok = wtp_config_add_word(list, ssid, "system wlan band-steering ssids") == 1;
        any = true;
        return ok;
    });
    // The priority switch is written after the SSIDs and only if at least one was added, so a
    // device without steered SSIDs gets no band steering commands at all.
    if (ok && any)
        ok = wtp_cmdlist_add(list, "system wlan band-steering 5ghz_prio enable") == 1;
    return ok ? 1 : 0;
}

// State carried through the untyped context pointer of the port callback. The flag starts true, so
// a device that offers no port counts as success.
struct bridge_ctx {
    wtp_cmdlist_t *list;
    int vlan;
    bool added;
};

// Answers 0 after a failed add. Each call overwrites the flag, so the port walk has to end at that
// 0 for the failure to reach wtp_config_bridge.
static int add_vif(void *ctx, const char *port)
{
    auto *b = static_cast<bridge_ctx *>(ctx);
    b->added = wtp_cmdlist_add(b->list, "interfaces ethernet %s vif %d bridge-group bridge br%d", port,
                               b->vlan, b->vlan) == 1;
    return b->added ? 1 : 0;
}

// Creates the bridge first and then ties a tagged sub-interface of each Ethernet port to it. The
// VLAN id serves as both numbers: VLAN 20 gives br20 with "vif 20" on each port.
extern "C" int wtp_config_bridge(void *session, wtp_cmdlist_t *list, int vlan)
{
    if (!wtp_cmdlist_add(list, "interfaces bridge br%d", vlan))
        return 0;
    bridge_ctx b{list, vlan, true};
    wtp_config_ethernet_ports(session, add_vif, &b);
    return b.added ? 1 : 0;
}

static int config_bridges(capwap_wtp_t *wtp, wtp_cmdlist_t *list)
{
    return each_row(WTP_TBL_VSS_PROFILE, [&](void *row, int) {
               int64_t vlan = wtp_config_int(row, "wlcVSSProfileVlanId", 1);
               // VLAN 1 and below, which includes an unreadable column, gets no bridge. Profiles
               // that share a VLAN id add the same commands again, as nothing here filters
               // repeats.
               return vlan <= 1 || wtp_config_bridge(wtp->ostrel, list, static_cast<int>(vlan)) == 1;
           })
               ? 1
               : 0;
}

/* ---- radios ---------------------------------------------------------------- */

/* The regulatory view of a radio profile. */
struct regulatory {
    char country[8]; /* as read, at most 5 bytes */
    char cc[3];      /* the two letters */
    uint8_t install; /* 1 indoor, 2 outdoor, 3 both */
    uint8_t band;    /* 1 2.4 GHz, 2 5 GHz, 3 both, 0 other */
    /* The band of the channel queries: a dual-band radio's channel is
     * looked up in both bands (the band code 3 names no channel at all). */
    uint8_t channel_band;
};

// Splits the country text into two letters and an optional third character for the installation:
// "DEI" gives DE and indoor, "DEO" outdoor, and "DE" or any other third character both. An empty
// text passes as an empty code and is left to the regulatory checks. False means that the radio's
// rules are unknown.
static bool read_country(void *profile, regulatory *r)
{
    int n = capwap_row_getstr(profile, "wlcWlanIfProfileCountry", r->country, sizeof(r->country));
    if (n < 0 || n > 5) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot read 'wlcWlanIfProfileCountry'");
        return false;
    }
    r->cc[0] = n > 0 ? r->country[0] : '\0';
    r->cc[1] = n > 1 ? r->country[1] : '\0';
    r->cc[2] = '\0';
    char third = n > 2 ? r->country[2] : '\0';
    r->install = third == 'I' ? 1 : third == 'O' ? 2 : 3;
    int64_t band = wtp_config_int(profile, "wlcWlanIfProfileBand", 0);
    // The profile's band codes differ from the ones kept here: 4 stands for dual band and becomes
    // 3, which the next line turns into channel band 0.
    r->band = band == 1 ? 1 : band == 2 ? 2 : band == 4 ? 3 : 0;
    r->channel_band = r->band == 3 ? 0 : r->band;
    return true;
}

/* The configured domain's name, or NULL ("Cannot get regdomain" logged). */
static const char *domain_name(void)
{
    const spectra_map_t *map = nullptr;
    if (spectra_get(&map) != SPECTRA_OK || !map) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot get regdomain");
        return nullptr;
    }
    return map->name;
}

// Makes the letters printable for a message. It is needed where the code has just failed the
// country check and may hold arbitrary bytes.
static const char *cc_safe(const regulatory &r, char *out, int size)
{
    return capwap_log_safe(nullptr, r.cc, static_cast<int>(strlen(r.cc)), out, size);
}

/* Radio step results: go on, disable the radio, or a command could not be
 * added. */
enum step { STEP_OK, STEP_DISABLE, STEP_NOMEM };

static step added(int ok)
{
    return ok ? STEP_OK : STEP_NOMEM;
}

/* The exported steps answer 1 go on, 0 disable, -1 no memory. */
static int step_answer(step s)
{
    return s == STEP_OK ? 1 : s == STEP_DISABLE ? 0 : -1;
}

// The inverse of step_answer, for steps that are exported with integer answers but called from the
// radio chain.
static step answer_step(int v)
{
    return v > 0 ? STEP_OK : v == 0 ? STEP_DISABLE : STEP_NOMEM;
}

// Fills r and checks the country before any command of the radio is added. A country outside the
// domain disables the radio even when the domain's name cannot be read; only the report is dropped
// then.
static step radio_country(wtp_cmdlist_t *list, void *profile, regulatory *r)
{
    if (!read_country(profile, r))
        return STEP_DISABLE;
    if (spectra_check_country(r->cc) != SPECTRA_ALLOWED) {
        const char *domain = domain_name();
        if (domain) {
            char safe[32];
            wtp_config_report(3, "Configuration: Country '%s' doesn't belong to the '%s' regulatory domain",
                              cc_safe(*r, safe, sizeof(safe)), domain);
        }
        return STEP_DISABLE;
    }
    // The country and installation commands name no radio, so only the 5 GHz profile writes them.
    // Profiles of other bands pass with the check alone.
    if (r->band != 2)
        return STEP_OK;
    /* The letters are a country of the domain's table: plain letters. */
    if (!wtp_cmdlist_add(list, "controllers wlan country %c%c", r->cc[0], r->cc[1]))
        return STEP_NOMEM;
    // The two tests are exclusions: indoor (1) writes only the first command, outdoor (2) only the
    // second, and both (3) writes the two of them.
    if (r->install != 2 && !wtp_cmdlist_add(list, "controllers wlan installation indoor"))
        return STEP_NOMEM;
    if (r->install != 1 && !wtp_cmdlist_add(list, "controllers wlan installation outdoor"))
        return STEP_NOMEM;
    return STEP_OK;
}

/* The 5 GHz channel of skip bit i (-1 beyond). */
static int channel_5ghz(int bit)
{
    // The order of this table is the bit order of the column, not ascending: 144 sits between 157
    // and 161. Sorting it would assign skip bits to the wrong channels. Bit 10 gives 100 + 4 * 2 =
    // 108, and bit 22 gives extra[3], channel 144.
    static const int extra[] = {149, 153, 157, 144, 161, 165, 169, 173};
    if (bit < 8)
        return 36 + 4 * bit;
    if (bit < 19)
        return 100 + 4 * (bit - 8);
    if (bit < 27)
        return extra[bit - 19];
    return -1;
}

// Searches channel_5ghz for the bit, so the two directions cannot drift apart. Numbers that are no
// channel of the list, such as 37, answer -1.
static int skip_bit_5ghz(int channel)
{
    for (int bit = 0; bit < 27; bit++)
        if (channel_5ghz(bit) == channel)
            return bit;
    return -1;
}

// Unlike the other exported radio steps, 0 here means that the command could not be added, and
// there is no answer that disables the radio. Whatever else goes wrong drops the blocked list and
// answers 1.
extern "C" int wtp_config_blocked_channels(wtp_cmdlist_t *list, int n, void *profile, void *hw)
{
    int64_t band = wtp_config_int(profile, "wlcWlanIfProfileBand", 0);
    spectra_channels_t blocked{};
    if (band == 1) {
        // Bit 0 is channel 1 and bit 13 is channel 14. The bands have separate columns, so only
        // the one that belongs to the profile's band is read.
        for (int bit = 0; bit < 14; bit++)
            if (wtp_config_bit(profile, "wlcWlanIfProfileSkipChannels24GHz", bit))
                blocked.channel[blocked.count++] = static_cast<uint8_t>(bit + 1);
    } else if (band == 2) {
        for (int bit = 0; bit < 27; bit++)
            if (wtp_config_bit(profile, "wlcWlanIfProfileSkipChannels5GHz", bit))
                blocked.channel[blocked.count++] = static_cast<uint8_t>(channel_5ghz(bit));
    } else {
        // A dual-band or unknown band code gets no blocked-channels command.
        return 1;
    }
    if (blocked.count == 0)
        return 1;
    if (!wtp_config_bit(hw, "wlcWlanHWBands", band == 1 ? 0 : 1)) {
        wtp_config_report(2, "Configuration: Radio module wifi%d doesn't support %s blocked-channels", n,
                          band == 1 ? "2.4GHz" : "5GHz");
        return 1;
    }
    regulatory r{};
    if (!read_country(profile, &r))
        return 1;
    spectra_channels_t allowed{};
    // Asks for the channels permitted in this country, band and installation; the loop below keeps
    // only blocked channels that are also in this list.
    if (spectra_get_channels(&allowed, r.cc, r.channel_band, r.install) != SPECTRA_OK) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot get regdomain channels");
        return 1;
    }
    std::string items;
    bool dropped = false;
    for (uint32_t i = 0; i < blocked.count; i++) {
        bool ok = false;
        for (uint32_t j = 0; j < allowed.count && !ok; j++)
            ok = allowed.channel[j] == blocked.channel[i];
        if (!ok) {
            dropped = true;
            continue;
        }
        items += std::to_string(blocked.channel[i]) + ",";
    }
    if (dropped)
        wtp_config_report(2, "Configuration: Some blocked-channels were discarded due to regulatory domain restrictions");
    if (items.empty())
        return 1;
    // Each item was appended with a comma, so the precision drops the last character: blocked 1, 6
    // and 13 with 13 outside the domain gives "1,6," and is written as "1,6". The empty check
    // above keeps the precision from becoming -1.
    return wtp_cmdlist_add(list, "controllers wlan radios wifi%d auto-channel-selection blocked-channels %.*s",
                           n, static_cast<int>(items.size() - 1), items.c_str());
}

/* Mode words in writing order with their wlcWlanHWModes bits. */
static const struct {
    // The position in this table is also the bit number in the M_ sets, while hw_bit numbers the
    // same modes differently: "a" is entry 3 here but hardware bit 0.
    const char *word;
    int hw_bit;
} mode_words[] = {{"b", 1}, {"g", 2}, {"n", 3}, {"a", 0}, {"ac", 4}, {"ax", 5}};
// Each value must stay 1 shifted by the word's position in mode_words, because wtp_config_modes
// tests 1 << i against the set. A new mode has to be added at the same place in both.
enum { M_B = 1, M_G = 2, M_N = 4, M_A = 8, M_AC = 16, M_AX = 32 };

// Turns a profile's mode code into a set of mode words. Codes without a case, such as 9 or 12, and
// an unreadable column give the empty set, which wtp_config_modes answers by disabling the radio.
static int mode_set(int64_t mode)
{
    switch (mode) {
    case 1: return M_B;
    case 2: return M_G;
    case 3: case 4: case 5: return M_B | M_G;
    case 6: return M_A;
    case 7: return M_B | M_G | M_N;
    case 8: return M_G | M_N;
    case 10: return M_N;
    case 11: return M_N | M_A;
    case 15: return M_N | M_A | M_AC;
    case 16: return M_N | M_AC;
    case 17: return M_AC;
    case 18: return M_B | M_G | M_N | M_AX;
    case 19: return M_G | M_N | M_AX;
    case 20: return M_N | M_AX;
    case 21: return M_N | M_A | M_AC | M_AX;
    case 22: return M_N | M_AC | M_AX;
    case 23: return M_AC | M_AX;
    case 24: return M_AX;
    default: return 0;
    }
}

// Writes one command for each wanted mode that the hardware has. Code 21 asks for n, a, ac and ax;
// on hardware without bit 5 the first three are written and ax is reported. The radio is disabled
// only when no word is left.
extern "C" int wtp_config_modes(wtp_cmdlist_t *list, int n, void *profile, void *hw)
{
    int set = mode_set(wtp_config_int(profile, "wlcWlanIfProfileMode", 0));
    bool any = false;
    for (int i = 0; i < 6; i++) {
        if (!(set & (1 << i)))
            continue;
        if (!wtp_config_bit(hw, "wlcWlanHWModes", mode_words[i].hw_bit)) {
            wtp_config_report(2, "Configuration: Radio module wifi%d doesn't support mode '802.11%s'", n,
                              mode_words[i].word);
            continue;
        }
        if (!wtp_cmdlist_add(list, "controllers wlan radios wifi%d mode 802.11%s", n, mode_words[i].word))
            return -1;
        any = true;
    }
    if (!any) {
        wtp_config_report(3, "Configuration: No valid mode available for radio module wifi%d", n);
        return 0;
    }
    return 1;
}

// Tells whether the profile's skip bits cover a channel. Channel 6 is bit 5 of the 2.4 GHz column
// and channel 112 is bit 11 of the 5 GHz one. Channels outside the three ranges answer false
// without a look at the bits.
static bool blocked_by_skip_bits(void *profile, int channel)
{
    if (channel >= 1 && channel <= 13)
        return wtp_config_bit(profile, "wlcWlanIfProfileSkipChannels24GHz", channel - 1);
    if ((channel >= 36 && channel <= 64) || (channel >= 100 && channel <= 140)) {
        int bit = skip_bit_5ghz(channel);
        return bit >= 0 && wtp_config_bit(profile, "wlcWlanIfProfileSkipChannels5GHz", bit);
    }
    return false;
}

static step radio_channel(wtp_cmdlist_t *list, int n, void *wlanif, void *profile)
{
    int64_t channel = wtp_config_int(wlanif, "wlcWlanIfChannel", -1);
    bool automatic = false;
    // A positive configured channel is fixed by the administrator; otherwise the automatically
    // selected one is used. The flag remembers the source, as a bad automatic channel falls back
    // to "auto" while a bad fixed one disables the radio.
    if (channel <= 0) {
        channel = wtp_config_int(wlanif, "wlcWlanIfAutoSelectedChannel", 0);
        automatic = true;
    }
    if (channel <= 0)
        return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d channel auto", n));
    regulatory r{};
    if (!read_country(profile, &r))
        return STEP_DISABLE;
    spectra_channels_t one{};
    one.count = 1;
    one.channel[0] = static_cast<uint8_t>(channel);
    // The range test has to come first: the stored channel is one byte, so 292 would have become
    // 36 and could pass the regulatory check.
    if (channel > 255 || spectra_check_channels(&one, r.cc, r.channel_band, r.install) != SPECTRA_ALLOWED) {
        if (automatic)
            return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d channel auto", n));
        const char *domain = domain_name();
        if (domain)
            wtp_config_report(3, "Configuration: Channel '%d' not allowed by the '%s' regulatory domain",
                              static_cast<int>(channel), domain);
        return STEP_DISABLE;
    }
    // The skip bits bind the automatic choice only; a channel fixed by the administrator is kept
    // even if it is on the blocked list.
    if (automatic && blocked_by_skip_bits(profile, static_cast<int>(channel)))
        return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d channel auto", n));
    return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d channel %d", n, static_cast<int>(channel)));
}

extern "C" int wtp_config_channel(wtp_cmdlist_t *list, int n, void *wlanif, void *profile)
{
    return step_answer(radio_channel(list, n, wlanif, profile));
}

// Picks the step of the hardware's comma-separated list that is nearest to the wanted power. For
// "40,34,28" and a wanted 30 the distances are 10, 4 and 2, so 28 is chosen and written as 14 dBm.
// On a tie the earlier entry wins.
static step radio_tx_power(wtp_cmdlist_t *list, int n, void *wlanif, void *hw)
{
    char steps[80];
    if (capwap_row_getstr(hw, "wlcWlanHWTxPowerSteps", steps, sizeof(steps)) < 0) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Cannot read 'wlcWlanHWTxPowerSteps'");
        return STEP_DISABLE;
    }
    int64_t want = wtp_config_int(wlanif, "wlcWlanIfTxPower", 0);
    long best = -1;
    for (char *p = steps; *p;) {
        char *end;
        long v = strtol(p, &end, 10);
        // An item without a number leaves end at p and is skipped. A best of -1 marks that nothing
        // has been found yet.
        if (end != p && (best < 0 || labs(v - want) < labs(best - want)))
            best = v;
        // Searching from end passes over anything that trails the number up to the next comma.
        p = strchr(end, ',');
        if (!p)
            break;
        p++;
    }
    if (best < 0) {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "No 'wlcWlanHWTxPowerSteps'");
        return STEP_DISABLE;
    }
    // The list counts in half dBm; the integer division drops an odd half, so 33 becomes 16.
    return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d tx-power dbm %ld", n, best / 2));
}

static step radio_band(wtp_cmdlist_t *list, int n, void *profile, void *hw)
{
    regulatory r{};
    if (!read_country(profile, &r))
        return STEP_DISABLE;
    // Fetched ahead of the checks because the last report needs it. Without a domain name the
    // radio is disabled, dual-band ones included.
    const char *domain = domain_name();
    if (!domain)
        return STEP_DISABLE;
    int64_t band = wtp_config_int(profile, "wlcWlanIfProfileBand", 0);
    // A dual-band profile gets no band command, and neither the hardware bits nor the band's
    // regulatory check are consulted for it.
    if (band == 4)
        return STEP_OK;
    if (band != 1 && band != 2) {
        wtp_config_report(3, "Configuration: Radio module wifi%d doesn't support band %d", n, static_cast<int>(band));
        return STEP_DISABLE;
    }
    const char *name = band == 1 ? "2.4GHz" : "5GHz";
    if (!wtp_config_bit(hw, "wlcWlanHWBands", band == 1 ? 0 : 1)) {
        wtp_config_report(3, "Configuration: Radio module wifi%d doesn't support %s band", n, name);
        return STEP_DISABLE;
    }
    if (spectra_check_band(r.cc, static_cast<uint8_t>(band)) != SPECTRA_ALLOWED) {
        wtp_config_report(3, "Configuration: Band '%s' not allowed by the '%s' regulatory domain", name, domain);
        return STEP_DISABLE;
    }
    return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d band %s", n, name));
}

// Maps the code to a width and its hardware bit, then checks the hardware, the band and the mode
// in that order. Codes 1 and 2 both mean 20 MHz. The first failed check disables the radio.
static step radio_bandwidth(wtp_cmdlist_t *list, int n, void *profile, void *hw)
{
    int64_t code = wtp_config_int(profile, "wlcWlanIfProfileBandwidth", 0);
    int mhz, bit;
    if (code == 1 || code == 2) {
        mhz = 20;
        bit = 0;
    } else if (code == 3) {
        mhz = 40;
        bit = 1;
    } else if (code == 4) {
        mhz = 80;
        bit = 2;
    } else {
        capwap_log(CAPWAP_LOG_ERR, cglob->wtp, "Unknown bandwidth");
        return STEP_DISABLE;
    }
    if (!wtp_config_bit(hw, "wlcWlanHWSupportedBandwidth", bit)) {
        wtp_config_report(3, "Configuration: Radio module wifi%d doesn't support bandwidth '%dMHz'", n, mhz);
        return STEP_DISABLE;
    }
    int64_t band = wtp_config_int(profile, "wlcWlanIfProfileBand", 0);
    int64_t mode = wtp_config_int(profile, "wlcWlanIfProfileMode", 0);
    if (band == 1 && mhz > 20) {
        wtp_config_report(3, "Configuration: Only bandwidth '20MHz' is allowed in the 2.4GHz band");
        return STEP_DISABLE;
    }
    if (band == 2) {
        // Limits for 5 GHz profiles by mode code: n alone (10) and a/n (11) end at 40 MHz, and a
        // alone (6) has 20 MHz only. Code 11 with 80 MHz is refused, with 40 MHz accepted. Other
        // modes have no limit here.
        const char *refused = nullptr;
        if (mode == 10 && mhz > 40)
            refused = "802.11n";
        else if (mode == 11 && mhz > 40)
            refused = "802.11a/n";
        else if (mode == 6 && mhz != 20)
            refused = "802.11a";
        if (refused) {
            wtp_config_report(3, "Configuration: Bandwidth '%dMHz' is not allowed for %s", mhz, refused);
            return STEP_DISABLE;
        }
    }
    return added(wtp_cmdlist_add(list, "controllers wlan radios wifi%d bandwidth %dMHz", n, mhz));
}

/* Steps 8 to 14, which never disable. */
static step radio_settings(wtp_cmdlist_t *list, int n, void *wlanif, void *profile, void *hw)
{
    const std::string radio = "controllers wlan radios wifi" + std::to_string(n);
    // Points into the string above, which must stay unchanged while p is in use.
    const char *p = radio.c_str();
    // Any value but 1 turns the short guard interval off without asking the hardware. Turning it
    // on needs the hardware's value 1; otherwise the lack is reported and no command is written.
    if (wtp_config_int(profile, "wlcWlanIfProfileShortGI", 1) != 1) {
        if (!wtp_cmdlist_add(list, "%s short-gi false", p))
            return STEP_NOMEM;
    } else if (wtp_config_int(hw, "wlcWlanHWShortGI", 2) == 1) {
        if (!wtp_cmdlist_add(list, "%s short-gi true", p))
            return STEP_NOMEM;
    } else {
        wtp_config_report(2, "Configuration: Radio module wifi%d doesn't support 'short-gi'", n);
    }
    int64_t streams = wtp_config_int(profile, "wlcWlanIfProfileSpatialStreams", 1);
    int64_t hw_streams = wtp_config_int(hw, "wlcWlanHWNoSpatialRx", 0);
    // A profile asking for 4 streams on hardware with 2 is written as 2 and reported, not refused.
    if (streams > hw_streams) {
        streams = hw_streams;
        wtp_config_report(2, "Configuration: Radio module wifi%d supports up to '%d' spatial streams", n,
                          static_cast<int>(hw_streams));
    }
    if (!wtp_cmdlist_add(list, "%s spatial-streams %d", p, static_cast<int>(streams)))
        return STEP_NOMEM;
    // The bandwidth check is the one step in this function that can answer STEP_DISABLE. The
    // commands added before it stay in the list, and wtp_config_radio adds the radio's disable
    // command after them.
    step s = radio_bandwidth(list, n, profile, hw);
    if (s != STEP_OK)
        return s;
    int64_t beacon = wtp_config_int(profile, "wlcWlanIfProfileBeaconPeriod", 100);
    if (beacon < 40 || beacon > 3500) {
        // Out-of-range periods move to the nearer limit: 20 becomes 40 and 5000 becomes 3500.
        beacon = beacon < 40 ? 40 : 3500;
        wtp_config_report(2, "Configuration: Radio module wifi%d supports 'beacon-interval' from '40' up to '3500' ms", n);
    }
    if (!wtp_cmdlist_add(list, "%s beacon-interval %d", p, static_cast<int>(beacon)))
        return STEP_NOMEM;
    if (wtp_config_int(profile, "wlcWlanIfProfileBgScanning", 1) == 2 &&
        !wtp_cmdlist_add(list, "%s background-scanning enable", p))
        return STEP_NOMEM;
    // Three-way setting: 1 writes true, 2 writes false, and any other value, an unreadable column
    // included, writes nothing.
    int64_t atf = wtp_config_int(profile, "wlcWlanIfProfileAirtimeFairness", 0);
    if (atf == 1 && !wtp_cmdlist_add(list, "%s airtime-fairness true", p))
        return STEP_NOMEM;
    if (atf == 2 && !wtp_cmdlist_add(list, "%s airtime-fairness false", p))
        return STEP_NOMEM;
    // A 1 in either the interface or its profile is enough to write the disable command. The
    // default 2 keeps an unreadable column from switching the radio off.
    if ((wtp_config_int(wlanif, "wlcWlanIfType", 2) == 1 ||
         wtp_config_int(profile, "wlcWlanIfProfileType", 2) == 1) &&
        !wtp_cmdlist_add(list, "%s disable", p))
        return STEP_NOMEM;
    return STEP_OK;
}

// Runs the steps in order and stops at the first that does not answer STEP_OK. Commands of earlier
// steps are not taken back; a disabled radio just gets "disable" behind them. Answers 0 only when
// a command could not be added, so a refused radio does not end the run.
extern "C" int wtp_config_radio(wtp_cmdlist_t *list, int n, void *wlanif, void *profile, void *hw)
{
    regulatory r{};
    step s = radio_country(list, profile, &r);
    // Zero means no memory here, so the answer cannot go through answer_step, which would read it
    // as a disabled radio.
    if (s == STEP_OK)
        s = wtp_config_blocked_channels(list, n, profile, hw) ? STEP_OK : STEP_NOMEM;
    if (s == STEP_OK)
        s = answer_step(wtp_config_modes(list, n, profile, hw));
    if (s == STEP_OK)
        s = radio_channel(list, n, wlanif, profile);
    if (s == STEP_OK)
        s = radio_tx_power(list, n, wlanif, hw);
    if (s == STEP_OK)
        s = radio_band(list, n, profile, hw);
    if (s == STEP_OK)
        s = radio_settings(list, n, wlanif, profile, hw);
    if (s == STEP_NOMEM)
        return 0;
    if (s == STEP_DISABLE) {
        wtp_config_report(3, "Configuration: Radio module wifi%d has been disabled", n);
        return wtp_cmdlist_add(list, "controllers wlan radios wifi%d disable", n);
    }
    return 1;
}

/* ---- the run ----------------------------------------------------------------- */

static int config_radios(capwap_wtp_t *wtp, wtp_cmdlist_t *list)
{
    // Joins each radio row with its device index, its profile and its hardware row. A row for
    // which one of these is missing is logged and skipped by answering true; only a failed add
    // stops the walk.
    return each_row(WTP_TBL_WLANIF, [&](void *wlanif, int rowno) {
               zemorel_t *rel = capwap_zemorel_find(wtp, WTP_TBL_WLANIF, rowno);
               if (!rel) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'",
                              WTP_TBL_WLANIF, rowno);
                   return true;
               }
               int64_t prof = wtp_config_int(wlanif, "wlcWlanIfProfIndex", -1);
               void *profile = capwap_mib_find_row(WTP_TBL_WLANIF_PROFILE, "wlcWlanIfProfileIndex", prof, nullptr);
               if (!profile) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfProfileIndex='%d'", static_cast<int>(prof));
                   return true;
               }
               int64_t radio = wtp_config_int(wlanif, "wlcWlanIfRadioIndexWTP", -1);
               // Only these two radio indexes are mapped, to hardware rows 0 and 1. Any other
               // value gives -1 and the radio is skipped.
               int hw_index = radio == 7000000 ? 0 : radio == 8000000 ? 1 : -1;
               void *hw = nullptr;
               if (hw_index < 0)
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get hw entry for 'wlcWlanIfIndex'='%d'",
                              static_cast<int>(wtp_config_int(wlanif, "wlcWlanIfIndex", -1)));
               else if (!(hw = capwap_mib_find_row(WTP_TBL_WLAN_HW, "wlcWlanHWIndex", hw_index, nullptr)))
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanHWIndex='%d'", hw_index);
               // Without a hardware row the result is 1, so the walk continues after the profile
               // has been released.
               int ok = hw ? wtp_config_radio(list, rel->index, wlanif, profile, hw) : 1;
               if (hw)
                   mib_release(hw, 0);
               mib_release(profile, 0);
               return ok == 1;
           })
               ? 1
               : 0;
}

/* The rows of one WLAN interface, held while it is translated. */
struct vss_rows {
    // All pointers start null, so the destructor can run after any early return and releases just
    // the rows found so far. An instance must not be copied, as both copies would release the same
    // rows. The walked row itself is not kept here because each_row looks after it.
    void *profile = nullptr, *wlanif = nullptr, *wlanif_profile = nullptr, *ext = nullptr;
    ~vss_rows()
    {
        for (void *r : {profile, wlanif, wlanif_profile, ext})
            if (r)
                mib_release(r, 0);
    }
};

static int config_interfaces(capwap_wtp_t *wtp, wtp_cmdlist_t *list)
{
    return each_row(WTP_TBL_VSS, [&](void *vss, int rowno) {
               zemorel_t *rel = capwap_zemorel_find(wtp, WTP_TBL_VSS, rowno);
               if (!rel) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot get confzemo from table '%d' row '%d'",
                              WTP_TBL_VSS, rowno);
                   // This case is also reported to the controller, while the missing rows further
                   // down are only written to the debug log.
                   wtp_config_report(3, "Configuration: No WLAN interface left for 'wlcVSSIndex' '%d'",
                                     static_cast<int>(wtp_config_int(vss, "wlcVSSIndex", -1)));
                   return true;
               }
               vss_rows r;
               int64_t prof = wtp_config_int(vss, "wlcVSSProfIndex", -1);
               r.profile = capwap_mib_find_row(WTP_TBL_VSS_PROFILE, "wlcVSSProfileIndex", prof, nullptr);
               if (!r.profile) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcVSSProfileIndex='%d'", static_cast<int>(prof));
                   return true;
               }
               int64_t ifindex = wtp_config_int(vss, "wlcVSSwlanIfIndex", -1);
               // The interface row is reached through the index stored in the walked row, and its
               // own profile index then leads to the radio profile.
               r.wlanif = capwap_mib_find_row(WTP_TBL_WLANIF, "wlcWlanIfIndex", ifindex, nullptr);
               if (!r.wlanif) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfIndex='%d'", static_cast<int>(ifindex));
                   return true;
               }
               int64_t wprof = wtp_config_int(r.wlanif, "wlcWlanIfProfIndex", -1);
               r.wlanif_profile = capwap_mib_find_row(WTP_TBL_WLANIF_PROFILE, "wlcWlanIfProfileIndex", wprof, nullptr);
               if (!r.wlanif_profile) {
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "Cannot find wlcWlanIfProfileIndex '%d'", static_cast<int>(wprof));
                   return true;
               }
               int64_t index = wtp_config_int(r.profile, "wlcVSSProfileIndex", -1);
               r.ext = capwap_mib_find_row(WTP_TBL_VSS_EXT, "wlcVSSProfileExtIndex", index, nullptr);
               // The extension row is optional: its absence is logged and a null pointer is passed
               // on, where the other rows end the translation of this interface.
               if (!r.ext)
                   capwap_log(CAPWAP_LOG_DEBUG, wtp, "MIB table 'wlcVSSProfileExtIndex' '%d' not present",
                              static_cast<int>(index));
               return wtp_config_interface(list, rel->index, r.profile, r.ext, r.wlanif, r.wlanif_profile) == 1;
           })
               ? 1
               : 0;
}

// The chain fixes the order of the commands in the list: device settings, bridges, radios, then
// WLAN interfaces. The first part to answer 0 ends it, and whatever was added until then is left
// for the caller to discard.
extern "C" int wtp_config_translate(capwap_wtp_t *wtp, wtp_cmdlist_t *list)
{
    if (!config_leds(list) || !config_services(list) || !wtp_cmdlist_add(list, "service kyt disable") ||
        !wtp_config_admin_password(list) || !config_band_steering(list) || !config_bridges(wtp, list) ||
        !config_radios(wtp, list) || !config_interfaces(wtp, list))
        return 0;
    return 1;
}

// Owns the list until the handover. A failed translation frees it, so a partly filled list is not
// handed over; after wtp_config_handover the list is neither used nor freed here.
extern "C" void wtp_config_sync(capwap_wtp_t *wtp)
{
    wtp_cmdlist_t *list = wtp_cmdlist_new();
    if (!list)
        return;
    capwap_log(CAPWAP_LOG_INFO, wtp, "Synchronizing configuration");
    if (!wtp_config_translate(wtp, list)) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot synchronize configuration");
        wtp_cmdlist_free(list);
        return;
    }
    wtp_config_handover(cglob->config, list);
    capwap_log(CAPWAP_LOG_INFO, wtp, "Configuration synchronized");
}
