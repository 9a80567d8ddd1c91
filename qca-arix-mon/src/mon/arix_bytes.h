/*
 * Reading multi-byte fields out of the kernel's and the driver's records.
 * Both come from this CPU, so the fields are in its byte order; the records
 * sit at any offset in a reply buffer, so every read copies the bytes rather
 * than casting the pointer.
 */
#ifndef ARIX_BYTES_H
#define ARIX_BYTES_H

#include <stdint.h>
#include <string.h>

static inline uint16_t arix_get16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline uint32_t arix_get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static inline uint64_t arix_get64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

#endif
