/* Small utilities of the library: bounded texts, the parameter name
 * tables, MAC texts, the log file and the chip maker's test program. */
#include <errno.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_priv.h"
#include "acfg_security.h"
#include "acfg_vap.h"

// Turns short texts and option values into what the rest of the library needs: parameter numbers,
// MAC texts, interface indexes, log lines and the command line of a test program. The two name
// tables are constant, and both public name lookups go through one shared search. For the test
// program, acfg_tx99_tool lets acfg_tx99_argv check the options and build the argument list in
// arrays owned by the caller, then starts the program with this process's environment and waits
// for its exit. The argument pointers refer to those arrays and to the option texts, so they must
// stay alive until the program is started.
extern char **environ;

// Answers 1 when no terminator lies within the first limit bytes, reading no further than that.
// With limit 4, "abc" gives 0 and "abcd" gives 1. A null text is not accepted.
int acfg_os_check_str(const char *text, size_t limit)
{
    return strnlen(text, limit) >= limit;
}

int acfg_os_cmp_str(const char *a, const char *b, size_t limit)
{
    // Null sorts before any text and two nulls are equal, so strncmp never sees a null pointer.
    if (!a || !b)
        return a == b ? 0 : a ? 1 : -1;
    return strncmp(a, b, limit);
}

/* ---- parameter names ------------------------------------------------------ */

const acfg_nnp_t acfg_vap_param_to_str[] = {
    { ACFG_PARAM_AUTHMODE, "authmode" },
    { ACFG_PARAM_SHORTPREAMBLE, "shpreamble" },
    { ACFG_PARAM_SHORT_SLOT, "shslot" },
    { ACFG_PARAM_ERP, "erp" },
    { ACFG_PARAM_ROAMING, "roaming" },
    { ACFG_PARAM_DROPUNENCRYPTED, "dropunencrypted" },
    { ACFG_PARAM_MACCMD, "maccmd" },
    { ACFG_PARAM_WMM, "wmm" },
    { ACFG_PARAM_HIDESSID, "hide_ssid" },
    { ACFG_PARAM_APBRIDGE, "ap_bridge" },
    { ACFG_PARAM_DTIM_PERIOD, "dtim_period" },
    { ACFG_PARAM_BEACON_INTERVAL, "bintval" },
    { ACFG_PARAM_DOTH, "doth" },
    { ACFG_PARAM_PUREG, "pureg" },
    { ACFG_PARAM_WDS, "wds" },
    { ACFG_PARAM_UAPSD, "uapsd" },
    { ACFG_PARAM_VAP_SHORT_GI, "shortgi" },
    { ACFG_PARAM_VAP_AMPDU, "ampdu" },
    { ACFG_PARAM_AMSDU, "amsdu" },
    { ACFG_PARAM_11N_RATE, "11n_rate" },
    { ACFG_PARAM_11N_RETRIES, "11n_retries" },
    { ACFG_PARAM_ME, "mcastenhance" },
    { ACFG_PARAM_PUREN, "puren" },
    { ACFG_PARAM_EXTAP, "extap" },
    { ACFG_PARAM_DISABLECOEXT, "disablecoext" },
    { ACFG_PARAM_AUTO_ASSOC, "autoassoc" },
    { ACFG_PARAM_QBSS_LOAD, "qbssload" },
    { ACFG_PARAM_RRM_CAP, "rrm" },
    { ACFG_PARAM_WNM_ENABLE, "wnm" },
    { ACFG_PARAM_MAXSTA, "maxsta" },
    { ACFG_PARAM_NSS, "nss" },
    { ACFG_PARAM_EXT_IFACEUP_ACS, "ext_ifu_acs" },
    { ACFG_PARAM_PURE11AC, "pure11ac" },
    { ACFG_PARAM_IMPLICITBF, "implicitbf" },
    { ACFG_PARAM_ATF_OPT, "commitatf" },
    { ACFG_PARAM_VAP_ENHIND, "enhind" },
    { ACFG_PARAM_ATF_MAX_CLIENT, "atfmaxclient" },
    { ACFG_PARAM_MACCMD_SEC, "maccmd_sec" },
    { ACFG_PARAM_DISABLE_SELECTIVE_LEGACY_RATE, "dis_legacy" },
    { ACFG_PARAM_MODIFY_BEACON_RATE, "bcast_rate" },
    { ACFG_PARAM_DBEACON_EN, "dynamicbeacon" },
    { ACFG_PARAM_DBEACON_RSSI_THR, "db_rssi_thr" },
    { ACFG_PARAM_DBEACON_TIMEOUT, "db_timeout" },
    { ACFG_PARAM_NR_SHARE_RADIO_FLAG, "nrshareflag" },
    { ACFG_PARAM_SOFT_LIMIT, "soft_limit" },
    { ACFG_PARAM_STATUS, "status" },
};
const size_t acfg_vap_param_count = sizeof(acfg_vap_param_to_str) / sizeof(acfg_vap_param_to_str[0]);

// Kept apart from the VAP table because some names, such as "ampdu", "amsdu" and "shslot", occur
// in both with different parameter constants. The table that is searched decides which one a name
// means.
const acfg_nnp_t acfg_radio_param_to_str[] = {
    { ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_LEVEL, "cca_det_level" },
    { ACFG_PARAM_HAL_CONFIG_CCA_DETECTION_MARGIN, "cca_det_margin" },
    { ACFG_PARAM_HAL_CONFIG_ENABLEADAPTIVECCATHRES, "ccathena" },
    { ACFG_PARAM_RADIO_TXCHAINMASK, "txchainmask" },
    { ACFG_PARAM_RADIO_RXCHAINMASK, "rxchainmask" },
    { ACFG_PARAM_RADIO_AMPDU, "ampdu" },
    { ACFG_PARAM_RADIO_AMPDU_LIMIT, "ampdu_limit" },
    { ACFG_PARAM_RADIO_AMPDU_SUBFRAMES, "ampdu_subframes" },
    { ACFG_PARAM_RADIO_TXPOWER_LIMIT2G, "txpwrlimit2g" },
    { ACFG_PARAM_RADIO_TXPOWER_LIMIT5G, "txpwrlimit5g" },
    { ACFG_PARAM_RADIO_AMSDU, "amsdu" },
    { ACFG_PARAM_RADIO_AGGR_BURST, "aggr_burst" },
    { ACFG_PARAM_RADIO_AGGR_BURST_DUR, "aggr_burst_dur" },
    { ACFG_PARAM_RADIO_BEACON_BURST_MODE, "beacon_burst" },
    { ACFG_PARAM_RADIO_DCS_ENABLE, "dcs_enable" },
    { ACFG_PARAM_RADIO_ACS_BLOCK_MODE, "acs_bkmode" },
    { ACFG_PARAM_RADIO_STADFS_ENABLE, "stadfs" },
    { ACFG_PARAM_RADIO_ATF_STRICT_SCHED, "atfstrictsched" },
    { ACFG_PARAM_RADIO_ATF_OBSS_SCHED, "atfobsssched" },
    { ACFG_PARAM_RADIO_PRECAC_ENABLE, "precac" },
    { ACFG_PARAM_RADIO_PRECAC_TIMEOUT, "precac_timeout" },
    { ACFG_PARAM_RADIO_PRECAC_INTER_CHANNEL, "precac_inter_chan" },
    { ACFG_PARAM_RADIO_COUNTRYID, "countryid" },
    { ACFG_PARAM_RADIO_ENABLE_SHPREAMBLE, "shpreamble" },
    { ACFG_PARAM_RADIO_ENABLE_SHSLOT, "shslot" },
    { ACFG_PARAM_RADIO_ENABLE_CH_144, "ch_144" },
    { ACFG_PARAM_RADIO_ENABLE_OL_STATS, "enable_ol_stats" },
    { ACFG_PARAM_RADIO_ENABLE_MAC_REQ, "macreq" },
    { ACFG_PARAM_RADIO_SENS_LEVEL, "sens_level" },
    { ACFG_PARAM_RADIO_TX_POWER, "tx_power" },
    { ACFG_PARAM_RADIO_MGMT_RETRY_LIMIT, "mgmt_retry_limit" },
    { ACFG_PARAM_RADIO_SPECTRA, "spectra" },
    { ACFG_PARAM_RADIO_CCA_THRESHOLD, "cca_threshold" },
    { ACFG_PARAM_RADIO_COUNTRY_NAME, "country_name" },
};
const size_t acfg_radio_param_count = sizeof(acfg_radio_param_to_str) / sizeof(acfg_radio_param_to_str[0]);

const acfg_nnp_t *nnp_find_by_name(const acfg_nnp_t *array, size_t count, const char *name)
{
    // The name test is part of the loop condition, so a null name matches nothing and yields NULL.
    // Matching is exact and case-sensitive, and the first hit wins.
    for (size_t i = 0; name && i < count; i++)
        if (strcmp(array[i].name, name) == 0)
            return &array[i];
    return NULL;
}

void print_nnp_array(const acfg_nnp_t *array, size_t count)
{
    for (size_t i = 0; i < count; i++)
        printf("[%3u] %s\n", array[i].num, array[i].name);
}

// Writes *ret_id only on a match; after -1 the caller's variable still holds its old value.
static int param_id(const acfg_nnp_t *array, size_t count, const char *name, uint32_t *ret_id)
{
    const acfg_nnp_t *entry = nnp_find_by_name(array, count, name);

    if (!entry)
        return -1;
    *ret_id = entry->num;
    return 0;
}

int get_acfgvapparam(const char *name, uint32_t *ret_id)
{
    return param_id(acfg_vap_param_to_str, acfg_vap_param_count, name, ret_id);
}

int get_acfgradioparam(const char *name, uint32_t *ret_id)
{
    return param_id(acfg_radio_param_to_str, acfg_radio_param_count, name, ret_id);
}

/* ---- addresses and names ------------------------------------------------------ */

void acfg_mac_to_str(const uint8_t mac[6], char *ret_text)
{
    // 18 is the 17 characters of "aa:bb:cc:dd:ee:ff" plus the terminator, so ret_text must have
    // room for at least that many bytes.
    snprintf(ret_text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Takes the first run of digits in the name and ignores what follows it: "ath12.3" gives 12 and
// "ath0" gives 0. A null name, a name without digits and a number above 65535 give -1.
int acfg_ifname_index(const char *ifname)
{
    const char *p = ifname;

    if (!p)
        return -1;
    while (*p && (*p < '0' || *p > '9'))
        p++;
    if (!*p)
        return -1;
    long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value cannot overflow however long the run of digits is.
        if (value > 0xFFFF)
            return -1;
    }
    return (int)value;
}

int hwaddr_aton(const char *text, uint8_t ret_mac[6])
{
    return acfg_parse_exact_mac(text, ret_mac);
}

/* ---- output -------------------------------------------------------------------- */

int acfg_log(const char *text)
{
    char path[64];
    char line[1024];

    if (!text)
        return -1;
    // The process group number is part of the file name, so processes of one group append to the
    // same log file.
    snprintf(path, sizeof(path), "%s%d", ACFG_LOG_PREFIX, (int)getpgrp());
    int n = snprintf(line, sizeof(line), "%s\n", text);
    if (n < 0)
        return -1;
    /* A longer text is cut, its line feed kept. */
    if ((size_t)n >= sizeof(line)) {
        // snprintf returned the length it wanted, not the length it stored. Here n becomes 1023,
        // the stored length, and the last stored character turns into the line feed, leaving 1022
        // characters of text.
        n = (int)sizeof(line) - 1;
        line[n - 1] = '\n';
    }
    return acfg_file_append(path, line, (size_t)n);
}

int _acfg_print(const char *format, ...)
{
    va_list args;

    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

/* ---- the chip maker's test program ------------------------------------------------ */

struct argv_builder {
    const char **argv;
    // Number of slots in argv, including the one for the closing NULL.
    int max;
    int count;
    char *buf;
    size_t size;
    // Bytes of buf already taken by number texts and their terminators; never more than size.
    size_t used;
    // Set once something did not fit and never cleared, so the add calls need no check of their
    // own and acfg_tx99_argv tests it once at the end.
    int overflow;
};

static void add_arg(struct argv_builder *b, const char *text)
{
    // One slot stays reserved for the NULL that ends the list: with max 32, at most 31 arguments
    // fit.
    if (b->count + 1 >= b->max) {
        b->overflow = 1;
        return;
    }
    b->argv[b->count++] = text;
    b->argv[b->count] = NULL;
}

static void add_num(struct argv_builder *b, const char *option, int value)
{
    // A negative value means the option was not given, so neither its name nor its number is
    // added; 0 is passed on.
    if (value < 0)
        return;
    int n = snprintf(b->buf + b->used, b->size - b->used, "%d", value);
    // A full buf leaves a size of 0, for which snprintf writes nothing and still returns the
    // wanted length, so this test catches that case too.
    if (n < 0 || (size_t)n >= b->size - b->used) {
        b->overflow = 1;
        return;
    }
    add_arg(b, option);
    add_arg(b, b->buf + b->used);
    // Steps past the terminator as well, because argv keeps pointing at this text and the next
    // number must not overwrite it.
    b->used += (size_t)n + 1;
}

/* A mode is one word of letters and digits ("ht20", "vht80"). */
static int mode_ok(const char *mode)
{
    // Bounded at 16, so a longer text is refused without being read to its end; 15 characters are
    // the most accepted.
    size_t len = strnlen(mode, 16);

    if (len == 0 || len >= 16)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (!((mode[i] >= 'a' && mode[i] <= 'z') || (mode[i] >= 'A' && mode[i] <= 'Z') ||
              (mode[i] >= '0' && mode[i] <= '9')))
            return 0;
    return 1;
}

// Fills argv with a NULL-terminated list and returns the argument count without the NULL, or -1
// for a bad radio name, a bad mode or lack of room. A positive rx wins over tx. Number texts are
// placed in buf.
int acfg_tx99_argv(const char *radio, const acfg_tx99_t *o, const char **argv, int max, char *buf, size_t size)
{
    struct argv_builder b = { argv, max, 0, buf, size, 0, 0 };

    if (max < 1 || !acfg_valid_ifname(radio, ACFG_IFNAME_LEN) || (o->mode && !mode_ok(o->mode)))
        return -1;
    argv[0] = NULL;
    add_arg(&b, ACFG_TX99_PROGRAM);
    add_arg(&b, "-i");
    add_arg(&b, radio);
    if (o->rx > 0) {
        add_arg(&b, "--rx");
        add_arg(&b, o->rx == 2 ? "report" : "promis");
        add_num(&b, "--rxfreq", o->freq);
        add_num(&b, "--rxchain", o->chain);
    } else if (o->tx > 0) {
        add_arg(&b, "--tx");
        add_arg(&b, "tx99");
        add_num(&b, "--txfreq", o->freq);
        add_num(&b, "--txchain", o->chain);
        add_num(&b, "--txrate", o->rate);
        if (o->mode) {
            add_arg(&b, "--mode");
            add_arg(&b, o->mode);
        }
        add_num(&b, "--txpwr", o->power);
        add_num(&b, "--txpattern", o->pattern);
        if (o->shortguard == 1)
            add_arg(&b, "--shortguard");
    } else {
        // Neither direction is positive here, so this is a stop request: rx 0 gives "--rx off",
        // and a negative rx gives "--tx off".
        add_arg(&b, o->rx == 0 ? "--rx" : "--tx");
        add_arg(&b, "off");
    }
    return b.overflow ? -1 : b.count;
}

uint32_t acfg_tx99_tool(const char *radio, const acfg_tx99_t *options)
{
    // The longest list, for tx with every option set, has 18 arguments. Its five numbers take at
    // most 11 bytes each with a 32-bit int, so both arrays have room to spare.
    const char *argv[32];
    char buf[128];
    pid_t pid;
    int status;

    if (acfg_tx99_argv(radio, options, argv, 32, buf, sizeof(buf)) < 0) {
        _acfg_log_errstr("%s: invalid arguments\n", "acfg_tx99_tool");
        return QDF_STATUS_E_INVAL;
    }
    // posix_spawn returns the error number instead of setting errno, and takes argv[0] as a path
    // without searching PATH.
    int err = posix_spawn(&pid, argv[0], NULL, NULL, (char *const *)argv, environ);
    if (err != 0) {
        _acfg_log_errstr("%s: cannot start %s: %s\n", "acfg_tx99_tool", argv[0], strerror(err));
        return QDF_STATUS_E_FAILURE;
    }
    // A signal can interrupt the wait; only then is it repeated, so the child is still collected.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return QDF_STATUS_E_FAILURE;
    }
    // Success needs a normal exit with code 0; a child ended by a signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QDF_STATUS_SUCCESS : QDF_STATUS_E_FAILURE;
}
