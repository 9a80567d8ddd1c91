/*
 * capwap_elem.cc - CAPWAP message elements: the element table with one
 * encoder and one decoder per type, the generic writer and reader.
 *
 * Every decoder checks the element's length before it reads a field. An
 * element that would change the device (tables, clock) is taken only from
 * a protected message; in a clear one it is skipped.
 */
#include "capwap.h"
#include "capwap_bytes.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/time.h>

#include "mbflookup.h"
#include "mibdrv.h"
#include "ostrel.h"

// Turns message elements into bytes and back through one table indexed by element type. The writer
// puts down the type, lets the encoder fill the body with the room left, then goes back to store
// the length the encoder returned. The reader checks the header, moves its cursor past the whole
// element, and only then picks a decoder, so a skipped element costs nothing but its bytes.
// Encoders return the body size, or a negative number that abandons the message; decoders return 0
// to go on, and any other value ends the decoding of the list. Device facts come from the ostrel
// session held in the wtp, table rows from the mib calls.
static ostrel_t *session(capwap_wtp_t *wtp)
{
    return static_cast<ostrel_t *>(wtp ? wtp->ostrel : nullptr);
}


// Returns -1 itself, so an encoder can log the shortage and fail in one return statement.
static int too_small(capwap_wtp_t *wtp, const char *who, unsigned need, unsigned room)
{
    capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", who, static_cast<int>(need),
               static_cast<int>(room));
    return -1;
}

/* Writes fixed bytes. */
static int set_bytes(capwap_wtp_t *wtp, const char *who, uint8_t *out, unsigned room,
                     const uint8_t *bytes, unsigned n)
{
    // The room is tested before the copy, so a refused element leaves no partial body behind.
    if (room < n)
        return too_small(wtp, who, n, room);
    memcpy(out, bytes, n);
    return static_cast<int>(n);
}

// The element still goes out, as a bare header with length 0.
static int set_empty(capwap_wtp_t *, uint8_t *, unsigned *)
{
    return 0;
}

/* A configuration or monitoring value, or empty when unreadable. */
static int set_text(capwap_wtp_t *wtp, const char *who, uint8_t *out, unsigned room,
                    bool monitor, const char *path, int missing_level, const char *missing)
{
    char buf[255];
    ostrel_code_t r = monitor ? ostrel_get_monitor_str(session(wtp), buf, sizeof(buf), "%s", path)
                              : ostrel_get_config_str(session(wtp), buf, sizeof(buf), "%s", path);
    // An unreadable value is no failure: the buffer is emptied, the length becomes 0 and the rest
    // of the message is still built. Only a lack of room makes this return -1.
    if (r != 0) {
        capwap_log(missing_level, wtp, "%s", missing);
        buf[0] = '\0';
    }
    // The terminating zero is not sent; the element's length field marks the end of the text.
    unsigned n = static_cast<unsigned>(strlen(buf));
    if (room < n)
        return too_small(wtp, who, n, room);
    memcpy(out, buf, n);
    return static_cast<int>(n);
}

static int set_ac_name(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_text(wtp, "capwap_set_ac_name", out, *room, false, "system host-name",
                    CAPWAP_LOG_DEBUG, "No 'host-name' found");
}

// The cast keeps the low 32 bits of the seconds, and the microseconds are dropped.
static int set_ac_timestamp(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    if (*room < 4)
        return too_small(wtp, "capwap_set_ac_timestamp", 4, *room);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    put32(out, static_cast<uint32_t>(tv.tv_sec));
    return 4;
}

static int set_decrypt_err_period(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    static const uint8_t v[3] = {1, 0, 0};
    return set_bytes(wtp, "capwap_set_decrypt_err_rep_period", out, *room, v, 3);
}

static int set_disc_type(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    static const uint8_t v[1] = {2};
    return set_bytes(wtp, "capwap_set_disc_type", out, *room, v, 1);
}

static int set_idle_timeout(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    static const uint8_t v[4] = {0, 0, 0, 0};
    return set_bytes(wtp, "capwap_set_idle_timeout", out, *room, v, 4);
}

static int set_location(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_text(wtp, "capwap_set_location_data", out, *room, false, "system location",
                    CAPWAP_LOG_DEBUG, "No 'location' found");
}

/* Byte pairs or triples from the rows of a plain-numbered table. */
template <typename F>
static int set_per_row(capwap_wtp_t *wtp, const char *who, uint8_t *out, unsigned room, int table,
                       unsigned per_row, F &&fill)
{
    // Counts the bytes written so far, which is also the offset of the next row's entry. An empty
    // table gives 0 and so an empty element.
    unsigned n = 0;
    void *row = nullptr;
    int rowno, len;
    // The walk starts with a null row and passes the previous row back in on each step. Leaving
    // the loop early therefore means releasing the row still held, as the branch below does.
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        // One row too many fails the whole element instead of sending a cut list. With room 5 and
        // 2 bytes per row, two rows fit (n = 4) and the third needs 6, so the result is -1.
        if (room < n + per_row) {
            mib_release(row, 0);
            return too_small(wtp, who, n + per_row, room);
        }
        fill(row, out + n);
        n += per_row;
    }
    return static_cast<int>(n);
}

// Keeps only the low eight bits, so 300 would be sent as 44. A column that can't be read gives 0,
// because v is set beforehand and the getter's result is not looked at.
static uint8_t int_of(void *row, const char *column)
{
    int64_t v = 0;
    capwap_row_getint(row, column, &v);
    return static_cast<uint8_t>(v);
}

static int set_radio_admin(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_per_row(wtp, "capwap_set_radio_admin_state", out, *room, 103, 2,
                       [](void *row, uint8_t *p) {
                           p[0] = int_of(row, "wlcWlanIfIndex");
                           p[1] = int_of(row, "wlcWlanIfType");
                       });
}

// Three bytes per row; the last is a constant 0, and handle_radio_oper steps over it in the same
// layout.
static int set_radio_oper(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_per_row(wtp, "capwap_set_radio_oper_state", out, *room, 111, 3,
                       [](void *row, uint8_t *p) {
                           p[0] = int_of(row, "wlcWlanIfStatIndex");
                           p[1] = int_of(row, "wlcWlanIfStatOperState");
                           p[2] = 0;
                       });
}

// Sends whatever result_code holds at this moment, so the caller must set it before the message is
// built. Unlike the text encoders, this one needs a wtp that is not null.
static int set_result_code(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    if (*room < 4)
        return too_small(wtp, "capwap_set_result_code", 4, *room);
    put32(out, static_cast<uint32_t>(wtp->result_code));
    return 4;
}

static int set_ret_msg_elem(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    static const uint8_t v[2] = {1, 0};
    return set_bytes(wtp, "capwap_set_ret_msg_elem", out, *room, v, 2);
}

static int set_session_id(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_bytes(wtp, "capwap_set_session_id", out, *room, wtp->session_id, 16);
}

static int set_statistics_timer(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    if (*room < 2)
        return too_small(wtp, "capwap_set_statistics_timer", 2, *room);
    /* The device's own byte order (little-endian), as the controller reads
     * it. */
    uint16_t v = static_cast<uint16_t>(capwap_ac_param("wlcACStatisticsTimer", 30));
    // The shifts fix the order whatever the host: the default 30 goes out as 0x1e 0x00, and 300 as
    // 0x2c 0x01.
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    return 2;
}

// Both strings are required here. Where set_text would send an empty value, a missing profile or
// serial number returns -1, and the message is given up.
static int set_board_data(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    char profile[255], serial[255];
    if (ostrel_get_monitor_str(session(wtp), profile, sizeof(profile),
                               "system info hardware profile") != 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'profile'");
        return -1;
    }
    if (ostrel_get_monitor_str(session(wtp), serial, sizeof(serial),
                               "system info hardware serial-number") != 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'serial-number'");
        return -1;
    }
    unsigned pl = static_cast<unsigned>(strlen(profile)), sl = static_cast<unsigned>(strlen(serial));
    // The fixed 12 bytes are the 4-byte vendor id and two sub-element headers of 4 bytes each.
    // With a 6-character profile and a 10-character serial, need is 28: the second header starts
    // at 14 and the serial fills 18 to 27.
    unsigned need = 12 + pl + sl;
    if (*room < need)
        return too_small(wtp, "capwap_set_wtp_board_data", need, *room);
    put32(out, CAPWAP_VENDOR_ID);
    put16(out + 4, 0);
    put16(out + 6, pl);
    memcpy(out + 8, profile, pl);
    put16(out + 8 + pl, 1);
    put16(out + 10 + pl, sl);
    memcpy(out + 12 + pl, serial, sl);
    return static_cast<int>(need);
}

static int set_wtp_desc(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    char version[255];
    if (ostrel_get_monitor_str(session(wtp), version, sizeof(version), "system info os version") !=
        0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot get 'version'");
        return -1;
    }
    unsigned l = static_cast<unsigned>(strlen(version));
    // Six leading bytes and three entry headers of 8 bytes make 30; the version text follows. The
    // check covers everything written below, so the later puts need none of their own.
    unsigned need = 30 + l;
    if (*room < need)
        return too_small(wtp, "capwap_set_wtp_desc", need, *room);
    int radios = mib_rowcount(110 + MIB_SHADOW_OFFSET);
    out[0] = static_cast<uint8_t>(radios);
    out[1] = static_cast<uint8_t>(radios);
    out[2] = 1;
    out[3] = 1;
    put16(out + 4, 0);
    // Type 1 must stay last. It is the one entry with text, and that text is copied where p ends
    // up after the loop; its length lands at offset 28, where handle_wtp_desc looks for it.
    static const unsigned types[3] = {0, 2, 1};
    uint8_t *p = out + 6;
    for (unsigned t : types) {
        put32(p, CAPWAP_VENDOR_ID);
        put16(p + 4, t);
        put16(p + 6, t == 1 ? l : 0);
        p += 8;
    }
    memcpy(p, version, l);
    return static_cast<int>(need);
}

// Taking the address of the parameter v works because set_bytes copies it before this call
// returns.
static int set_one(capwap_wtp_t *wtp, uint8_t *out, unsigned room, uint8_t v, const char *who)
{
    return set_bytes(wtp, who, out, room, &v, 1);
}

static int set_fallback(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_one(wtp, out, *room, 2, "capwap_set_wtp_fallback");
}

static int set_tunnel_mode(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_one(wtp, out, *room, 2, "capwap_set_wtp_frame_tunnel_mode");
}

static int set_mac_type(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_one(wtp, out, *room, 0, "capwap_set_wtp_mac_type");
}

// Reads the same path as set_ac_name, but logs a missing name as an error; the element is then
// sent empty all the same.
static int set_wtp_name(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_text(wtp, "capwap_set_wtp_name", out, *room, false, "system host-name",
                    CAPWAP_LOG_ERR, "No 'host-name' found");
}

static int set_reboot_stat(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    static const uint8_t zero[15] = {0};
    return set_bytes(wtp, "capwap_set_reboot_stat", out, *room, zero, 15);
}

static int set_transport(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_one(wtp, out, *room, 1, "capwap_set_transp_prot");
}

// Takes all the room that is left, so no element can follow it. capwap_set_msg_elems writes in
// rising type order, which means that a flag for a type above 52 in the same message would then
// fail for lack of room.
static int set_mtu_padding(capwap_wtp_t *, uint8_t *out, unsigned *room)
{
    memset(out, 0x0f, *room);
    return static_cast<int>(*room);
}

static int set_ecn(capwap_wtp_t *wtp, uint8_t *out, unsigned *room)
{
    return set_one(wtp, out, *room, 0, "capwap_set_ecn_support");
}

/* ---- decoders ----------------------------------------------------------- */

static int accept(capwap_wtp_t *, const uint8_t *, int)
{
    // The body needs no step here, since the reader has already moved past it.
    return 0;
}

// The result is 1, where a broken header gives -1; either value stops capwap_decode_message_elems.
static int short_elem(capwap_wtp_t *wtp, const char *who, int length)
{
    capwap_log(CAPWAP_LOG_ERR, wtp, "%s: element too short (%d bytes)", who, length);
    return 1;
}

static int handle_ac_timestamp(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    if (length < 4)
        return short_elem(wtp, "capwap_handle_ac_timestamp", length);
    // A clock that can't be set is logged and not returned as an error, so the elements behind
    // this one are still decoded.
    if (capwap_os_set_clock(get32(v)) != 0)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot set the system clock");
    return 0;
}

static int handle_timers(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    if (length < 2)
        return short_elem(wtp, "capwap_handle_timers", length);
    // Only the second byte is used. The write goes through with force 0, unlike the other integer
    // writes in the decoders, so it can be refused; a refusal is logged and decoding goes on.
    if (capwap_row_setint(cglob->mib_base, "capwapBaseAcEchoInterval", v[1], 0, nullptr) != 0)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Refusing echo interval %d", v[1]);
    return 0;
}

static int handle_decrypt_err_period(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    if (length < 3)
        return short_elem(wtp, "capwap_handle_decrypt_err_rep_period", length);
    // The interval is the 16-bit number in bytes 1 and 2; byte 0 is not used. The body {1, 0, 0}
    // that set_decrypt_err_period sends would give 0.
    wtp->wtpw->report_interval = static_cast<int>(get16(v + 1));
    return 0;
}

static int handle_disc_type(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    if (length >= 1)
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Discovery Type: %d", v[0]);
    return 0;
}

static int handle_location(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    char safe[256];
    // The body has no terminating zero, so it can't be printed as a C string. Its length goes
    // along with it, and the log line uses the bounded copy in safe.
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Location: %s",
               capwap_log_safe(nullptr, reinterpret_cast<const char *>(v), length, safe,
                               sizeof(safe)));
    return 0;
}

/* The row of a plain-numbered table whose index column equals value, held. */
static void *row_with(int table, const char *column, int64_t value)
{
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        int64_t v;
        // The getter leaves v unset when it fails, so its result has to be tested before v is
        // compared. A row without a readable index is passed over.
        if (capwap_row_getint(row, column, &v) == 0 && v == value)
            return row;
    }
    // The walk ran to its end, so the caller has nothing to release; a row returned above must be
    // released by the caller.
    return nullptr;
}

static int handle_radio_admin(capwap_wtp_t *, const uint8_t *v, int length)
{
    // An incomplete pair at the end is ignored: with length 5, the pairs at 0 and 2 are handled
    // and the byte at 4 is not. An index that matches no row is skipped, and the remaining pairs
    // still count.
    for (int i = 0; i + 2 <= length; i += 2) {
        void *row = row_with(103, "wlcWlanIfIndex", v[i]);
        if (!row)
            continue;
        uint32_t mask = 0;
        // The mask limits the stored value to 0 to 63. When the write succeeds, the column's event
        // bit is put in mask and handed over with the release; when it fails, mask stays 0.
        capwap_row_setint(row, "wlcWlanIfType", v[i + 1] & 0x3f, 1, &mask);
        mib_release(row, static_cast<int>(mask));
    }
    return 0;
}

static int handle_radio_oper(capwap_wtp_t *, const uint8_t *v, int length)
{
    for (int i = 0; i + 3 <= length; i += 3) {
        void *row = row_with(111, "wlcWlanIfStatIndex", v[i]);
        if (!row)
            continue;
        uint32_t mask = 0;
        // Only the two low bits are stored, so the value is 0 to 3. The third byte of the entry is
        // not used.
        capwap_row_setint(row, "wlcWlanIfStatOperState", v[i + 1] & 3, 1, &mask);
        mib_release(row, static_cast<int>(mask));
    }
    return 0;
}

static int handle_result_code(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    if (length >= 4)
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Result code = %lu",
                   static_cast<unsigned long>(get32(v)));
    return 0;
}

static int handle_board_data(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    // The length test comes first so that the vendor id is read only when its four bytes are
    // there. A foreign vendor id returns 1 and ends the decoding of the message.
    if (length < 4 || get32(v) != CAPWAP_VENDOR_ID) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "unsupported board (%u)", length >= 4 ? get32(v) : 0u);
        return 1;
    }
    int pos = 4;
    // Each step needs a full 4-byte header. For a body of 28 bytes holding a 6-byte and a 10-byte
    // value, pos goes 4, 14, 28 and ends exactly at the length.
    while (pos + 4 <= length) {
        unsigned type = get16(v + pos), len = get16(v + pos + 2);
        // A value that runs past the element leaves pos on its header, so the leftover check after
        // the loop sees and logs it.
        if (pos + 4 + static_cast<int>(len) > length)
            break;
        // Other sub-types, and values above 255 bytes, are stepped over without being stored; pos
        // moves on by their full size.
        const char *column = type == 0 ? "wlcWTPInfoDevice" : type == 1 ? "wlcWTPInfoSerialNo" : nullptr;
        if (column && len <= 255 && wtp->mib_info)
            capwap_row_setbytes(wtp->mib_info, column, v + pos + 4, static_cast<int>(len), 1,
                                nullptr);
        pos += 4 + static_cast<int>(len);
    }
    // Leftover bytes are logged but still return 0, and values stored before them stay in the row.
    if (pos != length)
        capwap_log(CAPWAP_LOG_ERR, wtp, "Missformated board data received, %d bytes left",
                   length - pos);
    return 0;
}

static int handle_wtp_desc(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    // One byte is enough for the radio count; the version is looked at only from 30 bytes on, so a
    // short descriptor still updates the count.
    if (length < 1)
        return short_elem(wtp, "capwap_handle_wtp_desc", length);
    if (wtp->mib_info)
        capwap_row_setint(wtp->mib_info, "wlcWTPInfoNoRadios", v[0], 1, nullptr);
    if (length >= 30) {
        // The fixed offset relies on the first two entries carrying no text, the layout that
        // set_wtp_desc writes: 6 + 8 + 8 bytes, then 6 into the third entry, makes 28.
        int l = static_cast<int>(get16(v + 28));
        if (30 + l <= length && l <= 255 && wtp->mib_info)
            capwap_row_setbytes(wtp->mib_info, "wlcWTPInfoSwVer", v + 30, l, 1, nullptr);
        else if (30 + l > length)
            capwap_log(CAPWAP_LOG_ERR, wtp, "WTP descriptor version runs past the element");
    }
    return 0;
}

static int handle_transport(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    // An empty body counts as unsupported too. The result 1 stops the message, because the peer
    // asks for something that can't be carried out.
    if (length >= 1 && v[0] == 1)
        return 0;
    capwap_log(CAPWAP_LOG_ERR, wtp, "AC wants to use not implemented transport protocol!");
    return 1;
}

static int handle_ecn(capwap_wtp_t *wtp, const uint8_t *v, int length)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Ecn-Support %s", length >= 1 && v[0] ? "full" : "limited");
    return 0;
}

// The position is the type number, so an entry can't be moved, added or removed in the middle
// without shifting those after it. A null decoder makes the reader warn and skip the element.
extern "C" const capwap_msg_elem_t capwap_msg_elems[CAPWAP_NO_MSG_ELEMS] = {
    /* 0 */ {nullptr, nullptr},
    /* 1 AC descriptor */ {nullptr, accept},
    /* 2 */ {set_empty, accept},
    /* 3 */ {nullptr, accept},
    /* 4 */ {set_ac_name, accept},
    /* 5 */ {nullptr, accept},
    /* 6 */ {set_ac_timestamp, handle_ac_timestamp},
    /* 7 */ {nullptr, nullptr},
    /* 8 */ {nullptr, nullptr},
    /* 9 */ {nullptr, nullptr},
    /* 10 */ {set_empty, accept},
    /* 11 */ {nullptr, accept},
    /* 12 */ {set_empty, handle_timers},
    /* 13 */ {nullptr, nullptr},
    /* 14 */ {nullptr, nullptr},
    /* 15 */ {nullptr, nullptr},
    /* 16 */ {set_decrypt_err_period, handle_decrypt_err_period},
    /* 17 */ {nullptr, nullptr},
    /* 18 */ {nullptr, nullptr},
    /* 19 */ {nullptr, nullptr},
    /* 20 */ {set_disc_type, handle_disc_type},
    /* 21 */ {nullptr, nullptr},
    /* 22 */ {nullptr, nullptr},
    /* 23 */ {set_idle_timeout, accept},
    /* 24 */ {nullptr, nullptr},
    /* 25 */ {set_empty, accept},
    /* 26 */ {nullptr, nullptr},
    /* 27 */ {set_empty, accept},
    /* 28 */ {set_location, handle_location},
    /* 29 */ {nullptr, nullptr},
    /* 30 */ {set_empty, accept},
    /* 31 */ {set_radio_admin, handle_radio_admin},
    /* 32 */ {set_radio_oper, handle_radio_oper},
    /* 33 */ {set_result_code, handle_result_code},
    /* 34 */ {set_ret_msg_elem, accept},
    /* 35 */ {set_session_id, accept},
    /* 36 */ {set_statistics_timer, accept},
    /* 37 */ {nullptr, capwap_vendor_payload},
    /* 38 */ {set_board_data, handle_board_data},
    /* 39 */ {set_wtp_desc, handle_wtp_desc},
    /* 40 */ {set_fallback, accept},
    /* 41 */ {set_tunnel_mode, accept},
    /* 42 */ {nullptr, nullptr},
    /* 43 */ {nullptr, nullptr},
    /* 44 */ {set_mac_type, accept},
    /* 45 */ {set_wtp_name, accept},
    /* 46 */ {nullptr, nullptr},
    /* 47 */ {nullptr, nullptr},
    /* 48 */ {set_reboot_stat, accept},
    /* 49 */ {nullptr, nullptr},
    /* 50 */ {nullptr, accept},
    /* 51 */ {set_transport, handle_transport},
    /* 52 */ {set_mtu_padding, accept},
    /* 53 */ {set_ecn, handle_ecn},
    /* 54 */ {nullptr, accept},
};

/* Elements that change the device: taken only from protected messages. */
static bool changes_device(int type)
{
    // The reader asks this before it calls a decoder, so a new decoder that writes tables or
    // settings needs its type here to get the same gate. The types left out are passed to their
    // decoders from clear messages as well.
    switch (type) {
    case 6: case 12: case 16: case 31: case 32: case 38: case 39:
        return true;
    default:
        return false;
    }
}

extern "C" int capwap_set_msg_elem(capwap_wtp_t *wtp, int type, uint8_t **cursor, unsigned *room)
{
    // Asks for the 4-byte header and one byte more, even for an element with an empty body. It
    // also keeps the subtraction of 4 below from wrapping around.
    if (*room < 5) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space (%d) to set msg elem header",
                   static_cast<int>(*room));
        return -1;
    }
    uint8_t *p = *cursor;
    put16(p, static_cast<unsigned>(type));
    unsigned left = *room - 4;
    capwap_elem_set_t set = type >= 0 && type < CAPWAP_NO_MSG_ELEMS ? capwap_msg_elems[type].set
                                                                      : nullptr;
    if (!set) {
        capwap_log(CAPWAP_LOG_WARNING, wtp, "Set message elem type=%d currently not implemented",
                   type);
        *cursor = p + 4;
        *room = left;
        return 0;
    }
    // The encoder gets the room behind the header. On failure neither the cursor nor the room has
    // moved, although bytes past the cursor may have been overwritten.
    int n = set(wtp, p + 4, &left);
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp,
                   "Not enough space left in buffer (%d) to set msg elem (type=%d)",
                   static_cast<int>(*room), type);
        return -1;
    }
    // The length is known only now. For set_disc_type with room 20, left is 16 and n is 1: the
    // length field gets 1, the cursor moves by 5 and room becomes 15.
    put16(p + 2, static_cast<unsigned>(n));
    *cursor = p + 4 + n;
    *room -= 4 + static_cast<unsigned>(n);
    return 0;
}

extern "C" int capwap_set_msg_elems(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room,
                                    const uint8_t flags[CAPWAP_NO_MSG_ELEMS])
{
    // A flag counts only when it is exactly 1. After a failure the elements already written stay
    // in the buffer, with the cursor behind them, so the caller has to drop the message.
    for (int t = 0; t < CAPWAP_NO_MSG_ELEMS; t++)
        if (flags[t] == 1 && capwap_set_msg_elem(wtp, t, cursor, room) != 0)
            return -1;
    return 0;
}

extern "C" int capwap_decode_message_elem(capwap_wtp_t *wtp, const uint8_t **cursor,
                                          int *remaining)
{
    if (*remaining < 4) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space (%d) to handle rcvd msg elem",
                   *remaining);
        return -1;
    }
    const uint8_t *p = *cursor;
    int type = static_cast<int>(get16(p));
    int len = static_cast<int>(get16(p + 2));
    // The stated length is compared with what remains after the header: with 10 bytes left, a
    // length of 6 passes and 7 fails. Decoders rely on this, as they check only against the length
    // they are given.
    if (*remaining - 4 < len) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space (%d) to handle rcvd msg elem",
                   *remaining);
        return -1;
    }
    *cursor = p + 4 + len;
    *remaining -= 4 + len;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "%s: msg_type=%d msg_elem_len=%d",
               "capwap_decode_message_elem", type, len);
    capwap_elem_handle_t handle = type < CAPWAP_NO_MSG_ELEMS ? capwap_msg_elems[type].handle
                                                              : nullptr;
    // An unknown type is no error: the cursor is already past it, so the elements behind it are
    // still read.
    if (!handle) {
        capwap_log(CAPWAP_LOG_WARNING, wtp,
                   "Handle message elem type=%d currently not implemented", type);
        return 0;
    }
    if (changes_device(type) && !wtp->rx_protected) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Skipping %s of an unprotected message",
                   capwap_elem_name(type));
        return 0;
    }
    return handle(wtp, p + 4, len);
}

extern "C" int capwap_decode_message_elems(capwap_wtp_t *wtp, const uint8_t *elems, int length)
{
    const uint8_t *cursor = elems;
    int remaining = length;
    // Every successful step uses up at least 4 bytes, so the loop ends. One to three stray bytes
    // at the end make the header check fail with -1. Elements decoded before an error keep their
    // effect.
    while (remaining > 0) {
        int r = capwap_decode_message_elem(wtp, &cursor, &remaining);
        if (r != 0) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "stopping decoding message cause of error!");
            return r;
        }
    }
    return 0;
}
