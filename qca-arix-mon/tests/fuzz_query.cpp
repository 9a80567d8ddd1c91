// Fuzz target: the query parser on any bytes of one read.
#include <stdint.h>
#include <string.h>

#include "arix_queries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    arix_query_t q;
    int known;

    if (size > ARIX_QUERY_MAX)
        size = ARIX_QUERY_MAX;
    arix_query_parse((const char *)data, size, &q, &known);
    // every name the parser hands on is terminated within its field
    if (!memchr(q.radio, '\0', sizeof(q.radio)) || !memchr(q.vap, '\0', sizeof(q.vap)) ||
        !memchr(q.mac, '\0', sizeof(q.mac)) || !memchr(q.setting, '\0', sizeof(q.setting)))
        __builtin_trap();
    if (!known && q.kind != ARIX_Q_INVALID)
        __builtin_trap();
    return 0;
}
