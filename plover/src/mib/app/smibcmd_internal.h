/* Shared between the command interface's source files. */
#ifndef PLOVER_SMIBCMD_INTERNAL_H
#define PLOVER_SMIBCMD_INTERNAL_H

#include "mibdict.h"
#include "smibcmd.h"

void smib_list(int argc, char **argv, smib_out_t *out);
void smib_listgroup(int argc, char **argv, smib_out_t *out);
void smib_acmpl(int argc, char **argv, smib_out_t *out);
void smib_list_table(smib_out_t *out, const mbf_table_t *t, bool shadow);
/* A decimal number that makes up the whole word. */
bool smib_decimal(const char *word, long *value);

#endif
