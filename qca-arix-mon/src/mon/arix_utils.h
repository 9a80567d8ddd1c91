/*
 * Small services shared by the monitor's modules: running a platform
 * program, reading a radio's board-data identifier and picking words out of
 * request text.  Results: 0 on success, -1 on failure.
 */
#ifndef ARIX_UTILS_H
#define ARIX_UTILS_H

#include <stddef.h>

/* Seconds a platform program may run before it is killed. */
#define ARIX_EXEC_DEADLINE 10

/* Runs argv[0] (a path; no shell, no search) with the NULL-terminated argv
 * and waits for it.  Fails when it cannot start, does not exit by itself
 * with status 0, or outlives ARIX_EXEC_DEADLINE. */
int arix_utils_exec(char *const argv[]);

/* The identifier of radio's board data, read from the platform's board-data
 * link and version file, into buffer (size bytes with terminator). */
int arix_utils_get_board_data_id(char *buffer, size_t size, const char *radio);

/* When text begins with key, copies the first word after it (and after the
 * blanks that follow it) into buffer.  Fails when the key does not match or
 * the word needs size bytes or more. */
int arix_utils_get_str(char *buffer, size_t size, const char *key, const char *text);
/* The same word (at most 9 characters) as an unsigned decimal number. */
int arix_utils_get_value(unsigned int *out, const char *key, const char *text);

/* 1 when name (of at most size bytes) is a usable interface name, by the
 * rule the configuration library shares (acfg_ifname_valid, acfg_os_req.h):
 * names from the driver and the kernel go unquoted into tree paths and trap
 * texts, where a blank, a double quote or a backslash would break them. */
int arix_utils_valid_ifname(const char *name, size_t size);

#endif
