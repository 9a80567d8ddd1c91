/* Discovery's shared helpers: leaf readers that tell an absent leaf from
 * one that cannot be read, the record destructors and the three readers
 * (radios, interfaces with their security, band steering) that discover()
 * calls in turn.  Private to the program; every reader answers 1 or 0. */
#ifndef ARIX_DISCOVER_H
#define ARIX_DISCOVER_H

#include <stddef.h>
#include <stdint.h>

#include "arix_conf.h"
#include "arix_conf_util.h"

#define TEXT_LEN 128
/* Room for the longest text leaf (a 255-character PSK) and a little more,
 * so that one too long is seen and refused rather than cut. */
#define LONG_TEXT_LEN 512

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

#ifdef __cplusplus
extern "C" {
#endif

/* A text leaf into buf (size bytes): 1 with *present set, or 0 when the
 * leaf is there but cannot be read (too long for buf, or any other answer
 * than found or not found), logged as "Cannot read". */
int read_leaf(cnode *node, const char *path, char *buf, size_t size, int *present);
/* An optional integer leaf checked against its field's range: 1 absent or
 * stored, 0 unreadable or out of range. */
int get_ranged(cnode *node, const char *path, long low, long high, long *out, int *present);
/* A text leaf into a field of size bytes; absent leaves the field as it
 * is.  1, or 0 when the value cannot be read or does not fit. */
int get_text(cnode *node, const char *path, char *field, size_t size, int secret);
int exists(cnode *node, const char *path);

/* Bits for the children of the node at path that the table names. */
struct bit_name {
    const char *name;
    uint32_t bit;
};
uint32_t child_bits(cnode *node, const char *path, const struct bit_name *table, size_t count);

/* Runs step on every child of parent in order; the first child that cannot
 * be fetched or fails ends the walk. */
typedef int (*child_step)(ostrel_t *session, conf_device_t *device, cnode *child);
int each_child(ostrel_t *session, conf_device_t *device, cnode *parent, const char *path, const char *failed,
               child_step step);

void controller_deinit(conf_controller_t *controller);
void interface_deinit(conf_interface_t *iface);

int discover_controllers(ostrel_t *session, conf_device_t *device);
int discover_interfaces(ostrel_t *session, conf_device_t *device);
int discover_lbd_service(ostrel_t *session, conf_device_t *device);

#ifdef __cplusplus
}
#endif

#define GET_U8(node, path, dest)                                                                   \
    do {                                                                                           \
        long v_;                                                                                   \
        int p_;                                                                                    \
        if (!get_ranged(node, path, 0, 255, &v_, &p_))                                             \
            return 0;                                                                              \
        if (p_)                                                                                    \
            (dest) = (uint8_t)v_;                                                                  \
    } while (0)

#define GET_U32(node, path, dest, high)                                                            \
    do {                                                                                           \
        long v_;                                                                                   \
        int p_;                                                                                    \
        if (!get_ranged(node, path, 0, high, &v_, &p_))                                            \
            return 0;                                                                              \
        if (p_)                                                                                    \
            (dest) = (uint32_t)v_;                                                                 \
    } while (0)

#endif
