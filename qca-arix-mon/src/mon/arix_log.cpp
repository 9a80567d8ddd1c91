#include "arix_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

int global_log_level = LOG_INFO;

void arix_log(int level, const char *format, ...)
{
    char text[256];
    va_list args;

    if (level > global_log_level)
        return;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    syslog(level, "%s", text);
}
