/*
 * Turns the driver's raw per-VAP statistics block into named interface counters and sums those
 * into radio totals. A read allocates a zeroed block, has the ioctl fill it and decodes it at
 * fixed byte offsets, so the offsets here must match the driver's layout. Decoding overwrites its
 * result, while the radio step adds to what is already there. The code keeps no state between
 * calls.
 */
#include "arix_stats.h"

#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "acfg_os_req.h"
#include "arix_bytes.h"
#include "arix_ioctls.h"
#include "arix_log.h"

// The two bases lie 344 bytes apart, room for 43 counters of 8 bytes. U(42), at 1056, is therefore
// the last unicast one, and U(43) would already read M(0).
#define UNICAST 720
#define MULTICAST 1064

/* The k-th counter of the unicast and of the multicast block. */
#define H(n) arix_get64(block + (n))
// Both macros, like H, read a variable named block from the calling scope. H takes a byte offset
// but U and M take an index: U(4) reads at 720 + 32 = 752, M(4) at 1096.
#define U(k) arix_get64(block + UNICAST + 8 * (k))
#define M(k) arix_get64(block + MULTICAST + 8 * (k))

// An all-ones counter becomes 0, so a result of 0 can mean either that or a real zero.
static uint64_t mcs(uint64_t value)
{
    return value == UINT64_MAX ? 0 : value;
}

void arix_stats_from_vap_block(const uint8_t *block, mon_iface_stats_t *s)
{
    memset(s, 0, sizeof(*s));
    s->tx_data_frames = U(4) + M(4);
    s->tx_data_frames_best_effort = U(12) + M(12);
    s->tx_data_frames_background = U(13) + M(13);
    s->tx_data_frames_video = U(14) + M(14);
    s->tx_data_frames_voice = U(15) + M(15);
    s->tx_unicast_data_frames = U(4);
    s->tx_multicast_data_frames = M(6);
    // M(4) covers multicast and broadcast together, so broadcast is what remains: 100 with M(6) =
    // 30 gives 70. The receive side does the same with M(5) and M(7), but there M(7) is the
    // broadcast part.
    s->tx_broadcast_data_frames = M(4) - M(6);
    // Beacons are included here and also reported alone below, so adding the two fields would
    // count them twice.
    s->tx_management_frames = U(41) + H(408);
    s->tx_beacon_frames = H(408);
    s->tx_data_bytes = U(8) + M(8);
    s->tx_data_payload_bytes = U(10) + M(10);
    s->tx_unicast_last_rate = U(38);
    s->tx_multicast_last_rate = M(38);
    s->tx_unicast_last_mcs = mcs(U(39));
    s->tx_multicast_last_mcs = mcs(M(39));
    s->tx_enqueued_frames = H(648);
    s->tx_enqueued_bytes = H(656);
    s->tx_management_failed = H(664);
    // H(352) is also reported alone as tx_enqueued_discarded; the two totals overlap.
    s->tx_discarded = U(35) + M(35) + H(352);
    s->tx_enqueued_discarded = H(352);
    s->tx_errors = H(400);
    s->tx_retries = U(40);
    s->rx_data_frames = U(5) + M(5);
    s->rx_data_frames_best_effort = U(16) + M(16);
    s->rx_data_frames_background = U(17) + M(17);
    s->rx_data_frames_video = U(18) + M(18);
    s->rx_data_frames_voice = U(19) + M(19);
    s->rx_unicast_data_frames = U(5);
    s->rx_broadcast_data_frames = M(7);
    s->rx_multicast_data_frames = M(5) - M(7);
    s->rx_management_frames = U(42);
    s->rx_data_bytes = U(9) + M(9);
    s->rx_data_payload_bytes = U(11) + M(11);
    s->rx_errors = H(8) + H(256) + 2 * U(23) + 2 * M(23) + U(24) + M(24) + U(27) + 2 * M(27) +
                   U(28) + M(28) + U(31) + M(31) + U(32) + M(32) + U(34) + M(34);
    // H(256) counts here and in rx_errors, so these are not disjoint either.
    s->rx_discarded = U(36) + M(36) + H(256);
    s->rx_mic_errors = U(27) + U(31) + U(34) + M(27) + M(31) + M(34);
    s->rx_decrypt_errors = U(23) + M(23);
    s->sta_vap_limit = H(680);
    s->mlme_auth_attempt = H(688);
    s->mlme_auth_success = H(696);
    s->auth_attempt = H(704);
    s->auth_success = H(712);
}

// Returns the ioctl's result, or 0 when memory ran out. On failure *stats is left untouched, so
// the caller must check the result before using it.
int arix_stats_read_vap(mon_context_t *context, const char *vap, mon_iface_stats_t *stats)
{
    uint8_t *block = (uint8_t *)calloc(1, ACFG_VAP_STATS_SIZE);
    int ok;

    if (!block) {
        arix_log(LOG_ERR, "Cannot allocate 'ieee_stats'");
        return 0;
    }
    ok = arix_ioctl_get_stats(context, block, vap);
    if (ok)
        arix_stats_from_vap_block(block, stats);
    free(block);
    return ok;
}

// The caller must clear *r before the first VAP and pass each VAP once per total. The last rates,
// last MCS values and sta_vap_limit are left out, since they are not running counts that could be
// summed.
void arix_stats_add_to_radio(mon_radio_stats_t *r, const mon_iface_stats_t *v)
{
    r->tx_data_frames += v->tx_data_frames;
    r->tx_data_frames_best_effort += v->tx_data_frames_best_effort;
    r->tx_data_frames_background += v->tx_data_frames_background;
    r->tx_data_frames_video += v->tx_data_frames_video;
    r->tx_data_frames_voice += v->tx_data_frames_voice;
    r->tx_unicast_data_frames += v->tx_unicast_data_frames;
    r->tx_multicast_data_frames += v->tx_multicast_data_frames;
    r->tx_broadcast_data_frames += v->tx_broadcast_data_frames;
    r->tx_management_frames += v->tx_management_frames;
    r->tx_beacon_frames += v->tx_beacon_frames;
    r->tx_data_bytes += v->tx_data_bytes;
    r->tx_data_payload_bytes += v->tx_data_payload_bytes;
    r->tx_enqueued_frames += v->tx_enqueued_frames;
    r->tx_enqueued_bytes += v->tx_enqueued_bytes;
    r->tx_management_failed += v->tx_management_failed;
    r->tx_discarded += v->tx_discarded;
    r->tx_enqueued_discarded += v->tx_enqueued_discarded;
    r->tx_errors += v->tx_errors;
    r->tx_retries += v->tx_retries;
    r->rx_data_frames += v->rx_data_frames;
    r->rx_data_frames_best_effort += v->rx_data_frames_best_effort;
    r->rx_data_frames_background += v->rx_data_frames_background;
    r->rx_data_frames_video += v->rx_data_frames_video;
    r->rx_data_frames_voice += v->rx_data_frames_voice;
    r->rx_unicast_data_frames += v->rx_unicast_data_frames;
    r->rx_broadcast_data_frames += v->rx_broadcast_data_frames;
    r->rx_multicast_data_frames += v->rx_multicast_data_frames;
    r->rx_management_frames += v->rx_management_frames;
    r->rx_data_bytes += v->rx_data_bytes;
    r->rx_data_payload_bytes += v->rx_data_payload_bytes;
    r->rx_errors += v->rx_errors;
    r->rx_discarded += v->rx_discarded;
    r->rx_mic_errors += v->rx_mic_errors;
    r->rx_decrypt_errors += v->rx_decrypt_errors;
    r->mlme_auth_attempt += v->mlme_auth_attempt;
    r->mlme_auth_success += v->mlme_auth_success;
    r->auth_attempt += v->auth_attempt;
    r->auth_success += v->auth_success;
}
