/*
 * kiln.h - the platform support functions plover imports from libkiln.
 *
 * This directory holds a small stand-in with the same interface, so the
 * real library can replace it at link time: an uptime clock, random bytes,
 * and the number and octet-string conversions of the table text.
 */
#ifndef PLATFORM_KILN_H
#define PLATFORM_KILN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic uptime in milliseconds. */
unsigned long getlbolt(void);

/* Fills buf with n random bytes; 0 on success, -1 on failure. */
int get_random_bytes(void *buf, size_t n);

/* Converts a decimal, "0x" hexadecimal or 0-led octal number text (with an
 * optional sign); 0 when the whole text converted into *out, -1 otherwise. */
int strtoint(const char *text, int *out);

/* Converts, in place, the octet-string text form "xx:xx:...:xx" (two hex
 * digits per byte, ':' between bytes, exactly as the value codec prints it)
 * into its bytes. Answers the number of bytes (non-zero) on success and 0
 * when the text is not of that form, leaving it unchanged. */
int strtooctet(char *text, int length);

/* Stand-in only: freezes getlbolt() at ms (tests set the clock), or lets it
 * follow the monotonic clock again after kiln_lbolt_release(). Between
 * kiln_lbolt_run(1) and kiln_lbolt_run(0) the set clock runs on from its
 * reading, and from each later setting, as fast as the monotonic clock:
 * what the daemon dates by real time passed (a datagram's age in its
 * socket) then agrees with the set clock. */
void kiln_lbolt_set(unsigned long ms);
void kiln_lbolt_run(int on);
void kiln_lbolt_release(void);

#ifdef __cplusplus
}
#endif

#endif
