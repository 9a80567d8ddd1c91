/*
 * The program's state directory ACFG_STATE_DIR: root's alone (0700), so no
 * other user can create a name in it; whatever stands at a name is still
 * checked before it is read, and replaced when the file is written.
 */
#ifndef ARIX_STATE_H
#define ARIX_STATE_H

#include <stddef.h>
#include <sys/stat.h>

#include "arix_acfg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The directory, made when missing (anything else at its name goes); an
 * open descriptor, or -1 when it is not this program's. */
int arix_state_dir_open(void);
/* Opens the file name of the directory for reading: only a regular file of
 * this program's user is trusted.  A FIFO does not block the open, and a
 * link is not followed.  A descriptor, or -1 with errno ENOENT when there
 * is nothing at the name and EPERM when what is there is not trusted. */
int arix_state_file_open(int dir, const char *name, struct stat *st);
/* Reads up to size bytes; the count read. */
size_t arix_state_read_all(int fd, void *data, size_t size);
/* Replaces the file name (shorter than 64 bytes) of the directory whole
 * with data: a new file of mode 0600 renamed over whatever stands at the
 * name (a directory there is removed first); never written through a link.
 * shown names it in the log.  1 or 0. */
int arix_state_file_replace(int dir, const char *name, const void *data, size_t size, const char *shown);

#ifdef __cplusplus
}
#endif

#endif
