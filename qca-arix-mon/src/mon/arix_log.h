/*
 * The monitor daemon's logger: syslog with a process-wide level filter.
 * The identity and facility are those given to openlog() by the daemon entry.
 */
#ifndef ARIX_LOG_H
#define ARIX_LOG_H

#include <stddef.h>

/* Syslog levels 0 (emerg) to 7 (debug); messages above it are dropped.
 * Starts at 6 (info); changed by the "wlan log-level" setting and restored
 * from the persist file. */
extern int global_log_level;

/* Formats into 256 bytes (longer text is cut) and sends the result to syslog
 * at level, as data, never as a format.  Texts from outside (requests, SSIDs
 * heard over the air) reach log lines through it, so it shows every control
 * byte, every byte above 0x7e and the backslash escaped (below). */
void arix_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* text with each byte below 0x20 or above 0x7e as "\xNN" (lower-case
 * hexadecimal) and a backslash as two, except a line feed that ends the text;
 * into out (size bytes with terminator, cut at a whole escape).  The length
 * written. */
size_t arix_log_escape(char *out, size_t size, const char *text);

#endif
