/*
 * The receive path per state: byte 0 picks the state, byte 1 the cipher
 * (bit 0: null or AES with a fixed session key) and whether the key
 * exchange is still to come (bit 1), the rest is one datagram from the
 * controller's address. Then a few timer ticks run, so that what the
 * datagram started (retransmissions, timers) runs too.
 */
#include "test_wtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > CAPWAP_MSG_BUFSIZE + 2)
        return 0;
    capwap_wtp_t *wtp = test_wtp_new(data[0] % __CAPWAP_STATE_MAX);
    wtp->cipher_type = data[1] & 1;
    wtp->session_keyed = !(data[1] & 2);
    memset(wtp->session_key, 0x42, sizeof(wtp->session_key));
    uint8_t buf[CAPWAP_MSG_BUFSIZE];
    int len = static_cast<int>(size - 2);
    memcpy(buf, data + 2, static_cast<size_t>(len));
    capwap_addr_t dst{};
    capwap_wtp_receive(-1, &wtp->wtpw->ac_addr_v4, &dst, buf, len);
    for (int i = 0; i < 3; i++) {
        kiln_lbolt_set(getlbolt() + 40000);
        capwap_timer_expire();
        wtp_confmib_step(wtp);
    }
    test_wtp_free(wtp);
    return 0;
}
