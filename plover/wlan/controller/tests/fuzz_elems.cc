/*
 * Element decoders: byte 0 picks the state and whether the message counts
 * as protected, the rest is an element list.
 */
#include "test_wtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    capwap_wtp_t *wtp = test_wtp_new((data[0] >> 1) % __CAPWAP_STATE_MAX);
    wtp->rx_protected = data[0] & 1;
    capwap_decode_message_elems(wtp, data + 1, static_cast<int>(size - 1));
    test_wtp_free(wtp);
    return 0;
}
