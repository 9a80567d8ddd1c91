/*
 * Fuzz target: the command interface as the socket feeds it (one frame of
 * up to 512 bytes cut into NUL-terminated words) and the name pattern.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "mibdrv.h"
#include "mibstatic.h"
#include "smibcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1) {
        /* pattern against name, split at the first NUL */
        std::string s(reinterpret_cast<const char *>(data + 1), size - 1);
        size_t z = s.find('\0');
        std::string name = s.substr(0, z), pattern = z == std::string::npos ? "" : s.substr(z + 1);
        smib_match(name.c_str(), pattern.c_str());
        return 0;
    }
    void *ac = nullptr;
    if (mib_insert(24, nullptr, &ac, 0) == 0) {
        mib_setdefaults(24, ac);
        mib_release(ac, 0);
    }
    char buf[513];
    size_t n = size - 1 > 512 ? 512 : size - 1;
    memcpy(buf, data + 1, n);
    buf[n] = '\0';
    char *argv[258];
    int argc = 0;
    for (char *p = buf; p < buf + n && *p; p += strlen(p) + 1)
        argv[argc++] = p;
    argv[argc] = nullptr;
    smib_out_t out;
    smib_out_init(&out, 1 << 20);
    smibcmd_ctx_t ctx = {&out, -1};
    smibcmd_exec(argc, argv, &ctx);
    if (ctx.deftrap_fd >= 0)
        mib_undeftrap(ctx.deftrap_fd);
    smib_out_free(&out);
    mib_reset_all();
    return 0;
}
