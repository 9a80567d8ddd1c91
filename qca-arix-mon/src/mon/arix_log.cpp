/*
 * Formats a printf-style message, turns bytes that are not plain printable text into visible
 * escapes and hands the result to syslog, unless its level is above the process-wide limit.
 */
#include "arix_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

int global_log_level = LOG_INFO;

size_t arix_log_escape(char *out, size_t size, const char *text)
{
    static const char hex[] = "0123456789abcdef";
    size_t len = 0;

    if (!size)
        return 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        /* One line feed that ends the text ends the line, as the message
         * meant; any other one came with an outside text. */
        int shown = (c >= 0x20 && c < 0x7f && c != '\\') || (c == '\n' && !p[1]);
        size_t need = shown ? 1 : c == '\\' ? 2 : 4;
        // Keeps one byte for the terminator and never splits an escape: with size 6 and len 2, a
        // tab needs 4 bytes, 2 + 4 reaches 6, and the text ends there.
        if (len + need >= size)
            break;
        if (shown) {
            out[len++] = (char)c;
        } else if (c == '\\') {
            out[len++] = '\\';
            out[len++] = '\\';
        } else {
            out[len++] = '\\';
            out[len++] = 'x';
            out[len++] = hex[c >> 4];
            out[len++] = hex[c & 0xf];
        }
    }
    out[len] = '\0';
    return len;
}

void arix_log(int level, const char *format, ...)
{
    char text[256];
    // The worst case is 255 bytes at four characters each, 1020 in all, so escaping never cuts a
    // line here.
    char shown[4 * sizeof(text)];
    va_list args;

    if (level > global_log_level)
        return;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    arix_log_escape(shown, sizeof(shown), text);
    syslog(level, "%s", shown);
}
