/*
 * mibdefaults.h - installation overrides of the dictionary's text defaults.
 *
 * The dictionary carries factory defaults for the security group's SNMP
 * communities and HTTP password ("plomet", "tervox"). An installation
 * replaces them with its own values, which mib_setdefaults() then uses in
 * place of the dictionary's; without an override the dictionary's value
 * stays in force.
 */
#ifndef PLOVER_MIBDEFAULTS_H
#define PLOVER_MIBDEFAULTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Overrides the default of the string column named name (full column
 * name); 0, or -1 when there is no such string column or the value is
 * longer than the column allows. A NULL value drops the override. */
int mib_set_installation_default(const char *name, const char *value);

/* Reads "name=value" lines (blank lines and lines starting with '#' are
 * skipped) from path and applies them as above. Answers the number of
 * values applied, or -1 when the file cannot be read or a line is bad (the
 * lines before it stay applied). Values are never logged. */
int mib_load_installation_defaults(const char *path);

/* The override of a column (by index into mbf_leafs), or NULL; *len_out
 * gets its length. For the row engine. */
const char *mib_installation_default(int leafindex, int *len_out);

#ifdef __cplusplus
}
#endif

#endif
