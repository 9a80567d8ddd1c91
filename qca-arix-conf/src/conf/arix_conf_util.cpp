/* The program's log, its operator messages, bounded field copies and
 * checked numbers. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "arix_conf_util.h"

// Carries messages to syslog and, for the operator, to standard output, and guards what enters the
// model: text is copied only whole, numbers are taken only within range, and a refusal leaves the
// target untouched.
void conf_log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

void conf_error_out(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(LOG_ERR, format, args);
    va_end(args);
    // vsyslog has used up args, so the list is started again before printing.
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

int conf_set_field(char *field, size_t size, const char *value, int secret)
{
    size_t len = strlen(value);

    if (len >= size) {
        conf_log(LOG_ERR, "The field '%s' is greater '%u' than permitted '%u'", secret ? "<hidden>" : value,
                 (unsigned)len, (unsigned)size);
        return 0;
    }
    memcpy(field, value, len + 1);
    return 1;
}

int parse_number(const char *text, long low, long high, long *out)
{
    char *end;

    errno = 0;
    long value = strtol(text, &end, 10);
    // An empty text leaves end at text, and "12a" leaves *end at 'a'; both are refused.
    if (errno || end == text || *end || value < low || value > high)
        return 0;
    *out = value;
    return 1;
}
