/*
 * capwap_vendor.cc - the vendor-specific payload elements of vendor 272
 * (both directions) and the raw-text element 54.
 *
 * Received vendor elements are trusted only as far as the message that
 * carries them: the session key only from a Korvan Init while the WTP is
 * authorising, everything that writes tables only from protected messages.
 */
#include "capwap.h"
#include "capwap_bytes.h"

#include <string.h>

#include "mibdrv.h"


// The result is -1 in every case, so a caller can return it directly or store it as its length.
// need counts from the start of the payload area, including records already written there, and
// room is that whole area.
static int too_small(capwap_wtp_t *wtp, const char *who, unsigned need, unsigned room)
{
    capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", who, static_cast<int>(need),
               static_cast<int>(room));
    return -1;
}

// v starts at 0 and the result of the read is ignored, so a read that stores nothing yields 0
// instead of a stray value.
static int64_t col(void *row, const char *name)
{
    int64_t v = 0;
    capwap_row_getint(row, name, &v);
    return v;
}

// A column that gives no byte reads as 0, which callers cannot tell from a column with no bit set.
static uint8_t bits_of(void *row, const char *name)
{
    uint8_t b = 0;
    char buf[8];
    /* Bits columns of one byte are read as their raw byte. */
    if (capwap_row_getstr(row, name, buf, sizeof(buf)) >= 1)
        b = static_cast<uint8_t>(buf[0]);
    return b;
}

/* Two-bit true/false column: "non-zero" as the records count it. */
static bool set2(void *row, const char *name)
{
    return col(row, name) != 0;
}

/* Copies a string column into a zero-filled field with its NUL. */
static int text_field(capwap_wtp_t *wtp, void *row, const char *name, uint8_t *out, int size)
{
    // The return value is 0 or -1, and out is left untouched when the column cannot be read,
    // because the zero fill comes after that test.
    char buf[256];
    int n = capwap_row_getstr(row, name, buf, sizeof(buf));
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Cannot read '%s'", name);
        return -1;
    }
    memset(out, 0, static_cast<size_t>(size));
    // At most size - 1 bytes are copied, so the last byte keeps its zero from the memset. A
    // 32-byte field carries up to 31 characters, and longer text is cut without a message.
    memcpy(out, buf, static_cast<size_t>(n < size - 1 ? n : size - 1));
    return 0;
}

// Fills one fixed-layout record at p, which must have SPEC_RADIO_LEN bytes; set_radios checks that
// beforehand. Offsets not written below, such as 102, 104 and 106, go out as zero. parse_record
// reads the same offsets, so the two must change together. It fails when one of the two text
// columns cannot be read.
static int radio_record(capwap_wtp_t *wtp, void *row, uint8_t *p)
{
    memset(p, 0, SPEC_RADIO_LEN);
    // The radio number on the wire is derived from the row index: index 0 gives 7000000 and index
    // 1 gives 8000000. The receiving side keeps it as hwid and finds the interface row by it.
    put32(p, static_cast<uint32_t>(col(row, "wlcWlanHWIndex") * 1000000 + 7000000));
    if (text_field(wtp, row, "wlcWlanHWName", p + 4, 32) != 0 ||
        text_field(wtp, row, "wlcWlanHWTxPowerSteps", p + 36, 64) != 0)
        return -1;
    p[100] = static_cast<uint8_t>(col(row, "wlcWlanHWNoSpatialRx"));
    p[101] = static_cast<uint8_t>(col(row, "wlcWlanHWNoSpatialTx"));
    p[103] = static_cast<uint8_t>((bits_of(row, "wlcWlanHWBands") & 3) | 0x80);
    p[105] = static_cast<uint8_t>(bits_of(row, "wlcWlanHWModes") & 0x3f);
    p[107] = static_cast<uint8_t>(bits_of(row, "wlcWlanHWSkipModes") & 3);
    // Each column that is not zero sets its own bit here. No column sets 0x10, so that bit stays
    // clear in this version of the record.
    uint8_t caps = 0;
    if (set2(row, "wlcWlanHWShortRetries"))
        caps |= 0x80;
    if (set2(row, "wlcWlanHWLongRetries"))
        caps |= 0x40;
    if (set2(row, "wlcWlanHWFragmentationThreshold"))
        caps |= 0x20;
    if (set2(row, "wlcWlanHWShortGI"))
        caps |= 0x08;
    if (set2(row, "wlcWlanHWGreenfield"))
        caps |= 0x04;
    if (set2(row, "wlcWlanHWRxSTBC"))
        caps |= 0x02;
    if (set2(row, "wlcWlanHWTxSTBC"))
        caps |= 0x01;
    p[108] = caps;
    return 0;
}

// The version-2 record starts with its version and its own length, so that a reader can step over
// it without knowing its layout. The name and the power steps sit eight bytes further on than in
// radio_record, and the single bytes are arranged differently, so offsets cannot be carried over
// from one to the other.
static int radio_record_v2(capwap_wtp_t *wtp, void *row, uint8_t *p)
{
    memset(p, 0, SPEC_RADIO_V2_LEN);
    put16(p, 2);
    put16(p + 2, SPEC_RADIO_V2_LEN);
    int64_t index = col(row, "wlcWlanHWIndex");
    put32(p + 4, static_cast<uint32_t>(index * 1000000 + 7000000));
    // This byte counts from one while the radio number above is built from the index as it is:
    // index 1 gives 8000000 there and 2 here.
    p[8] = static_cast<uint8_t>(index + 1);
    p[9] = static_cast<uint8_t>(col(row, "wlcWlanHWRegDomain"));
    if (text_field(wtp, row, "wlcWlanHWName", p + 12, 32) != 0 ||
        text_field(wtp, row, "wlcWlanHWTxPowerSteps", p + 44, 64) != 0)
        return -1;
    p[108] = static_cast<uint8_t>(col(row, "wlcWlanHWNoSpatialRx"));
    p[109] = static_cast<uint8_t>(col(row, "wlcWlanHWNoSpatialTx"));
    p[110] = static_cast<uint8_t>(bits_of(row, "wlcWlanHWBands") & 3);
    p[111] = 8;
    /* Supported bandwidths: bits 0-2 of the column become bits 1-3. */
    p[113] = static_cast<uint8_t>((bits_of(row, "wlcWlanHWSupportedBandwidth") & 7) << 1);
    p[115] = static_cast<uint8_t>(bits_of(row, "wlcWlanHWSkipModes") & 3);
    p[119] = static_cast<uint8_t>(bits_of(row, "wlcWlanHWModes") & 0x3f);
    // The low four bits are set for every radio; the WPA3 column adds 0x10, so the byte is 0x0f or
    // 0x1f.
    p[122] = 0x0f | (set2(row, "wlcWlanHWWPA3") ? 0x10 : 0);
    // The bits differ from those of radio_record, and two are shared: 0x40 stands for long retries
    // or TxSTBC, 0x80 for short retries or RxSTBC. A receiver cannot tell which of the two columns
    // set a shared bit.
    uint8_t b = 0;
    if (set2(row, "wlcWlanHWFragmentationThreshold"))
        b |= 0x08;
    if (set2(row, "wlcWlanHWShortGI"))
        b |= 0x10;
    if (set2(row, "wlcWlanHWGreenfield"))
        b |= 0x20;
    if (set2(row, "wlcWlanHWLongRetries") || set2(row, "wlcWlanHWTxSTBC"))
        b |= 0x40;
    if (set2(row, "wlcWlanHWShortRetries") || set2(row, "wlcWlanHWRxSTBC"))
        b |= 0x80;
    p[123] = b;
    return 0;
}

// Writes one record per row of the shadow hardware table, back to back, and returns the bytes
// used. An empty table gives 0, which is a success, while a lack of room or an unreadable row
// gives -1.
static int set_radios(capwap_wtp_t *wtp, uint8_t *out, unsigned room, bool v2)
{
    const unsigned per = v2 ? SPEC_RADIO_V2_LEN : SPEC_RADIO_LEN;
    const char *who = v2 ? "capwap_set_spec_radio_v2" : "capwap_set_spec_radio";
    unsigned n = 0;
    void *row = nullptr;
    int rowno, len;
    // row goes back into mib_getnext on the next turn, so the loop body releases it only where it
    // leaves early. A new early exit needs the same release.
    while (mib_getnext(110 + MIB_SHADOW_OFFSET, &rowno, 0, &row, &len, 0) == 0 && row) {
        // The test comes before the record is built, because the builders clear and fill the whole
        // record without a check of their own. With 109-byte records, the second one needs room
        // for 218.
        if (room < n + per) {
            mib_release(row, 0);
            return too_small(wtp, who, n + per, room);
        }
        int r = v2 ? radio_record_v2(wtp, row, out + n) : radio_record(wtp, row, out + n);
        if (r != 0) {
            mib_release(row, 0);
            return -1;
        }
        n += per;
    }
    return static_cast<int>(n);
}

// The payload is built first, ten bytes past the cursor, and the header is filled in once its
// length is known. The cursor and room move only on success, so after a failure the caller still
// stands at the old position, although bytes beyond it may have been overwritten.
extern "C" int capwap_set_vendor_elem(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room,
                                      const void *data, int length, int id)
{
    // Eleven is the ten-byte header plus at least one byte of payload. The test also keeps the
    // unsigned subtraction of 10 below from wrapping round.
    if (*room < 11) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space (%d) to set vendor spec header",
                   static_cast<int>(*room));
        return -1;
    }
    uint8_t *p = *cursor;
    uint8_t *d = p + 10;
    unsigned left = *room - 10;
    int n = 0;
    switch (id) {
    case SPEC_KEY:
        n = capwap_build_spec_key(wtp->cipher_type, wtp->session_key, d, left);
        if (n < 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "%s: Key Encryption failed!", "capwap_set_spec_key");
        else
            capwap_log(CAPWAP_LOG_DEBUG, wtp, "Snd Spec_key Ciphertype=%d", wtp->cipher_type);
        break;
    case SPEC_CONFIG_FINAL:
        if (left < 1)
            n = too_small(wtp, "capwap_set_spec_config_final", 1, left);
        else
            d[n++] = 1;
        break;
    case SPEC_MIB: {
        // The four extra bytes hold the text length in front of the text. A negative length makes
        // need meaningless, which is why length < 0 is tested first. A text of 100 bytes needs 104
        // and gives an element length of 110.
        unsigned need = static_cast<unsigned>(length) + 4;
        if (length < 0 || left < need) {
            n = too_small(wtp, "capwap_set_spec_mib", need, left);
            break;
        }
        put32(d, static_cast<uint32_t>(length));
        if (length > 0)
            memcpy(d + 4, data, static_cast<size_t>(length));
        n = static_cast<int>(need);
        break;
    }
    case SPEC_RADIO:
        n = set_radios(wtp, d, left, false);
        break;
    case SPEC_RADIO_V2:
        n = set_radios(wtp, d, left, true);
        break;
    case SPEC_TIMER:
        n = -1; /* the controller's element; the WTP never sends it */
        break;
    // An id without a case keeps n at 0, so the element goes out as a bare header with length 6.
    default:
        break;
    }
    if (n < 0) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space left in buffer (%d) to set msg elem",
                   static_cast<int>(*room));
        return -1;
    }
    put16(p, 37);
    // The length counts from the vendor id on: four bytes of vendor id, two of element id, then
    // the payload. The type and the length field themselves are left out, so one payload byte
    // gives 7 while the cursor moves by 11.
    put16(p + 2, 6u + static_cast<unsigned>(n));
    put32(p + 4, CAPWAP_VENDOR_ID);
    put16(p + 8, static_cast<unsigned>(id));
    *cursor = p + 10 + n;
    *room -= 10 + static_cast<unsigned>(n);
    return 0;
}

extern "C" int capwap_set_raw_elem(capwap_wtp_t *wtp, uint8_t **cursor, unsigned *room,
                                   const void *text, int length)
{
    // The comparison asks for one byte more than the element takes: ten bytes of text need 14, but
    // a room of 14 is refused and 15 accepted. Room is therefore at least 1 after a success. The
    // negative length is caught before the cast would turn it into a huge number.
    if (length < 0 || *room <= static_cast<unsigned>(length) + 4) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Not enough space (%d) to set vendor spec header",
                   static_cast<int>(*room));
        return -1;
    }
    uint8_t *p = *cursor;
    put16(p, 54);
    put16(p + 2, static_cast<unsigned>(length));
    if (length > 0)
        memcpy(p + 4, text, static_cast<size_t>(length));
    *cursor = p + 4 + length;
    *room -= 4 + static_cast<unsigned>(length);
    return 0;
}

/* ---- decoders -------------------------------------------------------------- */

static int spec_key(capwap_wtp_t *wtp, const uint8_t *d, int n)
{
    // Outside that window the element is skipped with result 0, and the stored key and cipher type
    // stay as they are.
    if (!wtp->rx_key_allowed) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp,
                   "Ignoring a session key outside a Korvan Init while authorising");
        return 0;
    }
    // The payload is one byte of cipher type, two bytes of ciphertext length, then the ciphertext.
    // With fewer than three bytes the length is not read, and -1 fails the range test below.
    int ctlen = n >= 3 ? static_cast<int>(get16(d + 1)) : -1;
    uint8_t key[16], plain[64];
    int plen = -1;
    char why[160];
    // The length tests come first, so a malformed element does not cause the key file to be read.
    // The limit of 48 keeps the decrypted text inside plain, and 3 + ctlen <= n keeps the read
    // inside the element: a ciphertext of 32 bytes needs n of at least 35.
    if (ctlen > 0 && ctlen <= 48 && 3 + ctlen <= n &&
        capwap_protection_key_load(CAPWAP_PROTECTION_KEY_FILE, key, why, sizeof(why)) == 0) {
        plen = capwap_aes_decrypt(key, d + 3, ctlen, plain);
        capwap_wipe(key, sizeof(key));
    }
    // plen starts at -1, so this one test covers a bad length, an unreadable key file, a failed
    // decryption and a key of the wrong size. Nothing in the context has been changed by then.
    if (plen != CAPWAP_SESSION_KEY_LEN) {
        capwap_wipe(plain, sizeof(plain));
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s: Key Decryption failed!", "capwap_spec_key");
        return 1;
    }
    // The cipher type is stored only once the key has been accepted, so the two change together.
    // The plain copy on the stack is wiped on this path as on the failing one.
    wtp->cipher_type = d[0];
    memcpy(wtp->session_key, plain, CAPWAP_SESSION_KEY_LEN);
    capwap_wipe(plain, sizeof(plain));
    wtp->rx_key_taken = 1;
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "Rcv Spec_key Ciphertype=%d", wtp->cipher_type);
    return 0;
}

static int spec_timer(capwap_wtp_t *wtp, const uint8_t *d, int n)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "TIMER message elem rcvd");
    if (n < 16) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", "capwap_spec_timer", 16, n);
        return 1;
    }
    // The order of this table is the order on the wire: entry i takes the 32-bit value at offset 4
    // * i, so bytes 8 to 11 go to capwapBaseAcRetransmitInterval. Moving an entry would send
    // values to the wrong column.
    static const struct {
        bool base;
        const char *column;
    } targets[4] = {
        {false, "wlcACStatisticsTimer"},
        {false, "wlcACKorvanConfigTimer"},
        {true, "capwapBaseAcRetransmitInterval"},
        {true, "capwapBaseAcMaxRetransmit"},
    };
    for (int i = 0; i < 4; i++) {
        uint32_t v = get32(d + 4 * i);
        // The two static rows are set at run time by capwap_wtp_init, so the constant table holds
        // a flag and the row is looked up here.
        void *row = targets[i].base ? cglob->mib_base : cglob->mib_ac;
        // A refused value is logged and the loop goes on: the remaining values are still applied
        // and the element still counts as handled.
        if (capwap_row_setint(row, targets[i].column, v, 0, nullptr) != 0)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Refusing %s %lu", targets[i].column,
                       static_cast<unsigned long>(v));
    }
    return 0;
}

static int spec_channel(capwap_wtp_t *wtp, const uint8_t *d, int n)
{
    capwap_log(CAPWAP_LOG_WARNING, wtp, "WTP should be updated - obsolete SPEC_CHANNEL element received");
    if (n < 8) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", "capwap_spec_channel", 8, n);
        return 1;
    }
    // An entry is four bytes of radio number, then two each for channel and secondary channel. A
    // tail shorter than eight bytes is ignored: with n = 20 the entries at 0 and 8 are taken and
    // the last four bytes dropped.
    for (int i = 0; i + 8 <= n; i += 8) {
        uint32_t ifc = get32(d + i);
        int channel = static_cast<int>(get16(d + i + 4));
        int secondary = static_cast<int>(get16(d + i + 6));
        capwap_log(CAPWAP_LOG_INFO, wtp, "WTP selected Channel=%d and SecondaryChannel=%d on Wlanif=%d",
                   channel, secondary, static_cast<int>(ifc));
        void *row = nullptr;
        int rowno, len;
        // The radio number is looked up in the plain-numbered interface rows that mirror_radio
        // fills. The first row that matches ends the search and is released here; a row passed
        // over by continue goes back to mib_getnext.
        while (mib_getnext(103, &rowno, 0, &row, &len, 0) == 0 && row) {
            int64_t radio = 0, ch = 0;
            capwap_row_getint(row, "wlcWlanIfRadioIndexWTP", &radio);
            if (radio != static_cast<int64_t>(ifc))
                continue;
            capwap_row_getint(row, "wlcWlanIfChannel", &ch);
            // Only an interface whose channel column is 0 or -1 takes over the reported channel;
            // with another value there, the report is logged and the row left as it is.
            if (ch == 0 || ch == -1) {
                capwap_row_setint(row, "wlcWlanIfChannel", 0, 1, nullptr);
                capwap_row_setint(row, "wlcWlanIfAutoSelectedChannel", channel, 1, nullptr);
                // The column holds a side and not a channel number: 40 with secondary 36 gives 1,
                // 36 with secondary 40 gives 2. Equal numbers also give 2.
                capwap_row_setint(row, "wlcWlanIfAutoSecondaryChannel", secondary < channel ? 1 : 2,
                                  1, nullptr);
                // The trap comes after the three columns are written, so that a reader woken by it
                // finds the new channel in the row.
                mib_trap(row, 0x2030);
            }
            mib_release(row, 0);
            break;
        }
    }
    return 0;
}

/* One radio as a record describes it. */
struct radio_desc {
    uint32_t hwid;
    char name[33];
    char steps[65];
    // rx and tx are the raw bytes of the record and are cut to four bits in mirror_radio, while
    // bands and modes are already masked by parse_record.
    uint8_t rx, tx, bands, modes;
};

// out needs size + 1 bytes, which is why name has 33 and steps 65. The added NUL makes a string
// even of a field the sender filled to its last byte.
static void record_text(char *out, const uint8_t *p, int size)
{
    memcpy(out, p, static_cast<size_t>(size));
    out[size] = '\0';
}

// Brings both record versions into one form, so that mirror_radio need not know which one arrived.
// It checks no length: the caller must have made sure that the whole record is there, as bytes up
// to offset 108 or 119 are read.
static radio_desc parse_record(const uint8_t *p, bool v2)
{
    radio_desc r{};
    if (v2) {
        r.hwid = get32(p + 4);
        record_text(r.name, p + 12, 32);
        record_text(r.steps, p + 44, 64);
        r.rx = p[108];
        r.tx = p[109];
        r.bands = p[110] & 3;
        r.modes = p[119] & 0x3f;
    } else {
        r.hwid = get32(p);
        record_text(r.name, p + 4, 32);
        record_text(r.steps, p + 36, 64);
        r.rx = p[100];
        r.tx = p[101];
        // The mask drops the 0x80 that radio_record adds, so 0x83 becomes 3 and can be compared
        // with the column byte.
        r.bands = p[103] & 3;
        r.modes = p[105] & 0x3f;
    }
    return r;
}

/* The plain-numbered row whose columns satisfy match, held; next_index
 * receives one more than the largest index column seen. */
template <typename F>
static void *find_plain(int table, const char *index_column, int64_t *next_index, F &&match)
{
    *next_index = 0;
    void *row = nullptr;
    int rowno, len;
    while (mib_getnext(table, &rowno, 0, &row, &len, 0) == 0 && row) {
        // Without a match every row has been seen, so next_index is free for a new row: indexes 0
        // and 3 give 4, an empty table gives 0. After a match the scan stops early and the value
        // covers just the rows passed so far, so it must not be used for an insert then.
        int64_t idx = col(row, index_column);
        if (idx + 1 > *next_index)
            *next_index = idx + 1;
        if (match(row))
            return row;
    }
    return nullptr;
}

// The new row comes back with its defaults set and still held, so the caller has to release it;
// nullptr means that nothing was inserted.
static void *insert_plain(int table)
{
    void *row = nullptr;
    int rowno;
    if (mib_insert(table, &rowno, &row, 0) != 0 || !row)
        return nullptr;
    mib_setdefaults(table, row);
    return row;
}

/* Mirrors one radio into the plain-numbered hardware and interface tables
 * (the controller's view of a WTP's radios): 0, or 1 when a row cannot be
 * made. */
static int mirror_radio(capwap_wtp_t *wtp, const radio_desc &r)
{
    int64_t next = 0;
    // A hardware row describes a kind of radio and not a single device: name, bands, modes and
    // stream counts must agree, while the radio number and power steps are not compared. Two WTPs
    // with equal radios therefore share one hardware row and differ in their interface rows.
    void *hw = find_plain(110, "wlcWlanHWIndex", &next, [&](void *row) {
        char name[64];
        int n = capwap_row_getstr(row, "wlcWlanHWName", name, sizeof(name));
        return n >= 0 && strcmp(name, r.name) == 0 && bits_of(row, "wlcWlanHWBands") == r.bands &&
               bits_of(row, "wlcWlanHWModes") == r.modes &&
               col(row, "wlcWlanHWNoSpatialRx") == (r.rx & 15) &&
               col(row, "wlcWlanHWNoSpatialTx") == (r.tx & 15);
    });
    if (!hw) {
        hw = insert_plain(110);
        if (!hw) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "can't insert wlcWlanHWEntry");
            return 1;
        }
        capwap_row_setint(hw, "wlcWlanHWIndex", next, 1, nullptr);
        // The values are stored in the same masked form that the search above compares. If they
        // were stored otherwise, the row would not be found again and the next message would
        // insert another one.
        capwap_row_setbytes(hw, "wlcWlanHWName", r.name, static_cast<int>(strlen(r.name)), 1, nullptr);
        capwap_row_setbytes(hw, "wlcWlanHWTxPowerSteps", r.steps, static_cast<int>(strlen(r.steps)), 1,
                            nullptr);
        capwap_row_setbytes(hw, "wlcWlanHWBands", &r.bands, 1, 1, nullptr);
        capwap_row_setbytes(hw, "wlcWlanHWModes", &r.modes, 1, 1, nullptr);
        capwap_row_setint(hw, "wlcWlanHWNoSpatialRx", r.rx & 15, 1, nullptr);
        capwap_row_setint(hw, "wlcWlanHWNoSpatialTx", r.tx & 15, 1, nullptr);
        char shown[160];
        capwap_log(CAPWAP_LOG_INFO, wtp, "inserted new WlanHW Entry: %s (%d)",
                   capwap_log_safe(nullptr, r.name, static_cast<int>(strlen(r.name)), shown,
                                   sizeof(shown)),
                   static_cast<int>(next));
    }
    // The index is read back from the row, so the same line serves a row that was found and one
    // just inserted. It must happen before the release.
    int64_t hwindex = col(hw, "wlcWlanHWIndex");
    mib_release(hw, -1);

    // An interface belongs to a WTP's MAC address and radio number together. A stored address that
    // is not exactly six bytes long does not match. find_plain resets next, so the value left from
    // the hardware table does no harm.
    void *ifrow = find_plain(103, "wlcWlanIfIndex", &next, [&](void *row) {
        char mac[8];
        return capwap_row_getstr(row, "wlcWlanIfWTPMacAddress", mac, sizeof(mac)) == 6 &&
               memcmp(mac, wtp->mac, 6) == 0 &&
               col(row, "wlcWlanIfRadioIndexWTP") == static_cast<int64_t>(r.hwid);
    });
    if (!ifrow) {
        ifrow = insert_plain(103);
        if (!ifrow) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "can't insert wlcWlanIfEntry");
            return 1;
        }
        capwap_row_setint(ifrow, "wlcWlanIfIndex", next, 1, nullptr);
        capwap_row_setbytes(ifrow, "wlcWlanIfWTPMacAddress", wtp->mac, 6, 1, nullptr);
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "inserted new WlanIf=%d (WTPRadioIdx=%d HW=%d)",
                   static_cast<int>(next), static_cast<int>(r.hwid), static_cast<int>(hwindex));
    }
    // Both columns are written for found rows too, so an existing interface follows its radio when
    // that now matches another hardware row. For a new row, the radio number is what lets the next
    // message find it.
    capwap_row_setint(ifrow, "wlcWlanIfHWIndex", hwindex, 1, nullptr);
    capwap_row_setint(ifrow, "wlcWlanIfRadioIndexWTP", r.hwid, 1, nullptr);
    mib_release(ifrow, -1);
    return 0;
}

/* The controller's view of the radios: fixed 109-byte records, one per
 * radio of the WTP, or version-2 records stepped by their own length. */
static int spec_radios(capwap_wtp_t *wtp, const uint8_t *d, int n, bool v2)
{
    if (!v2) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "RADIO message elem rcvd");
        int64_t radios = 0;
        // These records carry no count, so the number comes from the WTP's info row. Without that
        // row it stays 0, and the element is accepted with nothing done.
        if (wtp->mib_info)
            capwap_row_getint(wtp->mib_info, "wlcWTPInfoNoRadios", &radios);
        // Two radios of 109 bytes need 218; bytes beyond the expected records are ignored.
        if (radios < 0 || n < radios * SPEC_RADIO_LEN) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", "capwap_spec_radio",
                       static_cast<int>(radios * SPEC_RADIO_LEN), n);
            return 1;
        }
        for (int i = 0; i < radios; i++)
            if (mirror_radio(wtp, parse_record(d + i * SPEC_RADIO_LEN, false)) != 0)
                return 1;
        return 0;
    }
    int pos = 0;
    while (pos + 4 <= n) {
        int version = static_cast<int>(get16(d + pos));
        int len = static_cast<int>(get16(d + pos + 2));
        // A length of 0 would keep pos in place and the loop would not end, and a length past the
        // end would lead to reads outside the element. Either one ends the decoding, but records
        // mirrored before it stay in the tables.
        if (len == 0 || pos + len > n) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "Received broken radio spec version %d length %d",
                       version, len);
            return 1;
        }
        // A record too short for the known layout is logged and stepped over without failing the
        // element. A longer one is read at the known offsets, and its extra bytes are skipped by
        // the step below.
        if (len < SPEC_RADIO_V2_LEN)
            capwap_log(CAPWAP_LOG_ERR, wtp, "Received broken radio spec version %d length %d",
                       version, len);
        else if (mirror_radio(wtp, parse_record(d + pos, true)) != 0)
            return 1;
        pos += len;
    }
    // One to three bytes are left when the rest is too short for another version and length pair.
    // The element is then reported as broken although its complete records have been applied.
    if (pos != n) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Received broken radio spec version %d length %d", 0,
                   n - pos);
        return 1;
    }
    return 0;
}

extern "C" int capwap_vendor_payload(capwap_wtp_t *wtp, const uint8_t *value, int length)
{
    // value starts at the vendor id, after the type and length of the element. The result is -1
    // for another vendor or a short header, 1 for a broken element, and 0 for one that was handled
    // or skipped.
    if (length < 6 || get32(value) != CAPWAP_VENDOR_ID) {
        capwap_log(CAPWAP_LOG_ERR, wtp, "Error NO Korvan specific message!");
        return -1;
    }
    int id = static_cast<int>(get16(value + 4));
    const uint8_t *d = value + 6;
    int n = length - 6;
    // The key element is taken out before the protection test, because spec_key has its own
    // condition for accepting it.
    if (id == SPEC_KEY)
        return spec_key(wtp, d, n);
    // This list has to name every id whose case below changes something. An id added to the switch
    // but not here would also be obeyed in an unprotected message.
    bool writes = id == SPEC_CONFIG_FINAL || id == SPEC_MIB || id == SPEC_RADIO ||
                  id == SPEC_CHANNEL || id == SPEC_TIMER || id == SPEC_RADIO_V2;
    if (writes && !wtp->rx_protected) {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "Skipping vendor element %d of an unprotected message", id);
        return 0;
    }
    switch (id) {
    case SPEC_CONFIG_FINAL: {
        if (n < 1) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "%s not enough buffer (%d/%d)", "capwap_spec_config_final", 1, n);
            return 1;
        }
        // The old flag is read before it changes: the message is logged at info level while
        // configuration is unfinished and at debug level when it is repeated later.
        capwap_log((wtp->flags & WTP_CONFIG_FINISHED) ? CAPWAP_LOG_DEBUG : CAPWAP_LOG_INFO, wtp,
                   "Received config finished flag (%d)!", d[0]);
        // Only bit 0 counts, so 3 sets the flag and 2 clears it.
        if (d[0] & 1)
            wtp->flags |= WTP_CONFIG_FINISHED;
        else
            wtp->flags &= static_cast<uint8_t>(~WTP_CONFIG_FINISHED);
        return 0;
    }
    case SPEC_MIB: {
        capwap_log(CAPWAP_LOG_DEBUG, wtp, "MIB message elem rcvd");
        // n < 4 is tested first, since n - 4 would otherwise become a huge unsigned number. With n
        // = 10 the text may have up to 6 bytes; passing the test also means that the length fits
        // an int.
        if (n < 4 || get32(d) > static_cast<uint32_t>(n - 4)) {
            capwap_log(CAPWAP_LOG_ERR, wtp, "MIB len is bigger than message elem len!");
            return 1;
        }
        int textlen = static_cast<int>(get32(d));
        return capwap_apply_mib_text(wtp, reinterpret_cast<const char *>(d + 4), textlen) != 0 ? 1 : 0;
    }
    case SPEC_RADIO:
        return spec_radios(wtp, d, n, false);
    case SPEC_CHANNEL:
        return spec_channel(wtp, d, n);
    case SPEC_TIMER:
        return spec_timer(wtp, d, n);
    case SPEC_RADIO_V2:
        return spec_radios(wtp, d, n, true);
    default:
        return 0;
    }
}
