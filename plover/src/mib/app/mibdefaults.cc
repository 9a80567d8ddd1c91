/*
 * mibdefaults.cc - installation overrides of text defaults.
 */
#include "mibdefaults.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "mbflookup.h"

namespace {

std::map<int, std::string> &overrides()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    static std::map<int, std::string> m;
    return m;
}

} // namespace

extern "C" {

int mib_set_installation_default(const char *name, const char *value)
{
    const mbf_leaf_t *c = mbf_asleaf(mbf_findbyname(name, 0));
    if (!c || c->bitlen != MBF_BITLEN_STRING || c->type != MIB_T_OCTETSTRING)
        return -1;
    // The column's index is the key, the same one mib_installation_default() looks up.
    int index = mbf_leafindex(c);
    if (!value) {
        overrides().erase(index);
        return 0;
    }
    size_t len = strlen(value);
    // Too short is refused as well as too long; an earlier override then stays in force.
    if (len > 255 || static_cast<long>(len) > c->max || static_cast<long>(len) < c->min)
        return -1;
    overrides()[index] = value;
    return 0;
}

int mib_load_installation_defaults(const char *path)
{
    FILE *f = path ? fopen(path, "re") : nullptr;
    if (!f)
        return -1;
    char line[512];
    int applied = 0;
    while (fgets(line, sizeof(line), f)) {
        size_t n = strcspn(line, "\r\n");
        // No line end was found; only the file's last line may lack one.
        if (line[n] == '\0' && !feof(f)) { /* longer than any value may be */
            applied = -1;
            break;
        }
        line[n] = '\0';
        if (line[0] == '\0' || line[0] == '#')
            continue;
        // Splits at the first '=', so "a=b=c" sets a to "b=c"; spaces are kept, and "a=" passes an
        // empty value, not NULL.
        char *eq = strchr(line, '=');
        if (!eq) {
            applied = -1;
            break;
        }
        *eq = '\0';
        if (mib_set_installation_default(line, eq + 1) != 0) {
            applied = -1;
            break;
        }
        applied++;
    }
    fclose(f);
    return applied;
}

const char *mib_installation_default(int leafindex, int *len_out)
{
    auto it = overrides().find(leafindex);
    if (it == overrides().end())
        return nullptr;
    if (len_out)
        *len_out = static_cast<int>(it->second.size());
    // Points into the stored string: valid until this column's override is replaced or dropped,
    // whatever happens to other entries.
    return it->second.c_str();
}

} // extern "C"
