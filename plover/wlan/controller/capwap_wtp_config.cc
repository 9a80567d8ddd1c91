/*
 * capwap_wtp_config.cc - the configuration thread: command lists, the
 * hand-over of a task from the main thread, and the thread that deletes the
 * subtrees the daemon manages, sets a task's paths and commits them through
 * its own configuration-daemon session.
 *
 * Writing a configuration can take long; doing it here keeps the main
 * loop's timers, echoes and retransmissions going. The thread touches no
 * table row and nothing of cglob; it shares only the hand-over object,
 * whose flags and task live under its mutex.
 */
#include "capwap.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ostrel.h"

/* ---- command lists ----------------------------------------------------- */

static const char HIDDEN[] = "<hidden>";

// Returns an empty list that the caller owns and passes on to wtp_cmdlist_free or
// wtp_config_handover. The three arrays run in parallel: entry i has its full command in cmds, its
// plain secret or NULL in secrets, and in shown the length of the part that may be logged.
extern "C" wtp_cmdlist_t *wtp_cmdlist_new(void)
{
    auto *l = static_cast<wtp_cmdlist_t *>(calloc(1, sizeof(wtp_cmdlist_t)));
    if (!l) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot allocate 'config'");
        return nullptr;
    }
    l->capacity = 64;
    l->cmds = static_cast<char **>(calloc(static_cast<size_t>(l->capacity), sizeof(char *)));
    l->secrets = static_cast<char **>(calloc(static_cast<size_t>(l->capacity), sizeof(char *)));
    l->shown = static_cast<int *>(calloc(static_cast<size_t>(l->capacity), sizeof(int)));
    if (!l->cmds || !l->secrets || !l->shown) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot allocate 'data'");
        // The zeroed struct makes this work on a half-built list: count is 0, so the loop in
        // wtp_cmdlist_free touches no array, and free(NULL) does nothing for an array that was not
        // allocated.
        wtp_cmdlist_free(l);
        return nullptr;
    }
    return l;
}

extern "C" void wtp_cmdlist_free(wtp_cmdlist_t *l)
{
    if (!l)
        return;
    for (int i = 0; i < l->count; i++) {
        // The command text of such an entry holds the quoted secret as well, so both strings are
        // overwritten before their memory goes back to the heap. Entries without a secret are just
        // freed.
        if (l->secrets[i]) {
            capwap_wipe(l->secrets[i], strlen(l->secrets[i]));
            capwap_wipe(l->cmds[i], strlen(l->cmds[i]));
        }
        free(l->secrets[i]);
        free(l->cmds[i]);
    }
    free(l->cmds);
    free(l->secrets);
    free(l->shown);
    free(l);
}

// Makes room for one more entry and returns 0 when it cannot. The arrays double from 64, so a full
// list of 64 becomes 128; a list whose capacity is already above 1 << 24 is refused, which keeps
// the doubled value well inside an int.
static int grow(wtp_cmdlist_t *l)
{
    if (l->count < l->capacity)
        return 1;
    if (l->capacity > (1 << 24))
        return 0;
    size_t n = static_cast<size_t>(l->capacity) * 2;
    auto *cmds = static_cast<char **>(realloc(l->cmds, n * sizeof(char *)));
    if (!cmds)
        return 0;
    // Each new pointer is stored at once, because realloc has already released the old block. If a
    // later realloc fails, the list is still valid: some arrays are larger than needed, and
    // capacity keeps its old value until all three have grown.
    l->cmds = cmds;
    auto *secrets = static_cast<char **>(realloc(l->secrets, n * sizeof(char *)));
    if (!secrets)
        return 0;
    l->secrets = secrets;
    auto *shown = static_cast<int *>(realloc(l->shown, n * sizeof(int)));
    if (!shown)
        return 0;
    l->shown = shown;
    l->capacity = static_cast<int>(n);
    return 1;
}

// Writes entry i into out in a form fit for a log. An entry with a secret is cut at its stored
// path length and gets the marker instead of the value: a b "xyz" with shown 3 becomes a b
// <hidden>. An index out of range gives an empty string.
extern "C" const char *wtp_cmdlist_show(const wtp_cmdlist_t *l, int i, char *out, int size)
{
    if (size <= 0)
        return "";
    out[0] = '\0';
    const char *cmd = wtp_cmdlist_get(l, i);
    if (!cmd)
        return out;
    if (!l->secrets[i])
        return capwap_log_safe(nullptr, cmd, static_cast<int>(strlen(cmd)), out, size);
    std::string shown(cmd, static_cast<size_t>(l->shown[i]));
    shown += " ";
    shown += HIDDEN;
    return capwap_log_safe(nullptr, shown.data(), static_cast<int>(shown.size()), out, size);
}

/* Appends cmd (taken over) with its secret (taken over, or NULL). */
static int append(wtp_cmdlist_t *l, char *cmd, char *secret, int shown)
{
    // On failure nothing has been stored and the strings still belong to the caller, which has to
    // free them. Ownership passes only when 1 is returned.
    if (!grow(l))
        return 0;
    l->cmds[l->count] = cmd;
    l->secrets[l->count] = secret;
    l->shown[l->count] = shown;
    l->count++;
    // The entry is logged through wtp_cmdlist_show, not from cmd directly, so a secret stays out
    // of the debug log too.
    char text[256];
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Command '%s' added sucessfully",
               wtp_cmdlist_show(l, l->count - 1, text, sizeof(text)));
    return 1;
}

/* The formatted text (malloc'ed), or NULL (logged). */
static char *vformat(const char *fmt, va_list ap)
{
    char *out = nullptr;
    if (vasprintf(&out, fmt, ap) < 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot format configuration");
        return nullptr;
    }
    return out;
}

static void cannot_add(const char *shown)
{
    char safe[200];
    capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot add command '%s'",
               capwap_log_safe(nullptr, shown, static_cast<int>(strlen(shown)), safe, sizeof(safe)));
}

extern "C" int wtp_cmdlist_add(wtp_cmdlist_t *l, const char *fmt, ...)
{
    if (!l || !fmt)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    char *cmd = vformat(fmt, ap);
    va_end(ap);
    if (!cmd)
        return 0;
    // The failed append left cmd with this function, so it is logged first and freed afterwards.
    if (!append(l, cmd, nullptr, 0)) {
        cannot_add(cmd);
        free(cmd);
        return 0;
    }
    return 1;
}

// Adds "path secret", where fmt and its arguments give only the path. The value is quoted here, so
// callers pass it plain; it must not be part of the formatted path, which is logged in clear. The
// list keeps its own copy of the plain value for later scrubbing.
extern "C" int wtp_cmdlist_add_secret(wtp_cmdlist_t *l, const char *secret, const char *fmt, ...)
{
    if (!l || !fmt || !secret)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    char *path = vformat(fmt, ap);
    va_end(ap);
    if (!path)
        return 0;
    std::string shown = std::string(path) + " " + HIDDEN;
    char *quoted = ostrel_quote_word(secret);
    char *copy = strdup(secret);
    char *cmd = nullptr;
    // When asprintf fails the content of cmd is undefined, so it is reset to NULL before the
    // common error branch tests, wipes and frees it.
    if (quoted && copy && asprintf(&cmd, "%s %s", path, quoted) < 0)
        cmd = nullptr;
    // This length marks where the secret begins in cmd. wtp_cmdlist_show cuts there and
    // names_secret_path compares up to there, so it must be the length of the path without the
    // following space.
    int shown_len = static_cast<int>(strlen(path));
    free(path);
    if (quoted) {
        capwap_wipe(quoted, strlen(quoted));
        free(quoted);
    }
    // A failure of quoting, copying, formatting or appending ends here. After a failed append the
    // strings are still ours, so they are wiped and freed, and the message uses the text built
    // earlier with the marker in place of the value.
    if (!cmd || !copy || !append(l, cmd, copy, shown_len)) {
        if (cmd)
            capwap_wipe(cmd, strlen(cmd));
        if (copy)
            capwap_wipe(copy, strlen(copy));
        free(cmd);
        free(copy);
        cannot_add(shown.c_str());
        return 0;
    }
    return 1;
}

extern "C" int wtp_cmdlist_count(const wtp_cmdlist_t *l)
{
    return l ? l->count : 0;
}

extern "C" const char *wtp_cmdlist_get(const wtp_cmdlist_t *l, int i)
{
    if (!l || i < 0 || i >= l->count)
        return nullptr;
    return l->cmds[i];
}

static void scrub_word(std::string &s, const std::string &word)
{
    // An empty word would match at every position, so the loop would keep inserting markers.
    if (word.empty())
        return;
    // The search resumes behind the inserted marker, 8 characters on, so the marker itself is not
    // searched again. Without that step a word such as "hid" would be found inside each marker and
    // the loop would not end.
    for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + sizeof(HIDDEN) - 1))
        s.replace(at, word.size(), HIDDEN);
}

/* Every form in which the daemon may echo a secret: the quoted word, its
 * escaped body without the quotes, and the plain value. */
static void scrub_all(const wtp_cmdlist_t *l, std::string &text)
{
    for (int i = 0; l && i < l->count; i++) {
        if (!l->secrets[i])
            continue;
        char *quoted = ostrel_quote_word(l->secrets[i]);
        if (quoted) {
            std::string q(quoted);
            capwap_wipe(quoted, strlen(quoted));
            free(quoted);
            // The quoted form goes first so that its quotes vanish with it. Replacing the plain
            // value first could leave the quotes standing around the marker.
            scrub_word(text, q);
            if (q.size() >= 2)
                scrub_word(text, q.substr(1, q.size() - 2));
            capwap_wipe(&q[0], q.size());
        }
        scrub_word(text, l->secrets[i]);
    }
}

/* Whether text names the path of one of the list's secret commands. */
static bool names_secret_path(const wtp_cmdlist_t *l, const std::string &text)
{
    // The test for shown > 0 matters because an empty path would be found in any text, and every
    // value would then be hidden.
    for (int i = 0; l && i < l->count; i++)
        if (l->secrets[i] && l->shown[i] > 0 &&
            text.find(std::string(l->cmds[i], static_cast<size_t>(l->shown[i]))) != std::string::npos)
            return true;
    return false;
}

// Replaces the list's secrets in text in place; text must be NUL-terminated and size is the size
// of its whole buffer. The result can be longer than the input, since a two-character secret
// becomes eight characters, so the work is done on a string and cut to size - 1 characters at the
// end.
extern "C" void wtp_cmdlist_scrub(const wtp_cmdlist_t *l, char *text, int size)
{
    if (!l || !text || size <= 0)
        return;
    std::string s(text);
    scrub_all(l, s);
    snprintf(text, static_cast<size_t>(size), "%s", s.c_str());
    capwap_wipe(&s[0], s.size());
}

/* ---- the thread's work ------------------------------------------------- */

static ostrel_t *session_of(zemo_config_t *c)
{
    return static_cast<ostrel_t *>(c->ostrel);
}

/* Success of a result map: "failure" not exactly "1", "success" present
 * and not exactly "0". */
static bool map_success(cmap *m)
{
    // A missing map means there was no answer to judge, which counts as a refusal. With a map,
    // "failure" set to "1" outweighs whatever "success" says.
    if (!m)
        return false;
    const char *failure = cmap_find(m, "failure");
    const char *success = cmap_find(m, "success");
    return !(failure && strcmp(failure, "1") == 0) && success && strcmp(success, "0") != 0;
}

/* A refusal entry's value as a log or report may show it: secrets of the
 * task hidden in every form before anything is cut, and the whole value
 * hidden when the entry names a secret path (the daemon may quote the
 * value in a form no scrub knows). Control characters escaped. */
static const char *entry_text(const wtp_cmdlist_t *task, const char *key, const char *value,
                              char *out, int size)
{
    std::string v(value ? value : "");
    if (names_secret_path(task, v) || (key && names_secret_path(task, key)))
        v = HIDDEN;
    else
        scrub_all(task, v);
    capwap_log_safe(nullptr, v.data(), static_cast<int>(v.size()), out, size);
    capwap_wipe(&v[0], v.size());
    return out;
}

/* The map's message, made safe for a log. */
static const char *map_message(cmap *m, const wtp_cmdlist_t *task, char *out, int size)
{
    const char *msg = m ? cmap_find(m, "message") : nullptr;
    return entry_text(task, "message", msg ? msg : "no answer", out, size);
}

/* Logs every entry of a refusal map but "success" and "failure". */
static void log_entries(cmap *m, const wtp_cmdlist_t *task)
{
    for (int i = 0; m && i < m->count; i++) {
        const char *k = m->entries[i].key, *v = m->entries[i].value;
        if (!k || strcmp(k, "success") == 0 || strcmp(k, "failure") == 0)
            continue;
        // The key is scrubbed on a copy. entry_text below gets the original key, because it looks
        // for a secret command's path in it, and a replacement inside the key could hide that
        // match.
        std::string key(k);
        scrub_all(task, key);
        char safe_key[128], safe_value[128];
        capwap_log(CAPWAP_LOG_ERR, nullptr, "...'%s' -> %s",
                   capwap_log_safe(nullptr, key.data(), static_cast<int>(key.size()), safe_key,
                                   sizeof(safe_key)),
                   entry_text(task, k, v, safe_value, sizeof(safe_value)));
    }
}

/* Keeps why a task failed for the controller; a second failure of the
 * same task is added to the first. */
static void note_failure(char *failure, int size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void note_failure(char *failure, int size, const char *fmt, ...)
{
    size_t used = strlen(failure);
    // Needs room for the separator, at least one character and the final NUL; otherwise the text
    // stays as it is. failure must already be a terminated string, empty for a new task.
    if (used + 3 >= static_cast<size_t>(size))
        return;
    if (used > 0) {
        // Copies the separator with its NUL but advances by 2, so the new text overwrites that
        // NUL. With 5 characters present, "; " fills bytes 5 and 6 and the text starts at byte 7.
        memcpy(failure + used, "; ", 3);
        used += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(failure + used, static_cast<size_t>(size) - used, fmt, ap);
    va_end(ap);
}

/* Adds "path" to the list when the thread's working configuration has it:
 * the daemon refuses a whole delete for one absent path. */
static bool add_present(ostrel_t *o, wtp_cmdlist_t *list, const std::string &path)
{
    // An absent path counts as success, since there is nothing to delete. False is left for a list
    // that could not take the path, which makes delete_list give up.
    if (ostrel_exists_working(o, "%s", path.c_str()) != OSTREL_RESULT_TRUE)
        return true;
    return wtp_cmdlist_add(list, "%s", path.c_str()) == 1;
}

// Calls each with the quoted name of every ethernet port, in index order, and stops at the first
// call that returns 0. The result is 1 only if there was at least one port and all calls
// succeeded. The name is freed right after the call, so a callback that needs it longer must copy
// it.
extern "C" int wtp_config_ethernet_ports(void *session, int (*each)(void *ctx, const char *port),
                                         void *ctx)
{
    ostrel_t *o = static_cast<ostrel_t *>(session);
    cnode *eth = nullptr;
    if (!o || ostrel_get_monitor(o, &eth, "interfaces ethernet") != OSTREL_SUCCESS || !eth) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot get 'interfaces ethernet'");
        cnode_free(eth, 1);
        return 0;
    }
    uint32_t ports = cnode_get_child_count(eth);
    bool ok = ports > 0;
    if (!ok)
        capwap_log(CAPWAP_LOG_ERR, nullptr, "No 'interfaces ethernet' found");
    for (uint32_t i = 0; ok && i < ports; i++) {
        cnode *port = nullptr;
        if (cnode_get_child_by_idx(eth, &port, i) != OSTREL_SUCCESS || !port) {
            capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot get 'interface ethernet' %u", i);
            ok = false;
            break;
        }
        // The quoted copy is made before the node is freed, so the callback does not depend on the
        // node. A NULL name ends the walk as a failure.
        char *name = ostrel_quote_word(cnode_get_val(port));
        cnode_free(port, 0);
        ok = name && each(ctx, name);
        free(name);
    }
    cnode_free(eth, 1);
    return ok ? 1 : 0;
}

/* The bridge-group paths of VLAN bridge brN on every ethernet port. */
struct bridge_ports {
    ostrel_t *o;
    wtp_cmdlist_t *list;
    int n;
};

static int add_bridge_port(void *ctx, const char *port)
{
    // For port eth0 and n = 5 the path is "interfaces ethernet eth0 vif 5 bridge-group bridge
    // br5": the bridge number serves as the vif number too.
    auto *b = static_cast<bridge_ports *>(ctx);
    std::string path = std::string("interfaces ethernet ") + port + " vif " + std::to_string(b->n) +
                       " bridge-group bridge br" + std::to_string(b->n);
    return add_present(b->o, b->list, path) ? 1 : 0;
}

static bool add_bridge_ports(ostrel_t *o, wtp_cmdlist_t *list, int n)
{
    bridge_ports b{o, list, n};
    return wtp_config_ethernet_ports(o, add_bridge_port, &b) == 1;
}

/* Whether name is exactly "br<number>"; the number in *n. */
static bool bridge_number(const char *name, int *n)
{
    int used = 0;
    // The count from %n is not part of sscanf's result, so 1 means that the number was read. For
    // "br12" used is 4 and name[4] is the end, so it matches; for "br12a" name[4] is 'a' and the
    // name is rejected.
    return name && sscanf(name, "br%d%n", n, &used) == 1 && used > 2 &&
           name[used] == '\0';
}

/* Every subtree the daemon manages that the working configuration holds;
 * NULL when the list cannot be built. */
static wtp_cmdlist_t *delete_list(ostrel_t *o)
{
    wtp_cmdlist_t *list = wtp_cmdlist_new();
    if (!list)
        return nullptr;
    bool ok = true;
    /* No bridge configured at all is no failure: nothing to delete. */
    if (ostrel_exists_config(o, "interfaces bridge") != OSTREL_RESULT_FALSE) {
        // Only a clear FALSE skips this block. A failed query comes in here as well, and the get
        // that follows then decides whether the list can be built.
        cnode *bridges = nullptr;
        ostrel_code_t rc = ostrel_get_config(o, &bridges, "interfaces bridge");
        if (rc != OSTREL_SUCCESS || !bridges) {
            capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot get 'interfaces bridge' '%d'", rc);
            ok = false;
        }
        uint32_t count = ok ? cnode_get_child_count(bridges) : 0;
        for (uint32_t i = 0; ok && i < count; i++) {
            cnode *br = nullptr;
            if (cnode_get_child_by_idx(bridges, &br, i) != OSTREL_SUCCESS || !br)
                continue;
            int n = 0;
            // br0 and names of another form are passed over, so their bridge subtrees are not put
            // on the list. For a match both the bridge and its port memberships are listed; if the
            // ports cannot be walked, the whole list fails.
            if (bridge_number(cnode_get_val(br), &n) && n != 0)
                ok = add_present(o, list, "interfaces bridge br" + std::to_string(n)) &&
                     add_bridge_ports(o, list, n);
            cnode_free(br, 0);
        }
        cnode_free(bridges, 1);
    }
    static const char *const managed[] = {
        "interfaces wlan", "controllers wlan", "system wlan band-steering", "system wlan radius",
        "system leds", "system login user admin authentication", "service ssh", "service telnet",
        "service gui", "service kyt disable",
    };
    for (const char *path : managed)
        if (ok)
            ok = add_present(o, list, path);
    if (!ok) {
        wtp_cmdlist_free(list);
        return nullptr;
    }
    return list;
}

// Deletes the listed paths in the session only; the commit in apply_task puts them into effect
// together with the new settings. A refused delete is noted in failure but does not end the task,
// as process calls apply_task either way. An empty list makes no request.
static void delete_managed(ostrel_t *o, wtp_cmdlist_t *list, char *failure, int size)
{
    cmap *m = nullptr;
    char msg[200];
    if (list->count > 0) {
        ostrel_code_t rc = ostrel_delete_paths(o, &m, list->cmds, list->count);
        if (rc != OSTREL_SUCCESS || !map_success(m)) {
            // No task is passed because these paths were built by delete_list and carry no
            // secrets; the helpers accept a NULL list. The text is copied into msg, so why stays
            // valid after the map is freed.
            const char *why = m ? map_message(m, nullptr, msg, sizeof(msg)) : ostrel_str_code(rc);
            capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot delete configuration: '%s'", why);
            note_failure(failure, size, "Cannot delete configuration: '%s'", why);
            cmap_free(m);
            return;
        }
    }
    cmap_free(m);
    capwap_log(CAPWAP_LOG_INFO, nullptr, "Configuration deleted successfully");
}

/* Sets the task's paths and commits when the session changed. A refused
 * set is discarded, never committed; why goes into failure. */
static void apply_task(ostrel_t *o, const wtp_cmdlist_t *task, char *failure, int size)
{
    cmap *m = nullptr;
    char msg[200]; /* fits the failure text with its words */
    ostrel_code_t rc = OSTREL_SUCCESS;
    // A task without commands still goes on to the check for changes below, so the deletes alone
    // can be committed.
    if (task->count > 0)
        rc = ostrel_set_paths(o, &m, task->cmds, task->count);
    if (task->count > 0 && (rc != OSTREL_SUCCESS || !map_success(m))) {
        // The message is taken out before the map is freed, since its text belongs to the map.
        map_message(m, task, msg, sizeof(msg));
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot add paths because...");
        log_entries(m, task);
        note_failure(failure, size, "Cannot add paths because '%s'", msg);
        cmap_free(m);
        m = nullptr;
        // The discard also drops the deletes made earlier in this session, so a refused task
        // leaves no half-changed working configuration for the next one.
        if (ostrel_discard(o, &m) != OSTREL_SUCCESS)
            capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot discard configuration");
        cmap_free(m);
        return;
    }
    cmap_free(m);
    m = nullptr;
    // If the deletes and sets add up to no change there is nothing to commit, and the task ends
    // without a failure.
    if (ostrel_session_changed(o) != OSTREL_RESULT_TRUE)
        return;
    rc = ostrel_commit(o, &m, 1);
    if (rc != OSTREL_SUCCESS || !map_success(m)) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot commit paths because...");
        log_entries(m, task);
        note_failure(failure, size, "Cannot commit paths because '%s'",
                     m ? map_message(m, task, msg, sizeof(msg)) : ostrel_str_code(rc));
    } else {
        capwap_log(CAPWAP_LOG_INFO, nullptr, "Commands successfully commited");
    }
    cmap_free(m);
}

/* The thread's session, replaced when its transport failed (a restarted
 * configuration daemon, a stream out of step); NULL while the daemon is
 * not back. */
static ostrel_t *live_session(zemo_config_t *c)
{
    ostrel_t *o = session_of(c);
    // The query serves as a probe here: whether the session has changes does not matter, only that
    // the call itself got through.
    if (o && ostrel_session_changed(o) != OSTREL_FAILURE)
        return o;
    if (o) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Configuration session lost");
        ostrel_free(o);
        // Cleared at once, because the new session may fail to open. The next task then finds NULL
        // and tries to connect again, and the freed session is not used or freed a second time.
        c->ostrel = nullptr;
    }
    o = nullptr;
    if (ostrel_init(&o) != OSTREL_SUCCESS || !o)
        return nullptr;
    c->ostrel = o;
    capwap_log(CAPWAP_LOG_INFO, nullptr, "Configuration session renewed");
    return o;
}

// Carries out one task: session, delete list, delete, set and commit. Without a session or a
// delete list it stops before anything is changed. The reason goes into failure, and the task
// itself stays with config_thread, which frees it.
static void process(zemo_config_t *c, wtp_cmdlist_t *task, char *failure, int size)
{
    ostrel_t *o = live_session(c);
    if (!o) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot reach the configuration daemon");
        note_failure(failure, size, "Cannot reach the configuration daemon");
        return;
    }
    wtp_cmdlist_t *del = delete_list(o);
    if (!del) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot populate configuration");
        note_failure(failure, size, "Cannot populate configuration");
        return;
    }
    delete_managed(o, del, failure, size);
    wtp_cmdlist_free(del);
    apply_task(o, task, failure, size);
}

static void *config_thread(void *arg)
{
    auto *c = static_cast<zemo_config_t *>(arg);
    capwap_log(CAPWAP_LOG_INFO, nullptr, "Configuration thread started");
    pthread_mutex_lock(&c->mutex);
    // wtp_config_start waits for this flag on the same condition variable that announces tasks,
    // hence the broadcast.
    c->started = 1;
    pthread_cond_broadcast(&c->cond);
    while (c->run) {
        capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Configuration thread waiting for new tasks");
        // The loop tests again after each wakeup, since a wait may return without cause and the
        // variable is shared by several events.
        while (c->run && !c->task)
            pthread_cond_wait(&c->cond, &c->mutex);
        if (!c->run)
            break;
        wtp_cmdlist_t *task = c->task;
        // Emptying the slot makes the thread the owner of the task. A handover during the work
        // then stores its list in the slot and does not free the one in use.
        c->task = nullptr;
        // The lock is released for the long part, so the main thread can hand over, poll or
        // request a stop without waiting for the daemon. The failure text is collected in a local
        // buffer for the same reason.
        pthread_mutex_unlock(&c->mutex);

        capwap_log(CAPWAP_LOG_INFO, nullptr, "Processing configuration task");
        char failure[sizeof(c->failure)] = "";
        process(c, task, failure, sizeof(failure));
        wtp_cmdlist_free(task);

        pthread_mutex_lock(&c->mutex);
        // A task without failure leaves the stored text alone, so the reason of an earlier task
        // that has not been fetched yet is not lost. A new failure replaces it.
        if (failure[0])
            memcpy(c->failure, failure, sizeof(c->failure));
        /* Done only when no newer task waits: the state machine moves on
         * once the last configuration handed over is in place. */
        c->pending = c->task != nullptr;
        c->done = c->task == nullptr;
        capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Configuration task processed");
    }
    pthread_mutex_unlock(&c->mutex);
    capwap_log(CAPWAP_LOG_INFO, nullptr, "Configuration thread ended");
    return nullptr;
}

/* ---- start, stop, hand-over -------------------------------------------- */

extern "C" zemo_config_t *wtp_config_start(void)
{
    auto *c = static_cast<zemo_config_t *>(calloc(1, sizeof(zemo_config_t)));
    if (!c) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot allocate 'zemo_config'");
        return nullptr;
    }
    ostrel_t *o = nullptr;
    // The first session is opened before the thread exists, so an unreachable daemon makes the
    // start fail. Once the thread runs, the session is used by the thread alone until
    // wtp_config_stop has joined it, which is why it needs no lock.
    if (ostrel_init(&o) != OSTREL_SUCCESS || !o) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot initialize 'ostrel'");
        free(c);
        return nullptr;
    }
    c->ostrel = o;
    if (pthread_mutex_init(&c->mutex, nullptr) != 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot create configuration task");
        ostrel_free(o);
        free(c);
        return nullptr;
    }
    if (pthread_cond_init(&c->cond, nullptr) != 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot create configuration task");
        pthread_mutex_destroy(&c->mutex);
        ostrel_free(o);
        free(c);
        return nullptr;
    }
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Starting configuration task");
    // Must be set before the thread is created; with run still 0 the thread would leave its loop
    // at once.
    c->run = 1;
    int err = pthread_create(&c->thread, nullptr, config_thread, c);
    if (err != 0) {
        capwap_log(CAPWAP_LOG_ERR, nullptr, "Cannot start configuration task");
        pthread_cond_destroy(&c->cond);
        pthread_mutex_destroy(&c->mutex);
        ostrel_free(o);
        free(c);
        return nullptr;
    }
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Waiting configuration task");
    pthread_mutex_lock(&c->mutex);
    while (!c->started)
        pthread_cond_wait(&c->cond, &c->mutex);
    pthread_mutex_unlock(&c->mutex);
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Configuration task started successfully");
    return c;
}

// Stops the thread and frees everything, including c, which must not be used afterwards. A task in
// progress is finished first, so the join can take as long as a commit; a task still waiting in
// the slot is dropped without being applied.
extern "C" void wtp_config_stop(zemo_config_t *c)
{
    if (!c)
        return;
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Stopping configuration task");
    pthread_mutex_lock(&c->mutex);
    // Changed under the mutex so that the thread cannot miss it between testing run and starting
    // to wait.
    c->run = 0;
    pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
    pthread_join(c->thread, nullptr);
    wtp_cmdlist_free(c->task);
    c->task = nullptr;
    pthread_cond_destroy(&c->cond);
    pthread_mutex_destroy(&c->mutex);
    capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Configuration task successfully stopped");
    ostrel_free(session_of(c));
    free(c);
}

// Takes over list in every case, even when c is NULL, so the caller must not touch it afterwards.
// A task the thread has not picked up yet is replaced: each task is applied after the managed
// subtrees are deleted, so only the newest matters. list must not be NULL, as the thread wakes for
// a non-NULL task only.
extern "C" void wtp_config_handover(zemo_config_t *c, wtp_cmdlist_t *list)
{
    if (!c) {
        wtp_cmdlist_free(list);
        return;
    }
    pthread_mutex_lock(&c->mutex);
    if (c->task) {
        capwap_log(CAPWAP_LOG_DEBUG, nullptr, "Deleting old configuration");
        wtp_cmdlist_free(c->task);
    }
    c->task = list;
    c->pending = 1;
    // Withdraws a completion that has not been fetched yet, so that wtp_config_check_done reports
    // only after this newer task.
    c->done = 0;
    pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
}

extern "C" int wtp_config_pending(void)
{
    zemo_config_t *c = cglob->config;
    if (!c)
        return 0;
    pthread_mutex_lock(&c->mutex);
    int pending = c->pending;
    pthread_mutex_unlock(&c->mutex);
    return pending;
}

// Meant to be polled: it fetches the completion flag and the failure text in one locked step and
// clears them, so each completion is reported once. The finished event is sent after a failed task
// too, but only in the data check state; in other states the completion is simply used up.
extern "C" void wtp_config_check_done(capwap_wtp_t *wtp)
{
    zemo_config_t *c = cglob->config;
    if (!c || !wtp)
        return;
    char failure[sizeof(c->failure)];
    pthread_mutex_lock(&c->mutex);
    int done = c->done;
    c->done = 0;
    memcpy(failure, c->failure, sizeof(failure));
    // While a newer task is outstanding the text stays stored and is reported with the final
    // completion.
    if (done)
        c->failure[0] = '\0';
    pthread_mutex_unlock(&c->mutex);
    // From here on the mutex is free and the local copy is used. An event handler that handed over
    // a task while the lock was held would block on it.
    if (!done)
        return;
    if (failure[0])
        capwap_wtp_info_msg(3, "%s", failure);
    if (wtp->state == CAPWAP_STATE_DATA_CHECK)
        capwap_dispatch_event(wtp, CAPWAP_EVT_MIB_CONF_FINISHED, nullptr, 0);
}

// Does no work itself but leaves the sync to ZEMO_SYNC_TIMER, so the caller is not held up by it.
extern "C" void wtp_config_schedule_sync(capwap_wtp_t *wtp)
{
    capwap_log(CAPWAP_LOG_DEBUG, wtp, "%s: wtp %p", "wtp_config_schedule_sync",
               static_cast<void *>(wtp));
    capwap_timer_restart_or_start(wtp, ZEMO_SYNC_TIMER, 0);
}
