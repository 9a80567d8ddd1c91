/*
 * Row text application, with an oracle: whatever row the text created or
 * changed is encoded again, and an encoding that names its row must apply
 * without failure. A text without its index items makes a row whose index
 * cannot be encoded; its encoding names no row, and applying it would only
 * add one more, up to the table's limit.
 */
#include "test_wtp.h"

#include <stdio.h>

#include "mbflookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    capwap_wtp_t *wtp = test_wtp_new(CAPWAP_STATE_RUN);
    const char *text = reinterpret_cast<const char *>(data);
    int table = 0, count = 0;
    static uint32_t oid[512];
    const char *hash = static_cast<const char *>(memchr(text, '#', size));
    bool parsed = hash && capwap_parse_oid(text, static_cast<int>(hash - text), &table, oid, &count) == 0;
    int r = capwap_apply_mib_text(wtp, text, static_cast<int>(size));
    if (r == 0 && parsed) {
        int shadow = table + MIB_SHADOW_OFFSET;
        const mbf_table_t *t = mbf_gettable(table);
        const mbf_leaf_t *first = MBF_KIND_SELF(t->head.kind) == MBF_KIND_SCALAR
                                      ? nullptr
                                      : mbf_asleaf(mbf_firstchild(&t->head, MBF_KIND_COLUMN));
        void *row = nullptr;
        int rowno, len;
        while (mib_getnext(shadow, &rowno, 0, &row, &len, 0) == 0 && row) {
            const char *again = nullptr;
            int n = capwap_row_to_text(shadow, rowno, row, -1, &again);
            if (n > 0) {
                char copy[CAPWAP_ROWTEXT_SIZE];
                memcpy(copy, again, static_cast<size_t>(n));
                static uint32_t named[512];
                int t2 = 0, c2 = 0;
                const char *h2 = static_cast<const char *>(memchr(copy, '#', static_cast<size_t>(n)));
                if (first && (!h2 || capwap_parse_oid(copy, static_cast<int>(h2 - copy), &t2, named, &c2) != 0 ||
                              mbf_cmprowoid(first, row, len, named, c2, -1) != 0))
                    continue;
                if (capwap_apply_mib_text(wtp, copy, n) != 0) {
                    fprintf(stderr, "own encoding refused: %.*s\n", n, copy);
                    abort();
                }
            }
        }
    }
    test_wtp_free(wtp);
    return 0;
}
