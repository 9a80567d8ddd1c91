/*
 * Turns one encoded request into an operation on the store and an answer of a fixed type. The
 * request number indexes a table that names its payload and answer types; RequestHandler::handle
 * looks it up, and apply decodes the payload, runs the matching case and fills the Answer field
 * the type calls for. encodeAnswer later picks the field by that type, so the two must agree.
 * Failures travel as exceptions: a path that does not split still gets an answer, while a payload
 * that does not decode becomes MalformedRequest for the caller.
 */
#include "requests.h"

#include "codec.h"

#include <new>

namespace cfgd {

namespace {

using P = PayloadType;
using A = AnswerType;

// A row's position is the request number on the wire, so rows must keep their order, and a new one
// goes at the end together with a larger kRequestKinds. Counting from 0, setPaths is 7 and
// teardown is 21, the number kTeardownKind repeats. The two type columns decide how the payload is
// decoded and whether a failure can be put into the answer.
const RequestKind kinds[kRequestKinds] = {
    {"getTmpl", P::Path, A::Map},
    {"getChildren", P::Path, A::Strings},
    {"getValues", P::Path, A::Strings},
    {"getValue", P::Path, A::String},
    {"getChildrenW", P::Path, A::Strings},
    {"getValuesW", P::Path, A::Strings},
    {"getValueW", P::Path, A::String},
    {"setPaths", P::Paths, A::Map},
    {"deletePaths", P::Paths, A::Map},
    {"movePaths", P::Paths, A::Map},
    {"validatePaths", P::Paths, A::Map},
    {"commit", P::Bool, A::Map},
    {"discard", P::None, A::Map},
    {"save", P::String, A::Map},
    {"exists", P::Path, A::Bool},
    {"existsW", P::Path, A::Bool},
    {"getChildrenStatusW", P::Path, A::Map},
    {"pathDeleted", P::Path, A::Bool},
    {"pathAdded", P::Path, A::Bool},
    {"pathChanged", P::Path, A::Bool},
    {"pathEffective", P::Path, A::Bool},
    {"teardown", P::None, A::Map},
    {"getChildrenE", P::Path, A::Strings},
    {"getValuesE", P::Path, A::Strings},
    {"getValueE", P::Path, A::String},
    {"loadDefCfg", P::None, A::Map},
    {"getTmplChildren", P::Path, A::Strings},
    {"getConfig", P::Path, A::Tree},
    {"getConfigW", P::Path, A::Tree},
    {"getMonitor", P::Path, A::Tree},
    {"setMonitorData", P::MonData, A::Map},
    {"getMonTmpl", P::Path, A::Map},
    {"getMonTmplChildren", P::Path, A::Strings},
    {"deleteMonitor", P::Path, A::Map},
    {"sendTrap", P::String, A::Map},
    {"registerTrap", P::String, A::Map},
    {"unregisterTrap", P::Path, A::Map},
    {"setMonitor", P::Tree, A::Map},
    {"getConfigLock", P::Bool, A::Bool},
    {"releaseConfigLock", P::None, A::Bool},
    {"loadCfg", P::String, A::Map},
    {"loadFactoryCfg", P::None, A::Map},
    {"execOpCommand", P::Path, A::String},
    {"getAllowed", P::Path, A::String},
    {"externalCommit", P::None, A::Bool},
    {"getMonitorLock", P::Bool, A::Bool},
    {"releaseMonitorLock", P::None, A::Bool},
    {"getCompletion", P::Path, A::Map},
    {"getShow", P::Show, A::String},
    {"getOperTmpl", P::Path, A::Map},
    {"getOperTmplChildren", P::Path, A::Strings},
    {"sessionChanged", P::None, A::Bool},
    {"isDefault", P::Path, A::Bool},
    {"isDefaultW", P::Path, A::Bool},
    {"getOperCompletion", P::Path, A::Map},
    {"getMonCompletion", P::Path, A::Map},
    {"unmarkCfgUnsaved", P::None, A::Bool},
    {"isUnsaved", P::None, A::Bool},
    {"expandVars", P::Path, A::String},
    {"getOperTmplFlag", P::Path, A::Map},
    {"getCompletionFlag", P::Path, A::Map},
    {"validateOperPath", P::Path, A::Map},
};

// The payload, decoded according to the kind.
struct Payload {
    // Just the member for the payload's type is filled; the others keep their defaults, so a case
    // in apply must read the one its table row names.
    std::vector<std::string> elements;
    std::vector<std::vector<std::string>> paths;
    std::string text;
    bool flag = false;
    NodePtr tree;
    MonDataPayload monData;
    CfgshowNode show;
};

// Lets the decoders' exceptions through: handle turns them into a failure answer or
// MalformedRequest, requestPath into an empty path.
Payload decodePayload(PayloadType type, const std::string& bytes, bool binary)
{
    Payload p;
    switch (type) {
    case P::None: {
        // A request without arguments still carries an archived integer. It is decoded and
        // dropped, so bytes that are no archive are rejected here as for the other types.
        int zero = 0;
        decodeArchive(bytes, binary, zero);
        break;
    }
    case P::Path: decodeArchive(bytes, binary, p.elements); break;
    case P::Paths: decodeArchive(bytes, binary, p.paths); break;
    case P::Bool: decodeArchive(bytes, binary, p.flag); break;
    case P::String: decodeArchive(bytes, binary, p.text); break;
    case P::MonData: p.monData = decodeMonData(bytes, binary); break;
    case P::Tree: p.tree = decodeTree(bytes, binary); break;
    case P::Show: decodeArchive(bytes, binary, p.show); break;
    }
    return p;
}

Answer mapAnswer(ResultMap map)
{
    Answer a;
    a.type = A::Map;
    a.map = std::move(map);
    return a;
}

Answer boolAnswer(bool flag)
{
    Answer a;
    a.type = A::Bool;
    a.flag = flag;
    return a;
}

Answer textAnswer(std::string text)
{
    Answer a;
    a.type = A::String;
    a.text = std::move(text);
    return a;
}

// A null node gives an empty list, so a path that does not exist and a node without children look
// the same to the client.
Answer namesAnswer(const Node* node)
{
    Answer a;
    a.type = A::Strings;
    if (node)
        for (const NodePtr& c : node->children)
            a.strings.push_back(c->name);
    return a;
}

// A root whose first child is the node at the path (a childless root when
// there is none); for an empty path, the root of the whole tree.
Answer treeAnswer(Node& tree, const Words& path)
{
    // Subtrees are cloned, so the answer owns its nodes and the store keeps its own. For the path
    // {system, login} the result is a fresh root holding a copy of login; system itself is not in
    // it.
    Answer a;
    a.type = A::Tree;
    a.tree = std::make_unique<Node>();
    if (path.empty()) {
        for (const NodePtr& c : tree.children)
            a.tree->children.push_back(c->clone());
    } else if (const Node* node = tree.find(path)) {
        a.tree->children.push_back(node->clone());
    }
    return a;
}

// A tree answer needs a root even when it is empty, because encodeAnswer dereferences the pointer.
Answer emptyAnswer(AnswerType type)
{
    Answer a;
    a.type = type;
    if (type == A::Tree)
        a.tree = std::make_unique<Node>();
    return a;
}

// One path that does not split throws out of the whole loop. For setPaths and deletePaths this
// happens before the store is called, so a list with one bad path changes nothing there.
std::vector<Words> splitPaths(const std::vector<std::vector<std::string>>& paths)
{
    std::vector<Words> out;
    for (const auto& p : paths)
        out.push_back(splitPathElements(p));
    return out;
}

// Compares the children of one path in both trees, in two passes where the second overwrites the
// first. With active children a and b, and working children b (edited) and c, the first pass gives
// a deleted, b unchanged; the second turns b into changed and adds c as added. Either node may be
// null: without a working node all are deleted, without an active one all are added.
ResultMap childrenStatus(const Node* working, const Node* active)
{
    ResultMap out;
    if (active)
        for (const NodePtr& c : active->children)
            out[c->name] = (working && working->child(c->name)) ? "unchanged" : "deleted";
    if (working) {
        for (const NodePtr& c : working->children) {
            const Node* before = active ? active->child(c->name) : nullptr;
            out[c->name] = !before ? "added" : sameTree(*c, *before) ? "unchanged" : "changed";
        }
    }
    return out;
}

} // namespace

const RequestKind* requestKind(unsigned kind)
{
    return kind < kRequestKinds ? &kinds[kind] : nullptr;
}

// Decodes the payload separately from handle, so the server can compare the path with a pending
// fault's before the request is applied. Errors just give an empty path here; reporting them is
// left to handle.
Words requestPath(unsigned kind, const std::string& payload, bool binary)
{
    const RequestKind* rk = requestKind(kind);
    if (!rk || rk->payload != P::Path)
        return {};
    try {
        return splitPathElements(decodePayload(P::Path, payload, binary).elements);
    } catch (const std::exception&) {
        return {};
    }
}

// The catch clauses go from specific to general: invalid_argument and bad_alloc derive from
// std::exception, so the last clause would take them if it came first. It covers any other
// standard exception out of apply, whether from decoding or from the store.
Answer RequestHandler::handle(const std::string& sid, unsigned kind, const std::string& payload, bool binary)
{
    const RequestKind* rk = requestKind(kind);
    if (!rk)
        return mapAnswer(failureMap("unknown request kind " + std::to_string(kind)));
    try {
        return apply(sid, kind, payload, binary);
    } catch (const std::invalid_argument& e) {
        // A path text that does not split (bad escape).
        if (rk->answer == A::Map)
            return mapAnswer(failureMap(std::string(rk->name) + ": bad path: " + e.what()));
        // The other answer types have no room for an error text, so a bad path reads like an
        // absent node: an empty list, an empty string, false or a bare root.
        return emptyAnswer(rk->answer);
    } catch (const std::bad_alloc&) {
        throw MalformedRequest(std::string(rk->name) + ": payload announces absurd sizes");
    } catch (const std::exception& e) {
        throw MalformedRequest(std::string(rk->name) + ": malformed payload: " + e.what());
    }
}

// The kind must be below kRequestKinds, since it indexes the table unchecked; handle has tested
// that.
Answer RequestHandler::apply(const std::string& sid, unsigned kind, const std::string& bytes, bool binary)
{
    const RequestKind& rk = kinds[kind];
    Payload p = decodePayload(rk.payload, bytes, binary);
    // Kinds 36 and 58 carry path payloads that are not looked up in a tree: the first is ignored,
    // the second handed back as it came. Leaving them unsplit keeps a bad escape from failing
    // them.
    const bool pathKind = rk.payload == P::Path && kind != 36 && kind != 58;
    const Words path = pathKind ? splitPathElements(p.elements) : Words();
    Store& s = store_;

    switch (kind) {
    // A leaf's values are its children's names, so children and values read alike.
    case 1: case 2: case 22: case 23: return namesAnswer(s.active().find(path));
    case 4: case 5: return namesAnswer(s.working(sid).find(path));
    // A value is the name of the node's first child. A missing node and one without children both
    // answer an empty string.
    case 3: case 24: case 6: {
        const Node* node = (kind == 6 ? s.working(sid) : s.active()).find(path);
        return textAnswer(node && !node->children.empty() ? node->children.front()->name : "");
    }
    case 7: return mapAnswer(s.setPaths(sid, splitPaths(p.paths)));
    case 8: return mapAnswer(s.deletePaths(sid, splitPaths(p.paths)));
    case 9: return mapAnswer(failureMap("movePaths: not supported"));
    // Checks no more than that each path splits and has at least one word; the store is not
    // consulted.
    case 10: {
        for (const Words& w : splitPaths(p.paths))
            if (w.empty())
                return mapAnswer(failureMap("validatePaths: empty path"));
        return mapAnswer(successMap());
    }
    case 11: return mapAnswer(s.commit(sid));
    case 12: return mapAnswer(s.discard(sid));
    case 13: return mapAnswer(s.save());
    case 14: case 20: return boolAnswer(s.active().find(path) != nullptr);
    case 15: return boolAnswer(s.working(sid).find(path) != nullptr);
    case 16: return mapAnswer(childrenStatus(s.working(sid).find(path), s.active().find(path)));
    case 17: return boolAnswer(s.active().find(path) && !s.working(sid).find(path));
    case 18: return boolAnswer(!s.active().find(path) && s.working(sid).find(path));
    // With at least one side missing, the pointers are compared: both null is no change, one null
    // is a change. Two existing nodes always have different addresses, so their contents are
    // compared instead.
    case 19: {
        const Node* before = s.active().find(path);
        const Node* after = s.working(sid).find(path);
        return boolAnswer(!before || !after ? before != after : !sameTree(*before, *after));
    }
    case kTeardownKind: {
        s.endSession(sid);
        ResultMap m = successMap();
        m["teardown"] = "1";
        return mapAnswer(m);
    }
    case 25: case 40: case 41:
        return mapAnswer(failureMap(std::string(rk.name) + ": not supported"));
    case 27: return treeAnswer(s.active(), path);
    case 28: return treeAnswer(s.working(sid), path);
    case 29: return treeAnswer(s.monitor(), path);
    // The record holds a pointer, which an archive may carry as null, so it is tested before use.
    case 30: {
        if (!p.monData.tree)
            return mapAnswer(failureMap("setMonitor: no tree"));
        return mapAnswer(s.setMonitor(*p.monData.tree));
    }
    case 33: return mapAnswer(s.deleteMonitor(path));
    // The trap must be recorded before success is answered: on success the server relays the last
    // trap in the store.
    case 34: {
        if (p.text.empty())
            return mapAnswer(failureMap("sendTrap: empty trap"));
        s.recordTrap(p.text);
        return mapAnswer(successMap());
    }
    case 35: s.registerTrap(p.text); return mapAnswer(successMap());
    case 36: return mapAnswer(successMap());
    case 37: return mapAnswer(s.setMonitor(*p.tree));
    case 38: return boolAnswer(s.takeConfigLock(sid));
    case 39: return boolAnswer(s.releaseConfigLock(sid));
    case 45: return boolAnswer(s.takeMonitorLock(sid));
    case 46: return boolAnswer(s.releaseMonitorLock(sid));
    case 42: return textAnswer(s.opCommand(joinPlain(path)));
    // The path comes from the show record, not from the elements used by path requests. A diff
    // ignores the show type and hands both nodes to renderDiff, even if null. Otherwise any mode
    // but WORKING reads the active tree, and a missing node gives an empty text.
    case 48: {
        const Words at = splitPathElements(p.show.path);
        std::string text;
        const bool commands = p.show.showType == CFGD_GET_SHOW_COMMANDS
            || p.show.showType == CFGD_GET_SHOW_COMMANDS_HIDEINFO;
        if (p.show.confMode == CFGD_GET_SHOW_DIFF) {
            text = renderDiff(s.active().find(at), s.working(sid).find(at), at);
        } else {
            Node& tree = p.show.confMode == CFGD_GET_SHOW_WORKING ? s.working(sid) : s.active();
            if (const Node* node = tree.find(at))
                text = commands ? renderCommands(*node, at) : renderBraces(*node);
        }
        return textAnswer(text);
    }
    case 51: return boolAnswer(s.sessionChanged(sid));
    case 56: s.markSaved(); return boolAnswer(true);
    case 57: return boolAnswer(s.unsaved());
    case 58: return textAnswer(p.elements.empty() ? "" : p.elements.front());
    case 61: return mapAnswer(path.empty() ? failureMap("validateOperPath: empty path") : successMap());
    default:
        // Templates, completions, allowed values, defaults, external commit:
        // nothing here backs them, so they answer an empty value.
        return emptyAnswer(rk.answer);
    }
}

// Reads the field that answer.type names, so whoever fills an Answer must set both. A tree answer
// must hold a non-null root.
std::string encodeAnswer(const Answer& answer, bool binary)
{
    switch (answer.type) {
    case A::Map: return encodeArchive(answer.map, binary);
    case A::Strings: return encodeArchive(answer.strings, binary);
    case A::String: return encodeArchive(answer.text, binary);
    case A::Bool: return encodeArchive(answer.flag, binary);
    case A::Tree: return encodeTree(*answer.tree, binary);
    }
    return std::string();
}

} // namespace cfgd
