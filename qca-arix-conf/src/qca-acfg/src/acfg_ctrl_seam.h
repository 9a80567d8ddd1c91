/*
 * NOT YET BUILT: the control client of hostapd and wpa_supplicant.
 *
 * acfg_ctrl_req below has the signature and result convention of the real
 * one-request client (0 or -1; opmode IEEE80211_M_STA selects
 * wpa_supplicant, IEEE80211_M_HOSTAP hostapd) so that the interface
 * operations are written against it already.  Until the client exists it
 * sends nothing, logs "acfg_ctrl_req: control client not built\n" and
 * answers -1.  The issue that builds the client replaces this pair.
 */
#ifndef ACFG_CTRL_SEAM_H
#define ACFG_CTRL_SEAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* reply may be NULL; *reply_len (in: room, out: bytes received) then unused.
 * The reply is not terminated. */
int acfg_ctrl_req(const char *name, const char *command, size_t length, char *reply,
                  size_t *reply_len, uint32_t opmode);

#ifdef __cplusplus
}
#endif

#endif
