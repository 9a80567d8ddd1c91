/*
 * The monitor daemon's logger: syslog with a process-wide level filter.
 * The identity and facility are those given to openlog() by the daemon entry.
 */
#ifndef ARIX_LOG_H
#define ARIX_LOG_H

/* Syslog levels 0 (emerg) to 7 (debug); messages above it are dropped.
 * Starts at 6 (info); changed by the "wlan log-level" setting and restored
 * from the persist file. */
extern int global_log_level;

/* Formats into 256 bytes (longer text is cut) and sends the result to syslog
 * at level, as data, never as a format. */
void arix_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
