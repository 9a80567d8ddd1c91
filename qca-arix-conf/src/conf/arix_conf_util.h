/*
 * The radio configuration program's generic helpers, used by discovery and
 * by the apply alike: its log, the messages an operator running it by hand
 * sees, bounded copies into model and profile fields and checked decimal
 * numbers.  Nothing here knows the device model or either tree.
 */
#ifndef ARIX_CONF_UTIL_H
#define ARIX_CONF_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* To syslog at priority. */
void conf_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The messages an operator running the program by hand needs to see: to
 * syslog (error) and to standard output, without a line end. */
void conf_error_out(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Copies value into a field of size bytes that keeps a terminator; a value
 * that does not fit is refused with a log line (a secret is not shown).
 * 1 or 0. */
int conf_set_field(char *field, size_t size, const char *value, int secret);
/* A decimal number within [low, high] into *out; 0 when the text is not. */
int parse_number(const char *text, long low, long high, long *out);

#ifdef __cplusplus
}
#endif

#endif
