/* Interface operations on plain socket ioctls, and the texts the library
 * reads (MAC addresses, WEP keys, rates). */
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_priv.h"

// Creates, deletes, raises and lowers VAP interfaces, and turns texts for addresses, WEP keys and
// rates into the values driver requests carry. An interface counts as present when the kernel can
// report its flags; creation and deletion both ask this first. Raising and lowering with a profile
// go to the daemon first and touch IFF_UP only if it agreed and the VAP is not an access point.
// Without a profile only the flag changes. Public operations answer with QDF_STATUS codes, the
// address parsers with 0 or -1.
uint32_t acfg_wlan_iface_present(const char *ifname)
{
    struct ifreq ifr;
    uint32_t status = QDF_STATUS_SUCCESS;
    int sock;

    if (!acfg_name_fits(ifname))
        return QDF_STATUS_E_INVAL;
    sock = acfg_open_socket();
    if (sock < 0) {
        _acfg_log_errstr("Unable to open the socket\n");
        return QDF_STATUS_E_BUSY;
    }
    acfg_fill_ifreq(&ifr, ifname);
    if (acfg_driver_ioctl(sock, SIOCGIFFLAGS, &ifr) < 0) {
        status = acfg_get_err_status();
        _acfg_log_errstr("Interface %s Not Present\n", ifname);
    }
    close(sock);
    return status;
}

/* Turns IFF_UP on or off and leaves every other flag as the kernel has it:
 * writing a whole word would clear flags such as IFF_PROMISC or
 * IFF_MULTICAST that others set. */
uint32_t acfg_set_up_flag(const char *ifname, int up, const char *caller)
{
    struct ifreq ifr;
    uint32_t status = QDF_STATUS_SUCCESS;
    int sock;

    // A missing or empty name gives a different status from one that is too long.
    if (!ifname || !*ifname)
        return QDF_STATUS_E_FAILURE;
    if (!acfg_name_fits(ifname))
        return QDF_STATUS_E_INVAL;
    sock = acfg_open_socket();
    if (sock < 0)
        return QDF_STATUS_E_BUSY;
    acfg_fill_ifreq(&ifr, ifname);
    if (acfg_driver_ioctl(sock, SIOCGIFFLAGS, &ifr) == 0) {
        // Works on the word just read: 0x1002 becomes 0x1003 when raised, and 0x1003 becomes
        // 0x1002 when lowered.
        if (up)
            ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP);
        else
            ifr.ifr_flags = (short)(ifr.ifr_flags & ~IFF_UP);
        if (acfg_driver_ioctl(sock, SIOCSIFFLAGS, &ifr) == 0)
            goto done;
    }
    // Reached when either the read or the write of the flags failed; success jumps past it.
    status = acfg_get_err_status();
    _acfg_log_errstr("%s: IOCTL failed (status=%d)\n", caller, (int)status);
done:
    close(sock);
    return status;
}

/* One control request whose reply is kept for a prefix check; 0 or -1. */
static int app_request(const acfg_wlan_profile_vap_params_t *vap, const char *cmd, uint32_t daemon,
                       char *reply, size_t room)
{
    size_t len = room - 1;

    // Leaves an empty string behind when the request fails, so reply is readable in either case.
    memset(reply, 0, room);
    if (acfg_ctrl_req(vap->vap_name, cmd, strlen(cmd), reply, &len, daemon) != 0)
        return -1;
    // The client's interface does not promise a terminator. len is checked against room first, so
    // a 256-byte buffer is written at index 255 at the most.
    reply[len < room ? len : room - 1] = '\0';
    return 0;
}

// Logs the failed command and returns the failure status, so callers can do both in one return
// statement.
static uint32_t app_failed(const char *caller, const char *cmd, const acfg_wlan_profile_vap_params_t *vap)
{
    _acfg_log_errstr("%s: cmd --> %s failed for %s\n", caller, cmd, vap->vap_name);
    return QDF_STATUS_E_FAILURE;
}

// A station has network 0 enabled at wpa_supplicant; every other mode goes to hostapd. hostapd is
// asked for its state first, and ENABLE is sent only if it is not already enabled.
static uint32_t app_iface_up(const acfg_wlan_profile_vap_params_t *vap)
{
    static const char *const caller = "acfg_wlan_app_iface_up";
    char reply[256];
    char cmd[64];

    if (vap->opmode == IEEE80211_M_STA) {
        snprintf(cmd, sizeof(cmd), "%s %d", "ENABLE_NETWORK", 0);
        if (app_request(vap, cmd, IEEE80211_M_STA, reply, sizeof(reply)) != 0 ||
            strncmp(reply, "OK", 2) != 0)
            return app_failed(caller, cmd, vap);
        return QDF_STATUS_SUCCESS;
    }
    if (app_request(vap, "STATUS", IEEE80211_M_HOSTAP, reply, sizeof(reply)) != 0)
        return app_failed(caller, "STATUS", vap);
    // Only the first 13 characters count, as the state is followed by further lines in the reply.
    if (strncmp(reply, "state=ENABLED", 13) == 0)
        return QDF_STATUS_SUCCESS;
    if (app_request(vap, "ENABLE", IEEE80211_M_HOSTAP, reply, sizeof(reply)) != 0 ||
        strncmp(reply, "OK", 2) != 0)
        return app_failed(caller, "ENABLE", vap);
    return QDF_STATUS_SUCCESS;
}

// Being down already counts as success, and so does a daemon that does not answer STATUS. Once one
// has answered and has something up, the command to disable it must be met with "OK".
static uint32_t app_iface_down(const acfg_wlan_profile_vap_params_t *vap)
{
    static const char *const caller = "acfg_wlan_app_iface_down";
    char reply[256];
    char cmd[64];

    if (vap->opmode == IEEE80211_M_STA) {
        /* A supplicant that does not answer has nothing up. */
        if (app_request(vap, "STATUS", IEEE80211_M_STA, reply, sizeof(reply)) != 0)
            return QDF_STATUS_SUCCESS;
        snprintf(cmd, sizeof(cmd), "%s %d", "DISABLE_NETWORK", 0);
        if (app_request(vap, cmd, IEEE80211_M_STA, reply, sizeof(reply)) != 0 ||
            strncmp(reply, "OK", 2) != 0)
            return app_failed(caller, cmd, vap);
        return QDF_STATUS_SUCCESS;
    }
    // Three cases need no DISABLE: no answer, a disabled interface and one that was never set up.
    // The lengths 14 and 19 cover the whole text of each state.
    if (app_request(vap, "STATUS", IEEE80211_M_HOSTAP, reply, sizeof(reply)) != 0 ||
        strncmp(reply, "state=DISABLED", 14) == 0 || strncmp(reply, "state=UNINITIALIZED", 19) == 0)
        return QDF_STATUS_SUCCESS;
    if (app_request(vap, "DISABLE", IEEE80211_M_HOSTAP, reply, sizeof(reply)) != 0 ||
        strncmp(reply, "OK", 2) != 0)
        return app_failed(caller, "DISABLE", vap);
    return QDF_STATUS_SUCCESS;
}

// A disabled VAP is reported as success with nothing done. If the daemon refuses, the flag is not
// touched. For a station both steps are needed: the network is enabled first and IFF_UP set after
// it.
uint32_t acfg_wlan_iface_up(const char *ifname, const acfg_wlan_profile_vap_params_t *vap)
{
    if (vap) {
        if (vap->disabled)
            return QDF_STATUS_SUCCESS;
        if (app_iface_up(vap) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        /* hostapd brings an access point's interface up itself. */
        if (vap->opmode == IEEE80211_M_HOSTAP)
            return QDF_STATUS_SUCCESS;
    }
    return acfg_set_up_flag(ifname, 1, "acfg_wlan_iface_up");
}

// Unlike the way up, this does not look at disabled, so a VAP disabled in its profile is still
// taken down.
uint32_t acfg_wlan_iface_down(const char *ifname, const acfg_wlan_profile_vap_params_t *vap)
{
    if (vap) {
        if (app_iface_down(vap) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        if (vap->opmode == IEEE80211_M_HOSTAP)
            return QDF_STATUS_SUCCESS;
    }
    return acfg_set_up_flag(ifname, 0, "acfg_wlan_iface_down");
}

/* ---- VAP interfaces -------------------------------------------------------- */

uint32_t acfg_wlan_vap_create(const acfg_wlan_profile_vap_params_t *vap,
                              const acfg_wlan_profile_radio_params_t *radio)
{
    /* The driver picks the address unless this VAP's own id and the radio's
     * MAC requests are both set. */
    const int own_mac = vap->vapid != -1 && radio->macreq_enabled == 1;
    uint32_t status;

    // Creating a VAP under a name in use is refused. Any status but success counts as absent here,
    // so creation is then attempted.
    if (acfg_wlan_iface_present(vap->vap_name) == QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Interface Already present\n");
        return QDF_STATUS_E_INVAL;
    }
    // The last argument is 2 or 3 for a station whose wds_flags is not 4, and 0 or 1 for
    // everything else; the lower number of each pair goes with own_mac. Such a station with vapid
    // 3 and macreq_enabled 1 passes 2, and with vapid -1 it passes 3.
    if (vap->opmode == IEEE80211_M_STA && vap->wds_params.wds_flags != 4)
        status = acfg_create_vap(vap->radio_name, vap->vap_name, IEEE80211_M_STA, vap->vapid, own_mac ? 2 : 3);
    else
        status = acfg_create_vap(vap->radio_name, vap->vap_name, vap->opmode, vap->vapid, own_mac ? 0 : 1);
    // The driver's own status is not passed on; callers see one failure code.
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed to Create Vap %.15s\n", vap->vap_name);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Checks the names, then the radio, then the VAP, so that the log tells which one was missing
// before the driver is asked. A missing radio gives E_INVAL, the other failures E_FAILURE.
uint32_t acfg_simple_delete_vap(const acfg_wlan_profile_vap_params_t *vap)
{
    uint32_t status;

    _acfg_log_errstr("DELETING VAP!!!! : %.15s", vap->vap_name);
    if (!vap->vap_name[0] || !vap->radio_name[0]) {
        _acfg_log_errstr("Invalid data to delete the interface\n");
        return QDF_STATUS_E_FAILURE;
    }
    status = acfg_wlan_iface_present(vap->radio_name);
    if (status != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Radio Interface not present %d \n", (int)status);
        return QDF_STATUS_E_INVAL;
    }
    if (acfg_wlan_iface_present(vap->vap_name) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Vap is Not Present!!\n");
        return QDF_STATUS_E_FAILURE;
    }
    if (acfg_delete_vap(vap->radio_name, vap->vap_name) != QDF_STATUS_SUCCESS) {
        _acfg_log_errstr("Failed to delete vap!\n\a\a");
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

/* ---- hardware address --------------------------------------------------- */

static int hex_value(char c)
{
    // Gives 0 to 15, with 'b' as 98 - 97 + 10 = 11. The terminator yields -1 like any other
    // character, which stops the parsers at the end of a text.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Reads one group of one or two hexadecimal digits at *text. */
static int read_group(const char **text, uint8_t *ret_byte)
{
    int high = hex_value((*text)[0]);
    int low;

    if (high < 0)
        return -1;
    // The second character may be read because the first was a digit and so not the terminator.
    // "1f" gives 16 + 15 = 31 and moves on by two, "a:" gives 10 and moves on by one. A third
    // digit stays unread and fails the caller's test for ':'.
    low = hex_value((*text)[1]);
    if (low < 0) {
        *ret_byte = (uint8_t)high;
        *text += 1;
    } else {
        *ret_byte = (uint8_t)(high * 16 + low);
        *text += 2;
    }
    return 0;
}

/* Six groups joined by ':' and nothing else. */
int acfg_parse_exact_mac(const char *text, uint8_t ret_mac[6])
{
    // Filled in place of ret_mac, which therefore keeps its old content when the text is refused.
    uint8_t mac[6];

    if (!text)
        return -1;
    for (int i = 0; i < 6; i++) {
        if (i > 0 && *text++ != ':')
            return -1;
        if (read_group(&text, &mac[i]) != 0)
            return -1;
    }
    if (*text != '\0')
        return -1;
    memcpy(ret_mac, mac, 6);
    return 0;
}

uint32_t acfg_set_ifmac(const char *ifname, const char *mac, uint16_t family)
{
    acfg_os_req_t req;
    uint32_t status;

    memset(&req, 0, sizeof(req));
    // Parsed before anything is sent, so a bad text never reaches the driver.
    if (acfg_parse_exact_mac(mac, req.data.hwaddr.sa_data) != 0)
        return QDF_STATUS_E_FAILURE;
    req.data.hwaddr.sa_family = family;
    req.cmd = ACFG_REQ_SET_HW_ADDR;
    status = acfg_os_send_req(ifname, &req);
    if (status != QDF_STATUS_SUCCESS)
        _acfg_log_errstr("%s: IOCTL failed (status=%d)\n", "acfg_set_ifmac", (int)status);
    return status;
}

// More lenient than acfg_parse_exact_mac: fewer than six groups are accepted and the remaining
// bytes are zero, so "1:2" gives 1, 2, 0, 0, 0, 0. An empty text and a trailing ':' are still
// refused.
int acfg_mac_str_to_octet(const char *text, uint8_t ret_mac[6])
{
    uint8_t mac[6] = { 0 };
    int i;

    if (!text || !*text)
        return -1;
    for (i = 0; i < 6 && *text; i++) {
        if (i > 0 && *text++ != ':')
            return -1;
        if (read_group(&text, &mac[i]) != 0)
            return -1;
    }
    // Text left over after six groups, such as a seventh one, makes the whole text invalid.
    if (*text != '\0')
        return -1;
    memcpy(ret_mac, mac, 6);
    return 0;
}

/* ---- WEP keys ------------------------------------------------------------ */

/* Groups separated by any of "-:;.,", two digits a byte; a group of odd
 * length gives its first digit a byte of its own.  -1 on a character that
 * is not a digit; key bytes past the 64th are not read. */
static int parse_wep_key(const char *text, uint8_t key[ACFG_MAX_KEY_LEN], uint32_t *ret_len)
{
    uint32_t len = 0;

    while (*text) {
        size_t group = strcspn(text, "-:;.,");
        const char *end = text + group;

        // The whole group is checked before it is converted, so hex_value cannot return -1 in the
        // lines below.
        for (const char *p = text; p < end; p++)
            if (hex_value(*p) < 0)
                return -1;
        // Taking the first digit alone leaves an even number for the pairs: "abc" becomes 0x0a,
        // 0xbc. Without it the last pair would reach into the separator.
        if (group % 2 && len < ACFG_MAX_KEY_LEN) {
            key[len++] = (uint8_t)hex_value(*text);
            text++;
        }
        for (; text < end && len < ACFG_MAX_KEY_LEN; text += 2)
            key[len++] = (uint8_t)(hex_value(text[0]) * 16 + hex_value(text[1]));
        // Steps over one separator, or stays on the terminator and ends the loop. Two separators
        // in a row form an empty group that adds nothing.
        text = *end ? end + 1 : end;
    }
    *ret_len = len;
    // An empty text is accepted and gives a length of 0.
    return 0;
}

// Without a key, or with ACFG_ENCODE_DISABLED set, the request carries ACFG_ENCODE_NOKEY and the
// key text is not looked at. A key that cannot be parsed returns (uint32_t)-1 and nothing is sent.
uint32_t acfg_set_enc(const char *vap, uint32_t flags, const char *key)
{
    acfg_os_req_t req;

    memset(&req, 0, sizeof(req));
    if (!key || (flags & ACFG_ENCODE_DISABLED)) {
        req.data.encode.flags = flags | ACFG_ENCODE_NOKEY;
    } else {
        if (parse_wep_key(key, req.data.encode.key, &req.data.encode.len) != 0)
            return (uint32_t)-1;
        req.data.encode.flags = flags;
        // key_ptr takes 32 bits, so it is set only where a pointer fits and stays 0 elsewhere. It
        // points into req on this stack frame, so it is valid only until this function returns.
        if (sizeof(void *) == sizeof(uint32_t))
            req.data.encode.key_ptr = (uint32_t)(uintptr_t)(void *)req.data.encode.key;
    }
    req.cmd = ACFG_REQ_SET_ENCODE;
    return acfg_os_send_req(vap, &req);
}

/* ---- rates --------------------------------------------------------------- */

static const struct {
    // Whole numbers only: "5.5M" is read as 5 and finds the "5M" entry.
    unsigned mbps;
    uint8_t code;
    const char *text;
} legacy[] = {
    { 1, 0x1b, "1M" },   { 2, 0x1a, "2M" },   { 5, 0x19, "5M" },   { 6, 0x0b, "6M" },
    { 9, 0x0f, "9M" },   { 11, 0x18, "11M" }, { 12, 0x0a, "12M" }, { 18, 0x0e, "18M" },
    { 24, 0x09, "24M" }, { 36, 0x0d, "36M" }, { 48, 0x08, "48M" }, { 54, 0x0c, "54M" },
};
// The codes run from 0x80 to 0x80 + 23 = 0x97.
#define MCS_FIRST 0x80
#define MCS_COUNT 24

// Looks the code up in the table and returns a static string, which must not be freed, or NULL for
// an unknown code.
const char *acfg_get_legacy_rate(uint8_t code)
{
    for (const auto &l : legacy)
        if (l.code == code)
            return l.text;
    return NULL;
}

// The texts count from 1 while the codes start at 0x80, so 0x80 gives "1" and 0x97 gives "24",
// matching what acfg_parse_rate accepts. Codes outside the range give NULL and never index the
// table.
const char *acfg_get_mcs_rate(uint8_t code)
{
    static const char *const mcs[MCS_COUNT] = { "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                                "9",  "10", "11", "12", "13", "14", "15", "16",
                                                "17", "18", "19", "20", "21", "22", "23", "24" };
    return code >= MCS_FIRST && code < MCS_FIRST + MCS_COUNT ? mcs[code - MCS_FIRST] : NULL;
}

// Puts the same one-byte code into all four bytes of the result. "54M" finds 0x0c and gives
// 0x0c0c0c0c; "3" gives 0x80 + 3 - 1 = 0x82 and so 0x82828282. NULL or a rate that is not known
// gives 0.
void acfg_parse_rate(const char *text, uint32_t *ret_rate)
{
    uint8_t code = 0;
    char *end;

    if (!text) {
        *ret_rate = 0;
        return;
    }
    long number = strtol(text, &end, 10);
    // An 'M' anywhere in the text selects the legacy table; without one the number is an MCS from
    // 1 to 24. So "12M" gives 0x0a, but "12" gives 0x8b.
    if (strchr(text, 'M')) {
        for (size_t i = 0; i < sizeof(legacy) / sizeof(legacy[0]); i++)
            if (end != text && number == (long)legacy[i].mbps)
                code = legacy[i].code;
    } else if (number >= 1 && number <= MCS_COUNT) {
        code = (uint8_t)(MCS_FIRST + number - 1);
    }
    *ret_rate = code * 0x01010101u;
}
