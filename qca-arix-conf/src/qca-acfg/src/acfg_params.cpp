/* Radio and VAP parameter settings without a caller in the program: each
 * one parameter request (acfg_set_radio_param / acfg_get_radio_param,
 * acfg_set_vap_param), or the interface flags and hardware address. */
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "acfg_api.h"
#include "acfg_ops.h"
#include "acfg_priv.h"
#include "acfg_security.h"

// The all-ones value tells acfg_config_radio to leave a setting as it is.
#define KEEP 0xFFFFFFFFu

// The transmit mask is set first and the receive mask only if that worked. If the second request
// fails, the new transmit mask stays in place.
uint32_t acfg_set_chainmask(const char *radio, uint32_t tx_mask, uint32_t rx_mask)
{
    uint32_t status = acfg_set_tx_antenna(radio, tx_mask);
    return status == QDF_STATUS_SUCCESS ? acfg_set_rx_antenna(radio, rx_mask) : status;
}

// Both masks are read into locals first, so the caller's values change only when both reads
// succeed.
uint32_t acfg_get_chainmask(const char *radio, uint32_t *ret_tx_mask, uint32_t *ret_rx_mask)
{
    uint32_t tx = 0, rx = 0;
    uint32_t status = acfg_get_tx_antenna(radio, &tx);
    if (status == QDF_STATUS_SUCCESS)
        status = acfg_get_rx_antenna(radio, &rx);
    if (status == QDF_STATUS_SUCCESS) {
        *ret_tx_mask = tx;
        *ret_rx_mask = rx;
    }
    return status;
}

// Transmit and receive masks are separate driver parameters, so this leaves the receive mask
// alone; acfg_set_chainmask sets both.
uint32_t acfg_set_tx_antenna(const char *radio, uint32_t mask)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_TXCHAINMASK, mask);
}

uint32_t acfg_set_rx_antenna(const char *radio, uint32_t mask)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_RXCHAINMASK, mask);
}

uint32_t acfg_get_tx_antenna(const char *radio, uint32_t *ret_mask)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_TXCHAINMASK, ret_mask);
}

uint32_t acfg_get_rx_antenna(const char *radio, uint32_t *ret_mask)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_RXCHAINMASK, ret_mask);
}

// Applies up to five settings in table order and stops at the first failure, returning its status.
// Settings made before that are not undone.
uint32_t acfg_config_radio(const char *radio, uint32_t tx_mask, uint32_t rx_mask, uint32_t limit_2g,
                           uint32_t limit_5g, uint32_t country)
{
    const struct {
        uint32_t param;
        uint32_t value;
    } steps[] = {
        { ACFG_PARAM_RADIO_TXCHAINMASK, tx_mask },     { ACFG_PARAM_RADIO_RXCHAINMASK, rx_mask },
        { ACFG_PARAM_RADIO_TXPOWER_LIMIT2G, limit_2g }, { ACFG_PARAM_RADIO_TXPOWER_LIMIT5G, limit_5g },
        { ACFG_PARAM_RADIO_COUNTRYID, country },
    };
    for (const auto &s : steps) {
        // Only the marker is skipped. Zero is an ordinary value and is sent.
        if (s.value == KEEP)
            continue;
        uint32_t status = acfg_set_radio_param(radio, s.param, s.value);
        if (status != QDF_STATUS_SUCCESS)
            return status;
    }
    return QDF_STATUS_SUCCESS;
}

// The country is a numeric id, sent as the same parameter that acfg_config_radio writes last.
uint32_t acfg_set_country(const char *radio, uint32_t country)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_COUNTRYID, country);
}

uint32_t acfg_get_country(const char *radio, uint32_t *ret_country)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_COUNTRYID, ret_country);
}

// The value is forwarded as given, without being reduced to 0 or 1. The other enable setters for a
// radio work the same way.
uint32_t acfg_set_ch_144(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_CH_144, enable);
}

uint32_t acfg_get_ch_144(const char *radio, uint32_t *ret_enable)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_CH_144, ret_enable);
}

uint32_t acfg_set_spectra(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_SPECTRA, enable);
}

uint32_t acfg_get_spectra(const char *radio, uint32_t *ret_enable)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_SPECTRA, ret_enable);
}

uint32_t acfg_set_shpreamble(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_SHPREAMBLE, enable);
}

uint32_t acfg_get_shpreamble(const char *radio, uint32_t *ret_enable)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_SHPREAMBLE, ret_enable);
}

uint32_t acfg_set_shslot(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_SHSLOT, enable);
}

uint32_t acfg_get_shslot(const char *radio, uint32_t *ret_enable)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_SHSLOT, ret_enable);
}

// Band 0 selects the 2G limit and any other number the 5G limit, so no band value is rejected.
uint32_t acfg_set_txpower_limit(const char *radio, uint32_t band, uint32_t power)
{
    return acfg_set_radio_param(radio, band == 0 ? ACFG_PARAM_RADIO_TXPOWER_LIMIT2G : ACFG_PARAM_RADIO_TXPOWER_LIMIT5G,
                                power);
}

uint32_t acfg_set_tx_power(const char *radio, double dbm)
{
    /* Written so that NaN fails too. */
    if (!(dbm >= ACFG_TX_POWER_MIN && dbm <= ACFG_TX_POWER_MAX)) {
        _acfg_log_errstr("Failed power limit test. Valid range (%f, %f)\n", ACFG_TX_POWER_MIN, ACFG_TX_POWER_MAX);
        return QDF_STATUS_E_INVAL;
    }
    // The driver value is twice the dBm figure, rounded to the nearest whole number: 17.5 gives
    // 35, and 10.3 gives 20.6, which rounds to 21.
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_TX_POWER, (uint32_t)(dbm * 2 + 0.5));
}

// Both limits are themselves accepted. A level outside them is logged and refused before a request
// is made.
uint32_t acfg_set_sens_level(const char *radio, int level)
{
    if (level < ACFG_SENS_MIN || level > ACFG_SENS_MAX) {
        _acfg_log_errstr("Failed sens limit test. Valid range (%d, %d)\n", ACFG_SENS_MIN, ACFG_SENS_MAX);
        return QDF_STATUS_E_INVAL;
    }
    // The parameter is unsigned, so a negative level travels as its two's complement: -95 becomes
    // 4294967201.
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_SENS_LEVEL, (uint32_t)level);
}

uint32_t acfg_set_cca_threshold(const char *radio, int threshold)
{
    if (threshold < ACFG_CCA_MIN || threshold > ACFG_CCA_MAX) {
        _acfg_log_errstr("Failed cca threshold limit test. Valid range (%d, %d)\n", ACFG_CCA_MIN, ACFG_CCA_MAX);
        return QDF_STATUS_E_INVAL;
    }
    // Converted in the same way as the sensitivity level, so a negative threshold keeps its bit
    // pattern.
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_CCA_THRESHOLD, (uint32_t)threshold);
}

uint32_t acfg_enable_amsdu(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_AMSDU, enable);
}

uint32_t acfg_enable_ampdu(const char *radio, uint32_t enable)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_ENABLE_AMPDU, enable);
}

uint32_t acfg_set_mgmt_retry_limit(const char *radio, uint32_t limit)
{
    return acfg_set_radio_param(radio, ACFG_PARAM_RADIO_MGMT_RETRY_LIMIT, limit);
}

uint32_t acfg_get_mgmt_retry_limit(const char *radio, uint32_t *ret_limit)
{
    return acfg_get_radio_param(radio, ACFG_PARAM_RADIO_MGMT_RETRY_LIMIT, ret_limit);
}

// Works on the interface's up flag instead of a radio parameter; acfg_set_radio_disable uses the
// same helper with 0.
uint32_t acfg_set_radio_enable(const char *radio)
{
    return acfg_set_up_flag(radio, 1, "acfg_set_radio_enable");
}

uint32_t acfg_set_radio_disable(const char *radio)
{
    return acfg_set_up_flag(radio, 0, "acfg_set_radio_disable");
}

// The hardware type tells the shared address setter that this is a radio device, not an
// Ethernet-type interface.
uint32_t acfg_set_radio_mac(const char *radio, const char *mac)
{
    return acfg_set_ifmac(radio, mac, ACFG_ARPHRD_IEEE80211);
}

// Writes the address as upper-case hex pairs with colons, such as 00:1A:2B:3C:4D:5E. ret_mac must
// hold 18 bytes and is untouched on failure.
uint32_t acfg_get_ifmac(const char *ifname, char *ret_mac)
{
    struct ifreq ifr;
    uint32_t status = QDF_STATUS_SUCCESS;

    if (!acfg_name_fits(ifname))
        return QDF_STATUS_E_INVAL;
    int sock = acfg_open_socket();
    if (sock < 0)
        return QDF_STATUS_E_BUSY;
    acfg_fill_ifreq(&ifr, ifname);
    if (acfg_driver_ioctl(sock, SIOCGIFHWADDR, &ifr) < 0) {
        // Read before logging and closing, which could change errno.
        status = acfg_get_err_status();
        _acfg_log_errstr("%s: IOCTL failed (status=%d)\n", "acfg_get_ifmac", (int)status);
    } else {
        // Plain char may be signed, and a byte such as 0xAB would then be widened with leading
        // ones and print as FFFFFFAB. The unsigned view keeps it at two digits.
        const unsigned char *m = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
        // Six pairs, five colons and the terminator make exactly 18 bytes.
        snprintf(ret_mac, 18, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    close(sock);
    return status;
}

// This sets the short preamble on one VAP, through a different parameter from the radio-wide
// acfg_set_shpreamble.
uint32_t acfg_set_preamble(const char *vap, uint32_t enable)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_SHORTPREAMBLE, enable);
}

uint32_t acfg_set_slot_time(const char *vap, uint32_t enable)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_SHORT_SLOT, enable);
}

uint32_t acfg_set_erp(const char *vap, uint32_t enable)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_ERP, enable);
}

// The value is passed on whole, so settings other than 0 and 1 reach the parameter request too.
uint32_t acfg_set_roaming(const char *vap, uint32_t value)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_ROAMING, value);
}

uint32_t acfg_set_autoassoc(const char *vap, uint32_t value)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_AUTO_ASSOC, value);
}

// Takes no setting from the caller: the request itself, with the fixed value 1, is the trigger.
uint32_t acfg_vap_atf_commit(const char *vap)
{
    return acfg_set_vap_param(vap, ACFG_PARAM_ATF_OPT, 1);
}
