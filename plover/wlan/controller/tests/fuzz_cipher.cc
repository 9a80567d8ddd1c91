/*
 * The session cipher: arbitrary bytes are deciphered without harm, and
 * whatever is enciphered comes back unchanged.
 */
#include "test_wtp.h"

#include <stdio.h>

// Takes the first 16 input bytes as the session key and the rest as a message body, which is
// deciphered as if received and then sent through a round trip of encrypting and decrypting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 17 || size > CAPWAP_MSG_BUFSIZE + 16)
        return 0;
    capwap_wtp_t *wtp = test_wtp_new(CAPWAP_STATE_RUN);
    wtp->cipher_type = 1;
    memcpy(wtp->session_key, data, 16);
    const uint8_t *body = data + 16;
    int len = static_cast<int>(size - 16);
    uint8_t buf[CAPWAP_MSG_BUFSIZE + 32];
    memcpy(buf, body, static_cast<size_t>(len));
    capwap_decrypt(wtp, buf, len);
    if (len <= CAPWAP_MSG_BUFSIZE) {
        uint8_t enc[CAPWAP_MSG_BUFSIZE + 32];
        int n = capwap_encrypt(wtp, body, enc, len);
        // With 16-byte blocks a body of 20 bytes must give 32: at most len + 16 and a multiple of
        // 16.
        if (n < len || n > len + 16 || n % 16 != 0 || capwap_decrypt(wtp, enc, n) != len ||
            memcmp(enc, body, static_cast<size_t>(len)) != 0) {
            fprintf(stderr, "cipher round trip failed for %d bytes\n", len);
            abort();
        }
    }
    test_wtp_free(wtp);
    return 0;
}
