// Python module "libostrel": the class "Ostrel" over a daemon session, for
// the platform's scripts.
#include <boost/python.hpp>

#include <memory>

#include "ostrel.h"
#include "text.h"

namespace bp = boost::python;
using ostrel::Ostrel;
using ostrel::TreeNode;
using ostrel::python::fromText;
using ostrel::python::isText;
using ostrel::python::toText;

namespace {

using OstrelPtr = std::shared_ptr<Ostrel>;

// Deepest dictionary accepted by setMonitor: a dictionary that contains
// itself must not recurse without end.
constexpr unsigned maxDictDepth = 1024;

// --- constructors ---

// One argument: None makes a default session, a text names the session;
// anything else is refused the way the class refuses it (logged, left
// without connection).
OstrelPtr makeOne(const bp::object& arg)
{
    // The cast passes make_shared a typed const void*, so None takes the same constructor as the
    // refused values below. The null pointer is what tells the two cases apart.
    if (arg.is_none())
        return std::make_shared<Ostrel>(static_cast<const void*>(nullptr));
    if (isText(arg))
        return std::make_shared<Ostrel>(toText(arg));
    return std::make_shared<Ostrel>(static_cast<const void*>(arg.ptr()));
}

OstrelPtr makeDefault()
{
    return std::make_shared<Ostrel>();
}

// The host is taken as a plain object, so a Python value of the wrong type still matches this
// form. toText then raises TypeError if it is neither str nor bytes.
OstrelPtr makeTcp(const bp::object& host, unsigned port)
{
    return std::make_shared<Ostrel>(toText(host), port);
}

OstrelPtr makeSidTcp(const bp::object& sid, const bp::object& host, unsigned port)
{
    return std::make_shared<Ostrel>(toText(sid), toText(host), port);
}

// --- conversions ---

bp::dict toDict(const Ostrel::ResultMap& map)
{
    // Keys and values pass through fromText, so bytes that are not UTF-8 cannot make the
    // conversion of an answer fail.
    bp::dict d;
    for (const auto& entry : map)
        d[fromText(entry.first)] = fromText(entry.second);
    return d;
}

bp::list toList(const std::vector<std::string>& names)
{
    bp::list l;
    for (const std::string& name : names)
        l.append(fromText(name));
    return l;
}

// The whole text becomes the path's single element. It is not split at spaces here, so "a b c"
// gives one element and not three.
Ostrel::Path onePath(const bp::object& path)
{
    return Ostrel::Path{toText(path)};
}

// A later child of the same name replaces an earlier one.
bp::dict treeToDict(const TreeNode& node, bool full)
{
    bp::dict d;
    // A child without children maps to None. When full is false, a child whose only child is a
    // leaf collapses to that leaf's name: a node "a" holding just "b" gives {"a": "b"}, but {"a":
    // {"b": None}} when full. Everything else becomes a nested dictionary.
    for (const TreeNode* child : node.children) {
        const bp::object key = fromText(child->name);
        if (child->children.empty())
            d[key] = bp::object();
        else if (!full && child->children.size() == 1 && child->children[0]->children.empty())
            d[key] = fromText(child->children[0]->name);
        else
            d[key] = treeToDict(*child, full);
    }
    return d;
}

// Reduces a short-form dictionary to the simplest value: {} becomes True, {"x": None} becomes "x",
// and {"x": "y"} stays a dictionary because its value is not None. Callers of the short form must
// therefore expect a bool, a str or a dict.
bp::object shorten(const bp::dict& d)
{
    if (bp::len(d) == 0)
        return bp::object(true);
    if (bp::len(d) == 1) {
        bp::list keys = d.keys();
        // None is how treeToDict marks a leaf, so only a lone leaf is reduced to its name.
        if (bp::object(d[keys[0]]).is_none())
            return keys[0];
    }
    return d;
}

// Gives the text after the last space: "a b c" yields "c", a path without spaces is returned
// whole, and one ending in a space yields an empty string.
std::string lastWord(const std::string& path)
{
    const std::size_t space = path.rfind(' ');
    return space == std::string::npos ? path : path.substr(space + 1);
}

enum class Tree { Active, Working, Monitor };

// Common body of the three dictionary getters: fetches the chosen tree, converts it with
// treeToDict and, unless full is set, reduces it with shorten.
bp::object treeDict(Ostrel& o, const bp::object& pathArg, bool full, Tree which)
{
    const std::string path = toText(pathArg);
    // The getter's raw pointer is owned from here on, so the tree is deleted on every return and
    // also when a conversion throws. The names have been copied into Python strings by then.
    std::unique_ptr<TreeNode> tree(which == Tree::Active    ? o.getConfiguration(path)
                                   : which == Tree::Working ? o.getWorking(path)
                                                            : o.getMonitoring(path));
    // No tree gives None in the short form, while a tree without children gives True through
    // shorten, so scripts can tell the two apart. The full form gives an empty dictionary for
    // both.
    if (!tree)
        return full ? bp::object(bp::dict()) : bp::object();
    // A monitoring root "val" whose first child repeats the path's last word yields True, even in
    // the full form. For the path "a b" that is a root "val" with the first child "b". The
    // emptiness test must come before children[0] is read.
    if (which == Tree::Monitor && tree->name == "val" && !tree->children.empty() &&
        tree->children[0]->name == lastWord(path))
        return bp::object(true);
    bp::dict d = treeToDict(*tree, full);
    return full ? bp::object(d) : shorten(d);
}

bp::object getConfigurationDict(Ostrel& o, const bp::object& path, bool full)
{
    return treeDict(o, path, full, Tree::Active);
}

bp::object getWorkingDict(Ostrel& o, const bp::object& path, bool full)
{
    return treeDict(o, path, full, Tree::Working);
}

bp::object getMonitoringDict(Ostrel& o, const bp::object& path, bool full)
{
    return treeDict(o, path, full, Tree::Monitor);
}

// Roughly the reverse of treeToDict: each text key becomes a child of node, a dictionary value is
// filled in below that child, and a text value becomes its single leaf. Any other value, None
// included, adds nothing, so the key stays a leaf.
void fillFromDict(TreeNode& node, const bp::dict& d, unsigned depth)
{
    // The outermost dictionary has depth 0, so 1025 nested levels pass and the next one raises
    // ValueError. The Python error has to be set before the throw, which only carries it back to
    // the interpreter.
    if (depth > maxDictDepth) {
        PyErr_SetString(PyExc_ValueError, "libostrel: dictionary nested too deep");
        bp::throw_error_already_set();
    }
    // items() gives a separate list of pairs, which can be indexed and does not change if the
    // dictionary does.
    bp::list items = d.items();
    const long count = bp::len(items);
    for (long i = 0; i < count; ++i) {
        bp::object key = items[i][0];
        bp::object value = items[i][1];
        // A key that is not text is logged and skipped together with everything under it; the
        // remaining keys are still added.
        if (!isText(key)) {
            ostrel::log("-- Key invalid\n");
            continue;
        }
        TreeNode* child = node.addChild(toText(key));
        bp::extract<bp::dict> inner(value);
        if (inner.check())
            fillFromDict(*child, inner(), depth + 1);
        else if (isText(value))
            child->addChild(toText(value));
    }
}

// Accepts only a dictionary with exactly one key, which becomes the root of the tree that is sent.
// Any other argument returns False before the session is called.
bool setMonitor(Ostrel& o, const bp::object& arg)
{
    bp::extract<bp::dict> asDict(arg);
    if (!asDict.check())
        return false;
    bp::dict d = asDict();
    if (bp::len(d) != 1)
        return false;
    TreeNode scratch("monit");
    fillFromDict(scratch, d, 0);
    // The length check above does not cover this: a single key that is not text was skipped by
    // fillFromDict and leaves scratch without children.
    if (scratch.children.size() != 1)
        return false;
    // Moves the only child out of scratch. The list must be cleared so that scratch no longer
    // holds a node that top now deletes, and the parent link is reset because scratch is not part
    // of the tree being sent.
    std::unique_ptr<TreeNode> top(scratch.children[0]);
    scratch.children.clear();
    top->parent = nullptr;
    Ostrel::ResultMap answer;
    o.setMonitor(*top, answer);
    // The result comes from the answer map. A missing "success" entry reads as an empty string and
    // so counts as failure.
    return answer["success"] == "1";
}

// --- methods ---

bp::object getValue(Ostrel& o, const bp::object& p) { return fromText(o.getValue(toText(p))); }
bp::object getValueW(Ostrel& o, const bp::object& p) { return fromText(o.getValueW(toText(p))); }

// One text is one path; a list or tuple gives one path per element.
Ostrel::Paths pathsOf(const bp::object& arg)
{
    Ostrel::Paths paths;
    // Text has to be tested first because it is a sequence too: without this, "ab" would turn into
    // the two paths "a" and "b".
    if (isText(arg)) {
        paths.push_back(onePath(arg));
        return paths;
    }
    // An argument without a length, such as None or a number, raises TypeError here.
    const long count = bp::len(arg);
    for (long i = 0; i < count; ++i) {
        bp::object element = arg[i];
        // An element that is not text goes in as its str() form, so 5 becomes the path "5". Bytes
        // must not take that way, since Python 3 would turn b"a" into the text "b'a'".
        paths.push_back(Ostrel::Path{isText(element) ? toText(element)
                                                     : toText(bp::str(element))});
    }
    return paths;
}

// Only the bool reaches Python; the answer map is there for the call and is dropped afterwards.
// deletePaths works the same way.
bool setPaths(Ostrel& o, const bp::object& arg)
{
    Ostrel::ResultMap answer;
    return o.setPaths(pathsOf(arg), answer);
}

bool deletePaths(Ostrel& o, const bp::object& arg)
{
    Ostrel::ResultMap answer;
    return o.deletePaths(pathsOf(arg), answer);
}

// Here and in the wrappers below, text arguments are converted before the member is called, so a
// wrong type raises TypeError without reaching the session.
bool exists(Ostrel& o, const bp::object& p) { return o.exists(toText(p)); }
bool existsW(Ostrel& o, const bp::object& p) { return o.existsW(toText(p)); }
bp::object expandVars(Ostrel& o, const bp::object& a, const bp::object& b)
{
    return fromText(o.expandVars(toText(a), toText(b)));
}
bool pathDeleted(Ostrel& o, const bp::object& p) { return o.pathDeleted(toText(p)); }
bool pathAdded(Ostrel& o, const bp::object& p) { return o.pathAdded(toText(p)); }
bool pathChanged(Ostrel& o, const bp::object& p) { return o.pathChanged(toText(p)); }
bool teardown(Ostrel& o) { return o.teardown(); }
bool deleteMonitor(Ostrel& o, const bp::object& p) { return o.deleteMonitor(toText(p)); }
bool sendTrap(Ostrel& o, const bp::object& name, const bp::object& args)
{
    return o.sendTrap(toText(name), toText(args));
}
bool registerTrap(Ostrel& o, const bp::object& name, const bp::object& command, bool runpy)
{
    return o.registerTrap(toText(name), toText(command), runpy);
}
bool unregisterTrap(Ostrel& o, const bp::object& name, const bp::object& command, bool runpy)
{
    return o.unregisterTrap(toText(name), toText(command), runpy);
}
bool getConfigLock(Ostrel& o, bool flag) { return o.getConfigLock(flag); }
bool releaseConfigLock(Ostrel& o) { return o.releaseConfigLock(); }
bp::object execOpCommand(Ostrel& o, const bp::object& c) { return fromText(o.execOpCommand(toText(c))); }
bool externalCommit(Ostrel& o) { return o.externalCommit(); }
bool getMonitorLock(Ostrel& o, bool flag) { return o.getMonitorLock(flag); }
bool releaseMonitorLock(Ostrel& o) { return o.releaseMonitorLock(); }
bool unmarkCfgUnsaved(Ostrel& o) { return o.unmarkCfgUnsaved(); }
bool isUnsaved(Ostrel& o) { return o.isUnsaved(); }
bp::object getShow(Ostrel& o, const bp::object& p, const bp::object& type, const bp::object& mode)
{
    return fromText(o.getShow(toText(p), toText(type), toText(mode)));
}
bool sessionChanged(Ostrel& o) { return o.sessionChanged(); }
bool isDefault(Ostrel& o, const bp::object& p) { return o.isDefault(toText(p)); }
bool isDefaultW(Ostrel& o, const bp::object& p) { return o.isDefaultW(toText(p)); }

// None means the call failed; a call that succeeds with nothing to report gives an empty
// dictionary. Scripts should compare with None and not test for truth.
bp::object getTmpl(Ostrel& o, const bp::object& p)
{
    Ostrel::ResultMap answer;
    if (!o.getTmpl(onePath(p), answer))
        return bp::object();
    return toDict(answer);
}

// The member is a template argument, so each instantiation is a plain function that def can
// register. A failed call gives None, a successful one without names an empty list.
template <bool (Ostrel::*Member)(const Ostrel::Path&, std::vector<std::string>&)>
bp::object names(Ostrel& o, const bp::object& p)
{
    std::vector<std::string> out;
    if (!(o.*Member)(onePath(p), out))
        return bp::object();
    return toList(out);
}

// Unlike discard and loadCfg, this has no None case: the answer is returned as it stands, and the
// script reads the outcome from the dictionary.
bp::object commit(Ostrel& o, bool flag)
{
    Ostrel::ResultMap answer;
    o.commit(answer, flag);
    return toDict(answer);
}

bp::object discard(Ostrel& o)
{
    Ostrel::ResultMap answer;
    if (!o.discard(answer))
        return bp::object();
    return toDict(answer);
}

bp::object loadCfg(Ostrel& o, const bp::object& file, bool commitAfter)
{
    Ostrel::ResultMap answer;
    if (!o.loadCfg(toText(file), answer, commitAfter))
        return bp::object();
    return toDict(answer);
}

bp::object getMonTmpl(Ostrel& o, const bp::object& p)
{
    Ostrel::ResultMap answer;
    if (!o.getMonTmpl(onePath(p), answer))
        return bp::object();
    return toDict(answer);
}

} // namespace

// The name given here must match the file name of the built extension, because Python derives the
// init function it looks for from it.
BOOST_PYTHON_MODULE(libostrel)
{
    using bp::arg;
    // Instances are held by shared_ptr, matching what the make functions return. noncopyable keeps
    // Boost.Python from registering a conversion that copies a session, and no_init leaves
    // construction to the functions registered below.
    bp::class_<Ostrel, OstrelPtr, boost::noncopyable> cls("Ostrel", bp::no_init);
    // Boost.Python tries the constructors last-registered first: the
    // one-argument form (None, a session id, or anything else) goes first so
    // that it never shadows the others.
    cls.def("__init__", bp::make_constructor(&makeOne))
        .def("__init__", bp::make_constructor(&makeDefault))
        .def("__init__", bp::make_constructor(&makeTcp))
        .def("__init__", bp::make_constructor(&makeSidTcp));

    // The wrappers are free functions, so "self" names their leading Ostrel& parameter. Methods
    // registered without arg names take positional arguments only. The names and defaults given
    // here are part of the scripts' interface: loadCfg's last parameter is the keyword "commit"
    // and defaults to True.
    cls.def("getValue", &getValue)
        .def("getValueW", &getValueW)
        .def("setPaths", &setPaths)
        .def("deletePaths", &deletePaths)
        .def("exists", &exists)
        .def("existsW", &existsW)
        .def("expandVars", &expandVars)
        .def("pathDeleted", &pathDeleted)
        .def("pathAdded", &pathAdded)
        .def("pathChanged", &pathChanged)
        .def("teardown", &teardown)
        .def("deleteMonitor", &deleteMonitor)
        .def("sendTrap", &sendTrap, (arg("self"), arg("name"), arg("args") = ""))
        .def("registerTrap", &registerTrap, (arg("self"), arg("name"), arg("command"), arg("runpy") = true))
        .def("unregisterTrap", &unregisterTrap, (arg("self"), arg("name"), arg("command"), arg("runpy") = true))
        .def("getConfigLock", &getConfigLock, (arg("self"), arg("flag") = false))
        .def("releaseConfigLock", &releaseConfigLock)
        .def("execOpCommand", &execOpCommand)
        .def("externalCommit", &externalCommit)
        .def("getMonitorLock", &getMonitorLock, (arg("self"), arg("flag") = false))
        .def("releaseMonitorLock", &releaseMonitorLock)
        .def("unmarkCfgUnsaved", &unmarkCfgUnsaved)
        .def("isUnsaved", &isUnsaved)
        .def("getShow", &getShow)
        .def("sessionChanged", &sessionChanged)
        .def("isDefault", &isDefault)
        .def("isDefaultW", &isDefaultW)
        .def("getTmpl", &getTmpl)
        .def("getChildren", &names<&Ostrel::getChildren>)
        .def("getChildrenW", &names<&Ostrel::getChildrenW>)
        .def("getValues", &names<&Ostrel::getValues>)
        .def("getValuesW", &names<&Ostrel::getValuesW>)
        .def("commit", &commit, (arg("self"), arg("flag") = false))
        .def("discard", &discard)
        .def("setMonitor", &setMonitor)
        .def("loadCfg", &loadCfg, (arg("self"), arg("file"), arg("commit") = true))
        .def("getMonTmpl", &getMonTmpl)
        .def("getConfigurationDict", &getConfigurationDict, (arg("self"), arg("path"), arg("full") = false))
        .def("getWorkingDict", &getWorkingDict, (arg("self"), arg("path"), arg("full") = false))
        .def("getMonitoringDict", &getMonitoringDict, (arg("self"), arg("path"), arg("full") = false));
}
