/* WPS: the credential and device files, hostapd's configuration, PIN and
 * push-button sessions, and the Hotspot 2.0 defaults. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ctrl.h"
#include "acfg_ops.h"
#include "acfg_priv.h"
#include "acfg_security.h"
#include "acfg_wps.h"

// Keeps WPS credentials and device data in per-VAP files and turns WPS actions into requests to
// hostapd or wpa_supplicant, which pass through wps_request. When a session succeeds,
// acfg_handle_wps_event has the daemon's configuration read, parsed into a credential and stored;
// a later acfg_set_wps_vap_params reads that file back and lets it override the profile. Files and
// daemon replies share the same "key=value" form, so acfg_parse_hapd_param serves both. The file
// readers and acfg_set_hapd_wps_params use static buffers, so calls to the same one must not
// overlap.
#define WPS_FILE_MAX 4096

namespace {

int wps_path(const char *kind, const char *vap, char *path, size_t size)
{
    // The name becomes part of a file name, so it is checked before the path is formed.
    if (!acfg_valid_ifname(vap, ACFG_IFNAME_LEN)) {
        _acfg_log_errstr("%s: invalid interface name\n", "acfg_wps");
        return -1;
    }
    int n = snprintf(path, size, ACFG_WPS_FILE_FMT, kind, vap);
    // A path that would be cut short is refused, since it would name a different file.
    return n > 0 && (size_t)n < size ? 0 : -1;
}

/* A value that may go into a "key=value" line: printable, no line feed. */
int line_value_ok(const char *text, size_t size)
{
    size_t len = strnlen(text, size);

    // No terminator within the field: the text cannot be printed with %s, so it is refused.
    if (len == size)
        return 0;
    for (size_t i = 0; i < len; i++)
        if ((unsigned char)text[i] < 0x20 || text[i] == 0x7f)
            return 0;
    return 1;
}

/* Copies at most size - 1 bytes and terminates. */
void copy_text(char *dest, size_t size, const char *src)
{
    // size must be at least 1, as size - 1 would wrap at 0. Bounding the length first also lets
    // src be a field without a terminator.
    size_t len = strnlen(src, size - 1);
    memcpy(dest, src, len);
    dest[len] = '\0';
}

// Reads the wording of a daemon reply. The credential file holds a number instead, which
// acfg_get_wps_config reads by itself. Any other text counts as disabled.
uint8_t wps_state_of(const char *text)
{
    if (strcmp(text, "configured") == 0)
        return WPS_FLAG_CONFIGURED;
    if (strcmp(text, "not configured") == 0)
        return WPS_FLAG_UNCONFIGURED;
    return WPS_FLAG_DISABLED;
}

/* One request to the VAP's daemon; a reply that begins "FAIL" or "UNKNOWN"
 * fails.  shown is what the error buffer may say of the command. */
uint32_t wps_request(const char *vap, uint32_t opmode, const char *cmd, const char *shown, char *reply, size_t size)
{
    char local[256];
    size_t len;

    // Callers that only need success or failure pass NULL; the reply is still required for the
    // test below.
    if (!reply) {
        reply = local;
        size = sizeof(local);
    }
    len = size;
    reply[0] = '\0';
    // Only a clear refusal fails. Requiring "OK" would not do, since this also carries queries
    // whose reply is data, such as GET_CONFIG and WPS_CHECK_PIN.
    if (acfg_ctrl_req(vap, cmd, strlen(cmd), reply, &len, opmode) != 0 || strncmp(reply, "FAIL", 4) == 0 ||
        strncmp(reply, "UNKNOWN", 7) == 0) {
        _acfg_log_errstr("%s: cmd --> %s failed for %s\n", "acfg_wps", shown, vap);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Only a station or an access point has a daemon to ask; session calls refuse other modes.
int daemon_mode(uint32_t opmode)
{
    return opmode == IEEE80211_M_STA || opmode == IEEE80211_M_HOSTAP;
}

// True for a text of exactly a or b decimal digits. With 4 and 8, "1234" passes and "12345" does
// not; NULL counts as length 0.
int digits(const char *text, size_t a, size_t b)
{
    // Counting stops at 9, one more than the longest length asked for, so a longer text gives 9
    // and fails without being read to its end.
    size_t len = text ? strnlen(text, 9) : 0;
    if (len != a && len != b)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (text[i] < '0' || text[i] > '9')
            return 0;
    return 1;
}

// out needs 2 * len + 1 bytes. "Az" becomes "417a".
void to_hex(const char *text, size_t len, char *out)
{
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    for (size_t i = 0; i < len; i++)
        snprintf(out + 2 * i, 3, "%02x", (unsigned char)text[i]);
    out[2 * len] = '\0';
}

} // namespace

/* ---- texts ---------------------------------------------------------------- */

struct word_bit {
    const char *name;
    uint16_t bit;
};

/* The bits of the blank-separated words that the table names. */
static uint16_t words_to_bits(const char *text, const word_bit *table, size_t count)
{
    uint16_t bits = 0;

    while (text && *text) {
        // A leading blank gives a word of length 0, which matches no name and is then skipped.
        size_t len = strcspn(text, " ");
        // Lengths are compared as well as letters, so "WPA-PSK-SHA256" does not also set the bit
        // of "WPA-PSK". Words missing from the table add nothing.
        for (size_t i = 0; i < count; i++)
            if (strlen(table[i].name) == len && strncmp(text, table[i].name, len) == 0)
                bits |= table[i].bit;
        text += len;
        text += strspn(text, " ");
    }
    return bits;
}

// "CCMP GCMP-256" yields the two bits joined; NULL, empty or unknown text yields 0, which callers
// store as no cipher.
uint8_t acfg_parse_cipher(const char *text)
{
    static const word_bit names[] = {
        { "TKIP", ACFG_WLAN_PROFILE_CIPHER_METH_TKIP },         { "CCMP", ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM },
        { "CCMP-256", ACFG_WLAN_PROFILE_CIPHER_METH_AES_CCM_256 }, { "GCMP", ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM },
        { "GCMP-256", ACFG_WLAN_PROFILE_CIPHER_METH_AES_GCM_256 }, { "WEP", ACFG_WLAN_PROFILE_CIPHER_METH_WEP },
        { "NONE", ACFG_WLAN_PROFILE_CIPHER_METH_NONE },
    };
    return (uint8_t)words_to_bits(text, names, sizeof(names) / sizeof(names[0]));
}

// Works as acfg_parse_cipher does, but the result is 16 bits wide, matching sec_method.
uint16_t acfg_parse_wpa_key_mgmt(const char *text)
{
    static const word_bit names[] = {
        { "WPA-PSK", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK },
        { "WPA-PSK-SHA256", ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256 },
        { "WPA-EAP", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP },
        { "WPA-EAP-SHA256", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SHA256 },
        { "SAE", ACFG_WLAN_PROFILE_SEC_METH_SAE },
        { "WPA-EAP-SUITE-B-192", ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP_SUITE_B_192 },
        { "OWE", ACFG_WLAN_PROFILE_SEC_METH_OWE },
        { "FT-PSK", ACFG_WLAN_PROFILE_SEC_METH_FT_PSK },
        { "FT-EAP", ACFG_WLAN_PROFILE_SEC_METH_FT_EAP },
        { "FT-SAE", ACFG_WLAN_PROFILE_SEC_METH_FT_SAE },
    };
    return words_to_bits(text, names, sizeof(names) / sizeof(names[0]));
}

// Copies the value of the first line that starts with key and "=". Returns 0 when found, even if
// the value is empty, and -1 otherwise with ret untouched, which lets callers chain alternative
// keys with ||. size must be at least 1.
int acfg_parse_hapd_param(const char *reply, const char *key, char *ret, size_t size)
{
    size_t klen = strlen(key);

    for (const char *line = reply; line && *line;) {
        const char *end = strchr(line, '\n');
        size_t len = end ? (size_t)(end - line) : strlen(line);
        // The key has to begin the line and be followed at once by "=", so "ssid" finds neither
        // "bssid=" nor "ssid2=". len > klen keeps line[klen] inside the line.
        if (len > klen && strncmp(line, key, klen) == 0 && line[klen] == '=') {
            // For "ssid=home" the line is 9 long and the key 4, so 9 - 4 - 1 gives 4. A value too
            // long for ret is cut, not refused; callers that care must check the length
            // themselves.
            size_t vlen = len - klen - 1;
            if (vlen >= size)
                vlen = size - 1;
            memcpy(ret, line + klen + 1, vlen);
            ret[vlen] = '\0';
            return 0;
        }
        line = end ? end + 1 : NULL;
    }
    return -1;
}

// Turns a GET_CONFIG reply into a credential. Fields that the reply lacks stay zero.
void acfg_fill_wps_config(const char *reply, acfg_wps_cred_t *cred)
{
    char value[128];

    memset(cred, 0, sizeof(*cred));
    if (acfg_parse_hapd_param(reply, "ssid", value, sizeof(value)) == 0)
        copy_text(cred->ssid, sizeof(cred->ssid), value);
    if (acfg_parse_hapd_param(reply, "wps_state", value, sizeof(value)) == 0)
        cred->wps_state = wps_state_of(value);
    // The || tries the second spelling only when the first is absent, so the order of the keys is
    // their order of preference.
    if (acfg_parse_hapd_param(reply, "key_mgmt", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "wpa_key_mgmt", value, sizeof(value)) == 0)
        cred->sec_method = acfg_parse_wpa_key_mgmt(value);
    // The pairwise lists are preferred; the group cipher is a last resort for replies that name
    // neither of them.
    if (acfg_parse_hapd_param(reply, "rsn_pairwise_cipher", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "wpa_pairwise", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "group_cipher", value, sizeof(value)) == 0)
        cred->cipher_method = acfg_parse_cipher(value);
    if (acfg_parse_hapd_param(reply, "passphrase", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "wpa_passphrase", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "psk", value, sizeof(value)) == 0)
        copy_text(cred->key, sizeof(cred->key), value);
    // The buffer held the passphrase or key last.
    explicit_bzero(value, sizeof(value));
}

/* ---- files ------------------------------------------------------------------ */

void acfg_set_wps_default_config(acfg_wlan_profile_vap_params_t *vap)
{
    acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    // The table points into the caller's profile, so filling an entry changes that profile. Fields
    // without an entry, such as the UPnP interface and the UPC, stay empty if they were empty.
    const struct {
        char *field;
        size_t size;
        const char *fallback;
    } defaults[] = {
        { sec->wps_config_methods, sizeof(sec->wps_config_methods), "push_button keypad label display" },
        { sec->wps_device_type, sizeof(sec->wps_device_type), "6-0050F204-1" },
        { sec->wps_manufacturer, sizeof(sec->wps_manufacturer), "Zemo" },
        { sec->wps_model_name, sizeof(sec->wps_model_name), "Access Point" },
        { sec->wps_model_number, sizeof(sec->wps_model_number), "1" },
        { sec->wps_serial_number, sizeof(sec->wps_serial_number), "1" },
        { sec->wps_device_name, sizeof(sec->wps_device_name), "Wireless Access Point" },
        { sec->wps_friendly_name, sizeof(sec->wps_friendly_name), "Wireless Access Point" },
        { sec->wps_model_desc, sizeof(sec->wps_model_desc), "Wireless Access Point" },
        { sec->wps_rf_bands, sizeof(sec->wps_rf_bands), "ag" },
    };
    // Only an empty field gets its fallback, so a value the profile already has is kept.
    for (const auto &d : defaults)
        if (d.field[0] == '\0')
            copy_text(d.field, d.size, d.fallback);
}

// Writes the device file from the profile. The keys here must stay in step with the table in
// acfg_get_wps_dev_config, which reads them back.
uint32_t acfg_update_wps_dev_config_file(const acfg_wlan_profile_vap_params_t *vap)
{
    const acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    char path[64], text[WPS_FILE_MAX];

    if (wps_path(ACFG_WPS_DEV_NAME, vap->vap_name, path, sizeof(path)) != 0 ||
        acfg_check_vap_texts(vap, "acfg_update_wps_dev_config_file") != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_INVAL;
    int n = snprintf(text, sizeof(text),
                     "config_methods=%s\ndevice_type=%s\nmanufacturer=%s\nmodel_name=%s\nmodel_number=%s\n"
                     "serial_number=%s\ndevice_name=%s\nupnp_iface=%s\nfriendly_name=%s\nmanufacturer_url=%s\n"
                     "model_description=%s\nupc=%s\npbc_in_m1=%u\nwps_rf_bands=%s\n",
                     sec->wps_config_methods, sec->wps_device_type, sec->wps_manufacturer, sec->wps_model_name,
                     sec->wps_model_number, sec->wps_serial_number, sec->wps_device_name, sec->wps_upnp_iface,
                     sec->wps_friendly_name, sec->wps_man_url, sec->wps_model_desc, sec->wps_upc,
                     sec->wps_pbc_in_m1, sec->wps_rf_bands);
    // A text that did not fit is dropped as a whole, so an existing file is not replaced by a
    // partial one.
    if (n < 0 || (size_t)n >= sizeof(text) || acfg_file_replace(path, text, (size_t)n, 0600) != 0) {
        _acfg_log_errstr("%s: cannot write %s\n", "acfg_update_wps_dev_config_file", path);
        return QDF_STATUS_E_FAILURE;
    }
    return QDF_STATUS_SUCCESS;
}

// Stores a credential for acfg_get_wps_config to read. A bad interface name, SSID or key gives
// QDF_STATUS_E_INVAL and no file; a failed write gives QDF_STATUS_E_FAILURE.
uint32_t acfg_update_wps_config_file(const char *vap, const acfg_wps_cred_t *cred)
{
    char path[64], text[512], mgmt[160] = "", cipher[128] = "";

    if (wps_path(ACFG_WPS_CRED_NAME, vap, path, sizeof(path)) != 0 || !line_value_ok(cred->ssid, sizeof(cred->ssid)) ||
        !line_value_ok(cred->key, sizeof(cred->key)))
        return QDF_STATUS_E_INVAL;
    static const struct {
        uint16_t bit;
        const char *name;
    } key_mgmt[] = {
        { ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK, "WPA-PSK " }, { ACFG_WLAN_PROFILE_SEC_METH_WPA_PSK_SHA256, "WPA-PSK-SHA256 " },
        { ACFG_WLAN_PROFILE_SEC_METH_SAE, "SAE " },         { ACFG_WLAN_PROFILE_SEC_METH_WPA_EAP, "WPA-EAP " },
    };
    // Each name brings its own trailing blank, which the word parser skips on reading. All four
    // together take 35 characters, well within mgmt. Method bits without an entry here are not
    // stored.
    for (const auto &k : key_mgmt)
        if (cred->sec_method & k.bit)
            strcat(mgmt, k.name);
    acfg_get_cipher_str(cred->cipher_method, cipher);
    // The first character of the cipher text is left out; an empty text is tested for first, as
    // stepping past its terminator would read beyond the string. A 64-character key is stored as
    // wpa_psk, any shorter one as wpa_passphrase.
    int n = snprintf(text, sizeof(text), "ssid=%s\nwps_state=%u\nwpa_key_mgmt=%s\nwpa_pairwise=%s\n%s=%s\n",
                     cred->ssid, cred->wps_state, mgmt, cipher[0] ? cipher + 1 : "",
                     strlen(cred->key) == 64 ? "wpa_psk" : "wpa_passphrase", cred->key);
    uint32_t status = QDF_STATUS_SUCCESS;
    // Mode 0600, because the file contains the network key.
    if (n < 0 || (size_t)n >= sizeof(text) || acfg_file_replace(path, text, (size_t)n, 0600) != 0) {
        _acfg_log_errstr("%s: cannot write %s\n", "acfg_update_wps_config_file", path);
        status = QDF_STATUS_E_FAILURE;
    }
    explicit_bzero(text, sizeof(text));
    return status;
}

uint32_t acfg_rem_wps_config_file(const char *vap)
{
    char path[64];

    if (wps_path(ACFG_WPS_CRED_NAME, vap, path, sizeof(path)) != 0)
        return QDF_STATUS_E_INVAL;
    // A file that is already gone is the wanted result, so ENOENT is not an error.
    if (unlink(path) != 0 && errno != ENOENT)
        return QDF_STATUS_E_FAILURE;
    return QDF_STATUS_SUCCESS;
}

/* The file's text, terminated: 0, 17 without a file, else 16. */
static uint32_t read_text(const char *kind, const char *vap, char *text, size_t size)
{
    char path[64];

    if (wps_path(kind, vap, path, sizeof(path)) != 0)
        return QDF_STATUS_E_INVAL;
    // One byte is held back for the terminator written below.
    ssize_t got = acfg_file_read(path, text, size - 1);
    // -2 is the reader's answer for a file that does not exist. It is kept apart from other
    // failures because acfg_set_wps_vap_params treats it as normal.
    if (got == -2)
        return QDF_STATUS_E_NOENT;
    // A zero byte inside the text is refused, since the string functions used for parsing would
    // stop there and silently ignore the rest.
    if (got < 0 || (size_t)got > size - 1 || memchr(text, '\0', (size_t)got)) {
        _acfg_log_errstr("%s: %s could not be read\n", "acfg_wps", path);
        return QDF_STATUS_E_FAILURE;
    }
    text[got] = '\0';
    return QDF_STATUS_SUCCESS;
}

// Reads the stored credential into a local copy and hands it over only when all of it was
// accepted, so ret_cred is unchanged on failure.
uint32_t acfg_get_wps_config(const char *vap, acfg_wps_cred_t *ret_cred)
{
    static char text[WPS_FILE_MAX];
    char value[128];
    acfg_wps_cred_t cred;

    uint32_t status = read_text(ACFG_WPS_CRED_NAME, vap, text, sizeof(text));
    if (status != QDF_STATUS_SUCCESS)
        return status;
    memset(&cred, 0, sizeof(cred));
    // The SSID is the one entry that must be present; the others default to zero when missing.
    if (acfg_parse_hapd_param(text, "ssid", value, sizeof(value)) != 0 || strlen(value) > ACFG_MAX_SSID_LEN) {
        status = QDF_STATUS_E_FAILURE;
    } else {
        copy_text(cred.ssid, sizeof(cred.ssid), value);
        // The file holds the state as a digit: 2 is configured, 1 is unconfigured, anything else
        // becomes 0.
        if (acfg_parse_hapd_param(text, "wps_state", value, sizeof(value)) == 0)
            cred.wps_state = value[0] == '2' ? (uint8_t)WPS_FLAG_CONFIGURED : value[0] == '1' ? (uint8_t)WPS_FLAG_UNCONFIGURED : (uint8_t)0;
        if (acfg_parse_hapd_param(text, "wpa_key_mgmt", value, sizeof(value)) == 0)
            cred.sec_method = acfg_parse_wpa_key_mgmt(value);
        if (acfg_parse_hapd_param(text, "wpa_pairwise", value, sizeof(value)) == 0)
            cred.cipher_method = acfg_parse_cipher(value);
        if (acfg_parse_hapd_param(text, "wpa_passphrase", value, sizeof(value)) == 0 ||
            acfg_parse_hapd_param(text, "wpa_psk", value, sizeof(value)) == 0) {
            // A key that is too long fails the whole read, because a shortened key would be a
            // different key.
            if (strlen(value) >= sizeof(cred.key))
                status = QDF_STATUS_E_FAILURE;
            else
                copy_text(cred.key, sizeof(cred.key), value);
        }
    }
    if (status == QDF_STATUS_SUCCESS)
        *ret_cred = cred;
    // The static buffer would otherwise keep the key after the call returns.
    explicit_bzero(text, sizeof(text));
    explicit_bzero(value, sizeof(value));
    explicit_bzero(&cred, sizeof(cred));
    return status;
}

uint32_t acfg_get_wps_cred(const char *vap, acfg_wps_cred_t *ret_cred)
{
    return acfg_get_wps_config(vap, ret_cred);
}

// Overwrites only the fields whose key is in the file; the rest of the profile keeps its values.
// If the file is missing or unreadable, the profile is not changed.
uint32_t acfg_get_wps_dev_config(acfg_wlan_profile_vap_params_t *vap)
{
    static char text[WPS_FILE_MAX];
    acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    char value[ACFG_PROFILE_IFNAME_LEN * 16];

    uint32_t status = read_text(ACFG_WPS_DEV_NAME, vap->vap_name, text, sizeof(text));
    if (status != QDF_STATUS_SUCCESS)
        return status;
    const struct {
        const char *key;
        char *field;
        size_t size;
    } fields[] = {
        { "config_methods", sec->wps_config_methods, sizeof(sec->wps_config_methods) },
        { "device_type", sec->wps_device_type, sizeof(sec->wps_device_type) },
        { "manufacturer", sec->wps_manufacturer, sizeof(sec->wps_manufacturer) },
        { "model_name", sec->wps_model_name, sizeof(sec->wps_model_name) },
        { "model_number", sec->wps_model_number, sizeof(sec->wps_model_number) },
        { "serial_number", sec->wps_serial_number, sizeof(sec->wps_serial_number) },
        { "device_name", sec->wps_device_name, sizeof(sec->wps_device_name) },
        { "upnp_iface", sec->wps_upnp_iface, sizeof(sec->wps_upnp_iface) },
        { "friendly_name", sec->wps_friendly_name, sizeof(sec->wps_friendly_name) },
        { "manufacturer_url", sec->wps_man_url, sizeof(sec->wps_man_url) },
        { "model_description", sec->wps_model_desc, sizeof(sec->wps_model_desc) },
        { "upc", sec->wps_upc, sizeof(sec->wps_upc) },
        { "wps_rf_bands", sec->wps_rf_bands, sizeof(sec->wps_rf_bands) },
    };
    // A value longer than its field is cut by copy_text rather than refused.
    for (const auto &f : fields)
        if (acfg_parse_hapd_param(text, f.key, value, sizeof(value)) == 0)
            copy_text(f.field, f.size, value);
    // Handled outside the table because the field is a number: 1 if the value begins with '1',
    // else 0.
    if (acfg_parse_hapd_param(text, "pbc_in_m1", value, sizeof(value)) == 0)
        sec->wps_pbc_in_m1 = value[0] == '1';
    return QDF_STATUS_SUCCESS;
}

/* ---- the modification path ---------------------------------------------------- */

uint32_t acfg_set_wps_vap_params(acfg_wlan_profile_vap_params_t *vap)
{
    acfg_wps_cred_t cred;

    // Defaults come first, so that the device file is written with the gaps already filled.
    acfg_set_wps_default_config(vap);
    if (acfg_update_wps_dev_config_file(vap) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    uint32_t status = acfg_get_wps_config(vap->vap_name, &cred);
    // No session has stored a credential yet, so the profile goes on with its own SSID and key.
    if (status == QDF_STATUS_E_NOENT)
        return QDF_STATUS_SUCCESS;
    if (status != QDF_STATUS_SUCCESS)
        return status;
    /* The credentials a session gave replace the profile's own. */
    acfg_wlan_profile_security_params_t *sec = &vap->security_params;
    copy_text(vap->ssid, sizeof(vap->ssid), cred.ssid);
    // A credential without a key method names only a network: the SSID and wps_flag are taken
    // over, while the profile keeps its own method, ciphers and key.
    if (cred.sec_method) {
        // Checked before any security field is replaced, so method and ciphers are not taken over
        // with an unusable key.
        if (!acfg_psk_valid(cred.key)) {
            explicit_bzero(&cred, sizeof(cred));
            _acfg_log_errstr("%s: invalid stored key for %s\n", "acfg_set_wps_vap_params", vap->vap_name);
            return QDF_STATUS_E_FAILURE;
        }
        sec->sec_method = cred.sec_method;
        sec->cipher_method = cred.cipher_method;
        // The credential file stores a single cipher set, so it serves for both group and
        // pairwise.
        sec->g_cipher_method = cred.cipher_method;
        copy_text(sec->psk, sizeof(sec->psk), cred.key);
    }
    sec->wps_flag = WPS_FLAG_CONFIGURED;
    explicit_bzero(&cred, sizeof(cred));
    return QDF_STATUS_SUCCESS;
}

// Brings the Hotspot 2.0 fields into range in place. It replaces bad values instead of rejecting
// the profile, and so reports success in every case.
uint32_t acfg_set_hs_iw_vap_param(acfg_wlan_profile_vap_params_t *vap)
{
    acfg_wlan_profile_hs_iw_param_t *hs = &vap->security_params.hs_iw_param;

    // An empty HESSID takes the profile's MAC if that parses, else the address of the interface
    // itself. If neither is available it stays empty.
    if (!hs->hessid[0]) {
        char mac[ACFG_PROFILE_MACSTR_LEN];
        uint8_t bytes[6];
        if (acfg_parse_exact_mac(vap->vap_mac, bytes) == 0)
            acfg_mac_to_str(bytes, hs->hessid);
        else if (acfg_get_ifmac(vap->vap_name, mac) == QDF_STATUS_SUCCESS)
            copy_text(hs->hessid, sizeof(hs->hessid), mac);
    }
    // The access network type is a four-bit field in the Interworking element, so 15 is its
    // largest value.
    if (hs->access_network_type > 15)
        hs->access_network_type = 0;
    uint8_t *flags[] = { &hs->internet, &hs->asra, &hs->esr, &hs->uesa, &hs->disable_dgaf, &hs->osen,
                         &hs->subscr_remediation_method };
    // These fields are on-off switches; anything above 1 is turned off, not rounded to 1.
    for (uint8_t *f : flags)
        if (*f > 1)
            *f = 0;
    if (hs->venue_group > 11)
        hs->venue_group = 0;
    if (!hs->venue_name[0])
        copy_text(hs->venue_name, sizeof(hs->venue_name), ACFG_HS_DEFAULT_VENUE);
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_wpa_supp_set_wps(const acfg_wlan_profile_vap_params_t *vap)
{
    char cmd[64];

    // The PIN is a number here and 0 means that none was given, which selects push button instead.
    if (vap->security_params.wps_pin) {
        // A PIN has eight digits, so leading zeros lost in the number are put back: 1234567 is
        // sent as 01234567. The remainder keeps larger numbers to eight digits: 123456789 becomes
        // 23456789.
        snprintf(cmd, sizeof(cmd), "WPS_PIN any %08u", vap->security_params.wps_pin % 100000000u);
        uint32_t status = wps_request(vap->vap_name, IEEE80211_M_STA, cmd, "WPS_PIN <hidden>", NULL, 0);
        explicit_bzero(cmd, sizeof(cmd));
        return status;
    }
    return wps_request(vap->vap_name, IEEE80211_M_STA, "WPS_PBC", "WPS_PBC", NULL, 0);
}

/* ---- sessions ------------------------------------------------------------------ */

uint32_t acfg_set_wps(const char *vap, uint32_t opmode, uint8_t wps_flag)
{
    char cmd[32];

    // Access points only. The comparison relies on WPS_FLAG_CONFIGURED being the highest state.
    if (opmode != IEEE80211_M_HOSTAP || wps_flag > WPS_FLAG_CONFIGURED)
        return QDF_STATUS_E_INVAL;
    snprintf(cmd, sizeof(cmd), "SET wps_state %d", wps_flag);
    if (wps_request(vap, opmode, cmd, cmd, NULL, 0) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // SET changes only the stored setting; RELOAD makes hostapd apply it, and is not sent if SET
    // failed.
    return wps_request(vap, opmode, "RELOAD", "RELOAD", NULL, 0);
}

uint32_t acfg_set_wps_mode(const char *vap, const char *config_methods)
{
    char cmd[ACFG_HAPD_CMD_LEN];

    // The text must end within 256 bytes and hold no control characters, as it becomes the tail of
    // a command line. Unlike acfg_set_wps, this sends no RELOAD.
    if (!config_methods || !config_methods[0] || !line_value_ok(config_methods, 256))
        return QDF_STATUS_E_INVAL;
    snprintf(cmd, sizeof(cmd), "SET config_methods %s", config_methods);
    return wps_request(vap, IEEE80211_M_HOSTAP, cmd, cmd, NULL, 0);
}

// Starts a PIN session open to any enrollee. An access point first has hostapd check the PIN; a
// station sends it straight away, and timeout has no effect there.
uint32_t acfg_set_wps_pin(const char *vap, uint32_t opmode, const char *pin, uint32_t timeout)
{
    char cmd[64], reply[64];
    uint32_t status;

    if (!daemon_mode(opmode) || !digits(pin, 4, 8))
        return QDF_STATUS_E_INVAL;
    if (opmode == IEEE80211_M_HOSTAP) {
        snprintf(cmd, sizeof(cmd), "WPS_CHECK_PIN %s", pin);
        // The reply buffer is passed in because the answer itself matters here, not just the
        // absence of "FAIL".
        status = wps_request(vap, opmode, cmd, "WPS_CHECK_PIN <hidden>", reply, sizeof(reply));
        /* hostapd answers the PIN it would use; anything else refuses it. */
        if (status == QDF_STATUS_SUCCESS && strncmp(reply, pin, strlen(pin)) != 0) {
            _acfg_log_errstr("%s: invalid PIN for %s\n", "acfg_set_wps_pin", vap);
            status = QDF_STATUS_E_FAILURE;
        }
        if (status == QDF_STATUS_SUCCESS) {
            // A timeout of 0 is left out of the command, so hostapd's own behaviour applies.
            if (timeout)
                snprintf(cmd, sizeof(cmd), "WPS_PIN any %s %u", pin, timeout);
            else
                snprintf(cmd, sizeof(cmd), "WPS_PIN any %s", pin);
            status = wps_request(vap, opmode, cmd, "WPS_PIN <hidden>", NULL, 0);
        }
    } else {
        snprintf(cmd, sizeof(cmd), "WPS_PIN any %s", pin);
        status = wps_request(vap, opmode, cmd, "WPS_PIN <hidden>", NULL, 0);
    }
    // Both buffers may hold the PIN: cmd as it was sent, reply as hostapd echoed it.
    explicit_bzero(cmd, sizeof(cmd));
    explicit_bzero(reply, sizeof(reply));
    return status;
}

// The same command serves both modes; opmode only decides which daemon receives it.
uint32_t acfg_set_wps_pbc(const char *vap, uint32_t opmode)
{
    if (!daemon_mode(opmode))
        return QDF_STATUS_E_INVAL;
    return wps_request(vap, opmode, "WPS_PBC", "WPS_PBC", NULL, 0);
}

uint32_t acfg_wps_cancel(const char *vap, uint32_t opmode)
{
    if (!daemon_mode(opmode))
        return QDF_STATUS_E_INVAL;
    return wps_request(vap, opmode, "WPS_CANCEL", "WPS_CANCEL", NULL, 0);
}

// Gives hostapd a complete network setting through WPS_CONFIG. auth and encr must match a listed
// word exactly, the SSID is required, and key may be NULL or empty for a network without one.
// Whether auth and encr suit each other is not checked here.
uint32_t acfg_wps_config(const char *vap, const char *ssid, const char *auth, const char *encr, const char *key)
{
    static const char *const auths[] = { "OPEN", "WPAPSK", "WPA2PSK" };
    static const char *const encrs[] = { "NONE", "WEP", "TKIP", "CCMP" };
    char cmd[ACFG_HAPD_CMD_LEN], ssid_hex[2 * ACFG_MAX_SSID_LEN + 1], key_hex[2 * 64 + 1];
    int auth_ok = 0, encr_ok = 0;

    // The null test comes before strcmp, so a missing auth or encr simply matches nothing and is
    // refused below.
    for (const char *a : auths)
        auth_ok |= auth && strcmp(auth, a) == 0;
    for (const char *e : encrs)
        encr_ok |= encr && strcmp(encr, e) == 0;
    // Counting goes one past the limit, so an overlong SSID or key shows up as limit + 1 instead
    // of being cut. A key of 70 characters gives 65 and is refused.
    size_t ssid_len = ssid ? strnlen(ssid, ACFG_MAX_SSID_LEN + 1) : 0;
    size_t key_len = key ? strnlen(key, 65) : 0;
    if (!auth_ok || !encr_ok || ssid_len == 0 || ssid_len > ACFG_MAX_SSID_LEN || key_len > 64)
        return QDF_STATUS_E_INVAL;
    // Hex lets any byte, blanks included, travel in a command whose fields are separated by
    // blanks. These checked lengths are also what the two hex buffers are sized for.
    to_hex(ssid, ssid_len, ssid_hex);
    to_hex(key ? key : "", key_len, key_hex);
    if (key_len)
        snprintf(cmd, sizeof(cmd), "WPS_CONFIG %s %s %s %s", ssid_hex, auth, encr, key_hex);
    else
        snprintf(cmd, sizeof(cmd), "WPS_CONFIG %s %s %s", ssid_hex, auth, encr);
    uint32_t status = wps_request(vap, IEEE80211_M_HOSTAP, cmd, "WPS_CONFIG <hidden>", NULL, 0);
    explicit_bzero(cmd, sizeof(cmd));
    explicit_bzero(key_hex, sizeof(key_hex));
    return status;
}

// Fetches the raw reply for acfg_get_hapd_params and acfg_wps_success_cb; the caller owns the
// buffer and any key text in it.
uint32_t acfg_hostapd_getconfig(const char *vap, char *reply, size_t size)
{
    if (!reply || size < 2)
        return QDF_STATUS_E_INVAL;
    return wps_request(vap, IEEE80211_M_HOSTAP, "GET_CONFIG", "GET_CONFIG", reply, size);
}

// Parses into a local struct and copies it out at the end, so ret is unchanged when the request
// fails.
uint32_t acfg_get_hapd_params(const char *vap, acfg_hapd_params_t *ret)
{
    char reply[1024], value[128];
    acfg_hapd_params_t p;

    uint32_t status = acfg_hostapd_getconfig(vap, reply, sizeof(reply));
    if (status != QDF_STATUS_SUCCESS)
        return status;
    memset(&p, 0, sizeof(p));
    if (acfg_parse_hapd_param(reply, "bssid", value, sizeof(value)) == 0)
        copy_text(p.bssid, sizeof(p.bssid), value);
    if (acfg_parse_hapd_param(reply, "ssid", value, sizeof(value)) == 0)
        copy_text(p.ssid, sizeof(p.ssid), value);
    if (acfg_parse_hapd_param(reply, "wps_state", value, sizeof(value)) == 0)
        p.wps_state = wps_state_of(value);
    // Only the first character counts: '0' to '3' become 0 to 3 and anything else 0. A reply
    // without the line also leaves 0.
    if (acfg_parse_hapd_param(reply, "wpa", value, sizeof(value)) == 0)
        p.wpa = (uint8_t)(value[0] >= '0' && value[0] <= '3' ? value[0] - '0' : 0);
    if (acfg_parse_hapd_param(reply, "key_mgmt", value, sizeof(value)) == 0)
        p.sec_method = acfg_parse_wpa_key_mgmt(value);
    // The RSN list is preferred and the WPA list is used only if that is absent. Unlike
    // acfg_fill_wps_config, there is no fallback to the group cipher.
    if (acfg_parse_hapd_param(reply, "rsn_pairwise_cipher", value, sizeof(value)) == 0 ||
        acfg_parse_hapd_param(reply, "wpa_pairwise_cipher", value, sizeof(value)) == 0)
        p.cipher_method = acfg_parse_cipher(value);
    *ret = p;
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_get_open_wep_state(const char *vap, int *ret_state)
{
    acfg_hapd_params_t p;

    uint32_t status = acfg_get_hapd_params(vap, &p);
    // The state is 1 when hostapd reports no WPA version, which covers open and WEP alike. It is
    // written only on success.
    if (status == QDF_STATUS_SUCCESS)
        *ret_state = p.wpa == 0;
    return status;
}

// Fetches what the finished session left in hostapd and saves it as the VAP's credential file, so
// that it outlives the daemon's run.
uint32_t acfg_wps_success_cb(const char *vap)
{
    char reply[1024];
    acfg_wps_cred_t cred;

    uint32_t status = acfg_hostapd_getconfig(vap, reply, sizeof(reply));
    if (status != QDF_STATUS_SUCCESS)
        return status;
    acfg_fill_wps_config(reply, &cred);
    // The reply can carry the passphrase, so it is cleared as soon as it is parsed.
    explicit_bzero(reply, sizeof(reply));
    status = acfg_update_wps_config_file(vap, &cred);
    explicit_bzero(&cred, sizeof(cred));
    return status;
}

uint32_t acfg_handle_wps_event(const char *vap, const char *event)
{
    if (!event)
        return QDF_STATUS_E_INVAL;
    /* Event lines carry their level first: "<3>WPS-SUCCESS". */
    if (event[0] == '<') {
        // Without a closing '>' the text is compared as it stands and matches no event.
        const char *end = strchr(event, '>');
        if (end)
            event = end + 1;
    }
    // Only the start of the text is compared, so details after the event name do not matter. Other
    // events are ignored and count as success.
    if (strncmp(event, "WPS-SUCCESS", 11) == 0 || strncmp(event, "WPS-NEW-AP-SETTINGS", 19) == 0)
        return acfg_wps_success_cb(vap);
    return QDF_STATUS_SUCCESS;
}

uint32_t acfg_set_hapd_wps_params(const acfg_wlan_profile_vap_params_t *vap)
{
    static char cmds[ACFG_HAPD_MAX_CMDS][ACFG_HAPD_CMD_LEN];
    int count = 0;

    if (acfg_build_wps_cmds(vap, cmds, &count) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // The first refused command returns before RELOAD, so hostapd is not told to apply a partial
    // set.
    for (int i = 0; i < count; i++)
        if (wps_request(vap->vap_name, IEEE80211_M_HOSTAP, cmds[i], cmds[i], NULL, 0) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
    return wps_request(vap->vap_name, IEEE80211_M_HOSTAP, "RELOAD", "RELOAD", NULL, 0);
}

// Applies the profile's security to a daemon that is already running. For a station, network 0
// must exist, since nothing here adds the interface or the network.
uint32_t acfg_config_security(acfg_wlan_profile_vap_params_t *vap)
{
    if (vap->opmode == IEEE80211_M_STA) {
        int enable = 0;
        if (acfg_wpa_supp_set_network(vap, 1 | 2 | 4, &enable) != QDF_STATUS_SUCCESS)
            return QDF_STATUS_E_FAILURE;
        // The network is enabled only if a WPA or WPA2 protocol was set; otherwise the call
        // succeeds without enabling it.
        return enable ? acfg_wpa_supp_enable_network(vap) : (uint32_t)QDF_STATUS_SUCCESS;
    }
    if (acfg_set_hapd_config_params(vap) != QDF_STATUS_SUCCESS)
        return QDF_STATUS_E_FAILURE;
    // For an access point the new values take effect only with this RELOAD, so it follows the
    // parameters.
    return wps_request(vap->vap_name, IEEE80211_M_HOSTAP, "RELOAD", "RELOAD", NULL, 0);
}
