// Plain-function interface: sessions, reads, writes, locks, traps and
// commands, each a thin wrapper over the class interface behind an
// exception boundary.
#include <cstdlib>
#include <cstring>

#include "c_support.h"

using ostrel::Ostrel;
using ostrel::TreeNode;
namespace c = ostrel::c;

namespace {

enum class Tree { Active, Working, Monitor };

ostrel_code_t code(int rc)
{
    return static_cast<ostrel_code_t>(rc);
}

// The tree returned belongs to the caller, and both callers put it in a unique_ptr at once. It may
// be null, which they report as a failure. Call this inside guard, since the reads can raise.
TreeNode* fetch(Ostrel* o, Tree which, const std::string& path)
{
    switch (which) {
    case Tree::Active:
        return o->getConfiguration(path);
    case Tree::Working:
        return o->getWorking(path);
    case Tree::Monitor:
        break;
    }
    return o->getMonitoring(path);
}

// Fetches a whole tree and hands it over through a cnode record. On entry *out must be null or a
// record from an earlier call, because fillCnode reuses what it finds there.
ostrel_code_t getTree(Ostrel* o, cnode** out, Tree which, const std::string& path)
{
    if (!o || !out)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        std::unique_ptr<TreeNode> tree(fetch(o, which, path));
        if (!tree)
            return OSTREL_FAILURE;
        int rc = c::fillCnode(out, tree.get());
        // From here the record in *out holds the tree, and the caller frees both with cnode_free
        // and a nonzero free_tree. If fillCnode failed, the unique_ptr still owns the tree and
        // deletes it.
        if (rc == OSTREL_SUCCESS)
            tree.release();
        return rc;
    }));
}

// The value getters fetch the node at the path and read its first child.
template <class Read> ostrel_code_t getLeaf(Ostrel* o, Tree which, const std::string& path, Read read)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        std::unique_ptr<TreeNode> tree(fetch(o, which, path));
        if (!tree)
            return OSTREL_FAILURE;
        // read runs while the unique_ptr still holds the tree, so it must copy the value out: a
        // pointer into a node would dangle once this lambda returns.
        return read(tree.get());
    }));
}

ostrel_code_t getStr(Ostrel* o, Tree which, const std::string& path, char* buf, int len)
{
    return getLeaf(o, which, path, [&](TreeNode* node) -> int { return c::leafString(node, "", buf, len); });
}

ostrel_code_t getInt(Ostrel* o, Tree which, const std::string& path, int* out)
{
    return getLeaf(o, which, path, [&](TreeNode* node) -> int { return c::leafInt(node, "", out); });
}

ostrel_code_t getInt64(Ostrel* o, Tree which, const std::string& path, int64_t* out)
{
    return getLeaf(o, which, path, [&](TreeNode* node) -> int { return c::leafInt64(node, "", out); });
}

// Each text becomes a path of one element.
bool collectPaths(char** paths, int count, Ostrel::Paths& out)
{
    // A count of 0 is accepted even with a null array and gives an empty list; a negative count,
    // or a positive one without an array, is refused.
    if (count < 0 || (count > 0 && !paths))
        return false;
    for (int i = 0; i < count; ++i) {
        // One null element refuses the whole call; the callers then drop the partly filled list
        // unused.
        if (!paths[i])
            return false;
        out.push_back(Ostrel::Path{paths[i]});
    }
    return true;
}

// Answer map in *out on success, dropped on refusal.
int mapOnSuccess(bool success, cmap** out, const Ostrel::ResultMap& answer)
{
    // On a refusal *out is not touched, so a map from an earlier call can still be there: callers
    // must look at the code before reading the map.
    if (!success)
        return OSTREL_FAILURE;
    return c::toCmap(out, answer);
}

} // namespace

extern "C" {

// *out is written only once the constructor has returned, so when that raises the caller's pointer
// keeps its old value. The handle is released with ostrel_free.
ostrel_code_t ostrel_init(ostrel_t** out)
{
    if (!out)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        *out = new Ostrel();
        return OSTREL_SUCCESS;
    }));
}

void ostrel_free(ostrel_t* o)
{
    delete o; // the destructor never raises
}

// The texts are string literals, which the caller must not free. A value outside the five codes
// gives null, so test before printing. As labels of one switch, the five codes must keep distinct
// values.
const char* ostrel_str_code(int rc)
{
    switch (rc) {
    case OSTREL_RESULT_TRUE:
        return "Operation result true";
    case OSTREL_RESULT_FALSE:
        return "Operation result false";
    case OSTREL_SUCCESS:
        return "Operation successful";
    case OSTREL_FAILURE:
        return "Operation failed";
    case OSTREL_NO_MEMORY:
        return "Not enough memory";
    default:
        return nullptr;
    }
}

// On success the caller owns the fetched tree through *out.
ostrel_code_t ostrel_get_config(ostrel_t* o, cnode** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getTree(o, out, Tree::Active, path);
}

ostrel_code_t ostrel_get_working(ostrel_t* o, cnode** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getTree(o, out, Tree::Working, path);
}

ostrel_code_t ostrel_get_monitor(ostrel_t* o, cnode** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getTree(o, out, Tree::Monitor, path);
}

// len is the full size of buf, terminator included: the value "eth0" needs at least 5, and a
// smaller buffer gives OSTREL_NO_MEMORY rather than a cut text.
ostrel_code_t ostrel_get_config_str(ostrel_t* o, char* buf, int len, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getStr(o, Tree::Active, path, buf, len);
}

ostrel_code_t ostrel_get_working_str(ostrel_t* o, char* buf, int len, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getStr(o, Tree::Working, path, buf, len);
}

ostrel_code_t ostrel_get_monitor_str(ostrel_t* o, char* buf, int len, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getStr(o, Tree::Monitor, path, buf, len);
}

ostrel_code_t ostrel_get_config_int(ostrel_t* o, int* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt(o, Tree::Active, path, out);
}

ostrel_code_t ostrel_get_working_int(ostrel_t* o, int* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt(o, Tree::Working, path, out);
}

ostrel_code_t ostrel_get_monitor_int(ostrel_t* o, int* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt(o, Tree::Monitor, path, out);
}

// A value beyond 64 bits gives OSTREL_NO_MEMORY and leaves *out alone, unlike the int getters,
// which store a clamped value.
ostrel_code_t ostrel_get_config_int64(ostrel_t* o, int64_t* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt64(o, Tree::Active, path, out);
}

ostrel_code_t ostrel_get_working_int64(ostrel_t* o, int64_t* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt64(o, Tree::Working, path, out);
}

ostrel_code_t ostrel_get_monitor_int64(ostrel_t* o, int64_t* out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    return getInt64(o, Tree::Monitor, path, out);
}

ostrel_code_t ostrel_exists_config(ostrel_t* o, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    // A completed check answers with one of the two result codes, not with OSTREL_SUCCESS, so
    // callers must compare with those codes; an exception still comes back as an error code.
    return code(c::guard([&]() -> int { return o->exists(path) ? OSTREL_RESULT_TRUE : OSTREL_RESULT_FALSE; }));
}

ostrel_code_t ostrel_exists_working(ostrel_t* o, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->existsW(path) ? OSTREL_RESULT_TRUE : OSTREL_RESULT_FALSE; }));
}

ostrel_code_t ostrel_get_config_tmpl(ostrel_t* o, cmap** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::ResultMap answer;
        o->getTmpl(Ostrel::Path{path}, answer);
        // Only exceptions and toCmap decide the code: what the answer map says is not looked at,
        // so the caller has to read it.
        return c::toCmap(out, answer);
    }));
}

ostrel_code_t ostrel_get_monitor_tmpl(ostrel_t* o, cmap** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::ResultMap answer;
        o->getMonTmpl(Ostrel::Path{path}, answer);
        return c::toCmap(out, answer);
    }));
}

ostrel_code_t ostrel_session_changed(ostrel_t* o)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->sessionChanged() ? OSTREL_RESULT_TRUE : OSTREL_RESULT_FALSE; }));
}

ostrel_code_t ostrel_set_paths(ostrel_t* o, cmap** out, char** paths, int count)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::Paths list;
        if (!collectPaths(paths, count, list))
            return OSTREL_FAILURE;
        Ostrel::ResultMap answer;
        const bool success = o->setPaths(list, answer);
        // A refusal hands its map (with the daemon's "message") to the
        // caller and fails, so a map left from an earlier call can never
        // pass for this call's success.
        int rc = c::toCmap(out, answer);
        // Running out of memory here outranks the daemon's answer: setPaths has already run, so
        // OSTREL_NO_MEMORY does not tell whether the paths were set.
        if (rc != OSTREL_SUCCESS)
            return rc;
        return success ? OSTREL_SUCCESS : OSTREL_FAILURE;
    }));
}

ostrel_code_t ostrel_delete_paths(ostrel_t* o, cmap** out, char** paths, int count)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::Paths list;
        if (!collectPaths(paths, count, list))
            return OSTREL_FAILURE;
        Ostrel::ResultMap answer;
        const bool success = o->deletePaths(list, answer);
        // Unlike in ostrel_set_paths, a refusal leaves *out alone and its answer map is not passed
        // on.
        return mapOnSuccess(success, out, answer);
    }));
}

ostrel_code_t ostrel_commit(ostrel_t* o, cmap** out, int flag)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::ResultMap answer;
        const bool success = o->commit(answer, flag != 0);
        return mapOnSuccess(success, out, answer);
    }));
}

ostrel_code_t ostrel_discard(ostrel_t* o, cmap** out)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::ResultMap answer;
        o->discard(answer);
        // The outcome is read from the map. Only an entry "success" with exactly the text "1"
        // counts, so a missing entry or the text "true" is a failure and the map is dropped.
        const auto it = answer.find("success");
        return mapOnSuccess(it != answer.end() && it->second == "1", out, answer);
    }));
}

ostrel_code_t ostrel_set_monitor(ostrel_t* o, cmap** out, cnode* tree)
{
    // The record and the node behind it must both be there; neither is freed here, so they stay
    // with the caller.
    if (!o || !tree || !tree->node)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        Ostrel::ResultMap answer;
        if (tree->node->parent) {
            // An inner node would drag its ancestors into the archive
            // through its parent member: send a rooted copy.
            TreeNode copy(*tree->node);
            o->setMonitor(copy, answer);
        } else {
            o->setMonitor(*tree->node, answer);
        }
        return c::toCmap(out, answer);
    }));
}

ostrel_code_t ostrel_delete_monitor(ostrel_t* o, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    // A false answer and any exception other than bad_alloc both come back as OSTREL_FAILURE, so
    // the caller cannot tell them apart.
    return code(c::guard([&]() -> int { return o->deleteMonitor(path) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_get_config_lock(ostrel_t* o, int flag)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->getConfigLock(flag != 0) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_get_monitor_lock(ostrel_t* o, int flag)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->getMonitorLock(flag != 0) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_release_config_lock(ostrel_t* o)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->releaseConfigLock() ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_release_monitor_lock(ostrel_t* o)
{
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->releaseMonitorLock() ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_send_trap(ostrel_t* o, const char* name, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o || !name)
        return OSTREL_FAILURE;
    // Only the path is formatted: name is passed on as it stands, so percent signs in it have no
    // effect.
    return code(c::guard([&]() -> int { return o->sendTrap(name, path) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_register_trap(ostrel_t* o, const char* name, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o || !name)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int { return o->registerTrap(name, path, false) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_unregister_trap(ostrel_t* o, const char* name, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o || !name)
        return OSTREL_FAILURE;
    // The arguments mirror the call in ostrel_register_trap, down to the final false; change the
    // two together.
    return code(c::guard([&]() -> int { return o->unregisterTrap(name, path, false) ? OSTREL_SUCCESS : OSTREL_FAILURE; }));
}

ostrel_code_t ostrel_exec_command(ostrel_t* o, char** out, const char* fmt, ...)
{
    OSTREL_EXPAND_PATH(fmt);
    if (!o)
        return OSTREL_FAILURE;
    return code(c::guard([&]() -> int {
        std::string output;
        // The command runs even when out is null; its output is then thrown away.
        o->execOpCommand(Ostrel::Path{path}, output);
        if (out) {
            // The copy is malloc memory that the caller releases with free, and it ends at the
            // first zero byte in the output. If it cannot be made, the command has already run all
            // the same.
            char* copy = strdup(output.c_str());
            if (!copy)
                return OSTREL_NO_MEMORY;
            *out = copy;
        }
        return OSTREL_SUCCESS;
    }));
}

} // extern "C"
