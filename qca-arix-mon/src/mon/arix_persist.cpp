/*
 * Carries a handful of settings from one run of the daemon to the next through a fixed-size byte
 * image. Writing gathers them from the context, the global log level and the radio list into a
 * mon_persist_t, encodes it and renames a finished temporary file into place. Reading takes the
 * same path backwards and changes no setting until the whole image has been decoded and checked.
 * Radios are matched by their position in context->controllers alone, so the list must be filled,
 * and in the same order, before either direction runs.
 */
#include "arix_persist.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "arix_log.h"

static void put_le32(uint8_t *p, int32_t value)
{
    uint32_t v = (uint32_t)value;

    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The bytes are widened to uint32_t before the shifts, as a top byte of 0x80 or more shifted by 24
// would not fit a signed int. FF FF FF FF comes back as -1.
static int32_t get_le32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

void arix_persist_encode(const mon_persist_t *record, uint8_t image[ARIX_PERSIST_SIZE])
{
    // Clears the three padding bytes after each radio's flag, which no later line writes.
    memset(image, 0, ARIX_PERSIST_SIZE);
    put_le32(image, record->log_level);
    put_le32(image + 4, record->leds_mode);
    for (int i = 0; i < ARIX_PERSIST_RADIOS; i++) {
        // Each radio takes eight bytes from offset 8: the flag first, its interval four bytes on.
        // Radio 3 has its flag at 32 and its interval at 36 to 39, the end of the 40 bytes.
        image[8 + 8 * i] = record->radio[i].bkscan_enabled;
        put_le32(image + 12 + 8 * i, record->radio[i].sweep_interval);
    }
}

int arix_persist_decode(const uint8_t image[ARIX_PERSIST_SIZE], mon_persist_t *record)
{
    // Decoding fills a local copy, so a record refused halfway leaves the caller's untouched.
    mon_persist_t r;

    memset(&r, 0, sizeof(r));
    r.log_level = get_le32(image);
    r.leds_mode = get_le32(image + 4);
    if (r.log_level < LOG_EMERG || r.log_level > LOG_DEBUG)
        return -1;
    if (r.leds_mode < ARIX_LEDS_UNSET || r.leds_mode > ARIX_LEDS_NORMAL)
        return -1;
    for (int i = 0; i < ARIX_PERSIST_RADIOS; i++) {
        r.radio[i].bkscan_enabled = image[8 + 8 * i];
        if (r.radio[i].bkscan_enabled > 1)
            return -1;
        r.radio[i].sweep_interval = get_le32(image + 12 + 8 * i);
    }
    *record = r;
    return 0;
}

// Both directions call this before walking the radio list: the walks index record.radio[] without
// a check of their own, and a fifth radio would run past its four slots.
static int count_radios(mon_context_t *context)
{
    int count = (int)dl_list_len(&context->controllers);

    if (count > ARIX_PERSIST_RADIOS) {
        arix_log(LOG_DEBUG, "Too many controllers (%d) found", count);
        return -1;
    }
    return count;
}

/* Reads the first 40 bytes, or fewer when the file is shorter. */
static ssize_t read_image(int fd, uint8_t image[ARIX_PERSIST_SIZE])
{
    size_t got = 0;

    while (got < ARIX_PERSIST_SIZE) {
        ssize_t n = read(fd, image + got, ARIX_PERSIST_SIZE - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

int arix_utils_read_persist(mon_context_t *context)
{
    uint8_t image[ARIX_PERSIST_SIZE];
    mon_persist_t record;
    mon_controller_t *radio;
    struct stat st;
    ssize_t got;
    int fd, i;

    if (count_radios(context) < 0)
        return -1;
    /* /tmp is writable by anyone: follow no link, block on no FIFO, and
     * trust only a plain file of root's that nobody else can write. */
    fd = open(ARIX_PERSIST_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The checks are made on the open descriptor, not on the path, so they hold for the very file
    // that is read next.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        syslog(LOG_WARNING, "Ignoring persist file '%s'", ARIX_PERSIST_FILE);
        return -1;
    }
    got = read_image(fd, image);
    close(fd);
    // Catches a failed read (-1) as well as a file that ended early.
    if (got != ARIX_PERSIST_SIZE) {
        syslog(LOG_DEBUG, "No persist file '%s' found", ARIX_PERSIST_FILE);
        return -1;
    }
    if (arix_persist_decode(image, &record) != 0) {
        syslog(LOG_WARNING, "Ignoring persist file '%s'", ARIX_PERSIST_FILE);
        return -1;
    }

    syslog(LOG_INFO, "Recovered '%d' bytes from persist file '%s'", (int)got, ARIX_PERSIST_FILE);
    global_log_level = record.log_level;
    context->leds_mode = record.leds_mode;
    i = 0;
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        radio->bkscan_enabled = record.radio[i].bkscan_enabled;
        radio->sweep_interval = (uint32_t)record.radio[i].sweep_interval;
        i++;
    }
    return 0;
}

int arix_utils_write_persist(mon_context_t *context)
{
    static const char tmpl[] = ARIX_PERSIST_FILE ".XXXXXX";
    uint8_t image[ARIX_PERSIST_SIZE];
    char tmp_path[sizeof(tmpl)];
    mon_persist_t record;
    mon_controller_t *radio;
    size_t done = 0;
    int fd, i;

    if (count_radios(context) < 0)
        return -1;
    // Slots without a radio stay zero, which decoding accepts as disabled with interval 0.
    memset(&record, 0, sizeof(record));
    record.log_level = global_log_level;
    record.leds_mode = context->leds_mode;
    i = 0;
    dl_list_for_each(radio, &context->controllers, mon_controller_t, list) {
        record.radio[i].bkscan_enabled = radio->bkscan_enabled;
        record.radio[i].sweep_interval = (int32_t)radio->sweep_interval;
        i++;
    }
    arix_persist_encode(&record, image);

    /* A fresh file renamed into place: a reader never sees half a record,
     * and a link planted at the fixed path is replaced, not followed.
     * mkostemp creates the file with mode 0600. */
    memcpy(tmp_path, tmpl, sizeof(tmpl));
    // The template is the final path plus a suffix, so both names lie in one directory and the
    // rename stays within one file system. mkostemp overwrites the X's, hence the writable copy.
    fd = mkostemp(tmp_path, O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_DEBUG, "Cannot open persist file '%s'", ARIX_PERSIST_FILE);
        return -1;
    }
    while (done < sizeof(image)) {
        ssize_t n = write(fd, image + done, sizeof(image) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    // The order matters: close runs first on every path, so the descriptor is not leaked, and the
    // rename is reached only when all 40 bytes were written and the close succeeded. Otherwise the
    // previous persist file stays as it was.
    if (close(fd) != 0 || done != sizeof(image) || rename(tmp_path, ARIX_PERSIST_FILE) != 0) {
        unlink(tmp_path);
        syslog(LOG_ERR, "Cannot write persist file '%s''", ARIX_PERSIST_FILE);
        return -1;
    }
    syslog(LOG_DEBUG, "Persist file '%s' successfully written", ARIX_PERSIST_FILE);
    return 0;
}
