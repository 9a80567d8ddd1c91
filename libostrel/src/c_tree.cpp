// Plain-function interface: tree nodes (cnode) and result maps (cmap).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_support.h"

using ostrel::TreeNode;
namespace c = ostrel::c;

namespace ostrel {
namespace c {

// The call uses up ap, so the caller must not read from it again and still owes the va_end. fmt
// follows the printf rules: a literal percent sign in a path is written twice.
int expand(std::string& out, const char* fmt, va_list ap) noexcept
{
    if (!fmt)
        return OSTREL_FAILURE;
    char* text = nullptr;
    // After a failure the content of text is undefined, so it must not be freed on this return.
    if (vasprintf(&text, fmt, ap) < 0)
        return OSTREL_NO_MEMORY;
    // assign can raise, and text is malloc memory that no destructor frees; an exception leaving
    // this noexcept function would also end the program.
    try {
        out.assign(text);
    } catch (...) {
        free(text);
        return OSTREL_NO_MEMORY;
    }
    free(text);
    return OSTREL_SUCCESS;
}

// *out must be null or a record from an earlier call, not an uninitialised pointer. The record
// points at node without copying it. A node it pointed at before is not deleted, so a caller
// reusing a record needs another pointer to free that tree.
int fillCnode(cnode** out, TreeNode* node) noexcept
{
    if (!node || !out)
        return OSTREL_FAILURE;
    // The name is copied before the record is touched, so running out of memory leaves *out and
    // its old val intact.
    char* val = strdup(node->name.c_str());
    if (!val)
        return OSTREL_NO_MEMORY;
    cnode* record = *out;
    if (!record) {
        record = static_cast<cnode*>(malloc(sizeof *record));
        if (!record) {
            free(val);
            return OSTREL_NO_MEMORY;
        }
    } else {
        free(record->val);
    }
    record->node = node;
    // This is a snapshot: children added later do not change the count until the record is filled
    // again.
    record->childCount = static_cast<uint32_t>(node->children.size());
    record->val = val;
    *out = record;
    return OSTREL_SUCCESS;
}

int toCmap(cmap** out, const std::map<std::string, std::string>& answer) noexcept
{
    if (!out)
        return OSTREL_SUCCESS;
    cmap* m = static_cast<cmap*>(calloc(1, sizeof *m));
    if (!m)
        return OSTREL_NO_MEMORY;
    if (!answer.empty()) {
        m->entries = static_cast<cmap_entry*>(calloc(answer.size(), sizeof *m->entries));
        if (!m->entries) {
            free(m);
            return OSTREL_NO_MEMORY;
        }
    }
    for (const auto& entry : answer) {
        cmap_entry& e = m->entries[m->count];
        e.key = strdup(entry.first.c_str());
        e.value = strdup(entry.second.c_str());
        // Counted before the check so that cmap_free reaches the half-filled entry too: if the key
        // was copied and the value was not, it frees the key, and free on the null value does
        // nothing.
        ++m->count;
        if (!e.key || !e.value) {
            cmap_free(m);
            return OSTREL_NO_MEMORY;
        }
    }
    // The caller's old map goes only now, so a failure above leaves it.
    cmap_free(*out);
    *out = m;
    return OSTREL_SUCCESS;
}

namespace {

// The value at the path: the name of the node's first child.
const std::string* leafValue(TreeNode* base, const std::string& path)
{
    if (!base)
        return nullptr;
    TreeNode* node = base->getPath(path);
    if (!node || node->children.empty())
        return nullptr;
    // The pointer reaches into the tree, so it must be used before that node changes or goes.
    return &node->children.front()->name;
}

} // namespace

int leafString(TreeNode* base, const std::string& path, char* buf, int len)
{
    const std::string* value = leafValue(base, path);
    if (!value || !buf)
        return OSTREL_FAILURE;
    // len counts the terminator: a value of 5 characters needs a len of 6, and with 5 the call
    // fails with buf untouched. Testing len <= 0 first keeps a negative length from becoming a
    // huge size_t in the cast.
    if (len <= 0 || value->size() >= static_cast<std::size_t>(len))
        return OSTREL_NO_MEMORY;
    memcpy(buf, value->c_str(), value->size() + 1);
    return OSTREL_SUCCESS;
}

int leafInt(TreeNode* base, const std::string& path, int* out)
{
    const std::string* value = leafValue(base, path);
    if (!value || !out)
        return OSTREL_FAILURE;
    // The target's long is 32 bits: a value above the int range is the
    // conversion's range error (INT_MAX stored); below it strtol clamps to
    // INT_MIN and that end is not reported.
    errno = 0;
    long long number = strtoll(value->c_str(), nullptr, 10);
    // "3000000000" stores 2147483647 and returns OSTREL_NO_MEMORY; "-3000000000" stores
    // -2147483648 and returns success. Text beyond long long needs no test of its own, as strtoll
    // stops at that type's limits.
    if (number > INT_MAX) {
        *out = INT_MAX;
        return OSTREL_NO_MEMORY;
    }
    *out = number < INT_MIN ? INT_MIN : static_cast<int>(number);
    return OSTREL_SUCCESS;
}

int leafInt64(TreeNode* base, const std::string& path, int64_t* out)
{
    const std::string* value = leafValue(base, path);
    if (!value || !out)
        return OSTREL_FAILURE;
    // strtoll does not clear errno on success, so an ERANGE left by an earlier call would be taken
    // for this one's.
    errno = 0;
    long long number = strtoll(value->c_str(), nullptr, 10);
    // Both ends are reported and *out stays as it was, for instance for "9223372036854775808", one
    // above the largest value.
    if (errno == ERANGE)
        return OSTREL_NO_MEMORY;
    *out = number;
    return OSTREL_SUCCESS;
}

} // namespace c
} // namespace ostrel

namespace {

TreeNode* nodeOf(cnode* n)
{
    return n ? n->node : nullptr;
}

// Largest (or smallest) child name, read like std::stoi.
int childExtreme(cnode* n, int* out, bool largest, const char* fmt, va_list ap)
{
    std::string path;
    int rc = c::expand(path, fmt, ap);
    if (rc != OSTREL_SUCCESS)
        return rc;
    return c::guard([&]() -> int {
        TreeNode* node = nodeOf(n) ? n->node->getPath(path) : nullptr;
        if (!node || node->children.empty() || !out)
            return OSTREL_FAILURE;
        int best = 0;
        bool first = true;
        for (const TreeNode* child : node->children) {
            int number;
            try {
                // One child whose name does not start with a number, or is outside int, fails the
                // whole call with *out untouched. stoi ignores trailing text, so "12abc" counts as
                // 12.
                number = std::stoi(child->name);
            } catch (const std::invalid_argument&) {
                return OSTREL_FAILURE;
            } catch (const std::out_of_range&) {
                return OSTREL_FAILURE;
            }
            // The first child is taken whatever its value; otherwise the starting 0 would win over
            // -5 and -3 when the largest is wanted, where the answer is -3.
            if (first || (largest ? number > best : number < best))
                best = number;
            first = false;
        }
        *out = best;
        return OSTREL_SUCCESS;
    });
}

} // namespace

extern "C" {

char* ostrel_quote_word(const char* word)
{
    if (!word)
        return nullptr;
    try {
        // The caller releases the result with free. Null stands for a failure of any kind as well
        // as for a null word.
        return strdup(ostrel::quoteWord(word).c_str());
    } catch (...) {
        return nullptr;
    }
}

ostrel_code_t cnode_init(cnode** out, const char* name)
{
    if (!name || !out)
        return OSTREL_FAILURE;
    return static_cast<ostrel_code_t>(c::guard([&]() -> int {
        auto* node = new TreeNode(name);
        int rc = c::fillCnode(out, node);
        // On failure no record refers to the new node, so it is deleted here; on success the
        // caller owns it through *out.
        if (rc != OSTREL_SUCCESS)
            delete node;
        return rc;
    }));
}

void cnode_free(cnode* n, int free_tree)
{
    if (!n)
        return;
    free(n->val);
    // Pass a nonzero free_tree only for the record that stands for the whole tree. Records from
    // cnode_get_child or cnode_set_path point into their parent's tree, so those are freed with 0.
    if (free_tree)
        delete n->node;
    free(n);
}

const char* cnode_get_val(cnode* n)
{
    return n ? n->val : nullptr;
}

uint32_t cnode_get_child_count(cnode* n)
{
    return n ? n->childCount : 0;
}

ostrel_code_t cnode_get_child_by_idx(cnode* parent, cnode** out, unsigned idx)
{
    TreeNode* node = nodeOf(parent);
    // The index is tested against the live child list, not the record's childCount, which may be
    // out of date.
    if (!node || idx >= node->children.size())
        return OSTREL_FAILURE;
    // The node was read above, so *out may be the parent record itself and one record can walk
    // down a tree, provided the root is kept elsewhere for freeing.
    return static_cast<ostrel_code_t>(c::fillCnode(out, node->children[idx]));
}

ostrel_code_t cnode_get_child(cnode* parent, cnode** out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    // va_end has to run before any return, so the code from expand is tested only after it.
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int {
        TreeNode* node = nodeOf(parent) ? parent->node->getPath(path) : nullptr;
        return node ? c::fillCnode(out, node) : OSTREL_FAILURE;
    }));
}

ostrel_code_t cnode_get_child_str(cnode* n, char* buf, int len, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int { return c::leafString(nodeOf(n), path, buf, len); }));
}

ostrel_code_t cnode_get_child_int(cnode* n, int* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int { return c::leafInt(nodeOf(n), path, out); }));
}

ostrel_code_t cnode_get_child_int64(cnode* n, int64_t* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int { return c::leafInt64(nodeOf(n), path, out); }));
}

ostrel_code_t cnode_get_child_max(cnode* n, int* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = childExtreme(n, out, true, fmt, ap);
    va_end(ap);
    return static_cast<ostrel_code_t>(rc);
}

ostrel_code_t cnode_get_child_min(cnode* n, int* out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int rc = childExtreme(n, out, false, fmt, ap);
    va_end(ap);
    return static_cast<ostrel_code_t>(rc);
}

ostrel_code_t cnode_child_exists(cnode* n, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int {
        // A null record or node is an error, kept apart from the "false" of a path that is not
        // there.
        if (!nodeOf(n))
            return OSTREL_FAILURE;
        return n->node->getPath(path) ? OSTREL_RESULT_TRUE : OSTREL_RESULT_FALSE;
    }));
}

ostrel_code_t cnode_set_path(cnode* parent, cnode** out, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string path;
    int rc = c::expand(path, fmt, ap);
    va_end(ap);
    if (rc != OSTREL_SUCCESS)
        return static_cast<ostrel_code_t>(rc);
    return static_cast<ostrel_code_t>(c::guard([&]() -> int {
        if (!nodeOf(parent))
            return OSTREL_FAILURE;
        // The tree changes before the record is filled, so a failure of fillCnode does not undo
        // the new path. The parent record's childCount is not refreshed.
        TreeNode* last = parent->node->setPath(path);
        return out ? c::fillCnode(out, last) : OSTREL_SUCCESS;
    }));
}

char* cmap_find(cmap* m, const char* key)
{
    if (!m || !key)
        return nullptr;
    // The value returned is the map's own memory: the caller must not free it, and it is gone
    // after cmap_free.
    for (int i = 0; i < m->count; ++i)
        if (m->entries[i].key && strcmp(m->entries[i].key, key) == 0)
            return m->entries[i].value;
    return nullptr;
}

void cmap_free(cmap* m)
{
    if (!m)
        return;
    for (int i = 0; i < m->count; ++i) {
        free(m->entries[i].key);
        free(m->entries[i].value);
    }
    free(m->entries);
    free(m);
}

} // extern "C"
