#include "control.h"

#include "server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace cfgd {

namespace {

std::string dumpTree(const Node& tree)
{
    std::string out;
    for (const Words& leaf : leafPaths(tree))
        out += joinPlain(leaf) + "\n";
    return out;
}

template <class Items> std::string lines(const Items& items)
{
    std::string out;
    for (const std::string& item : items)
        out += item + "\n";
    return out;
}

// Whether the text's last word is the empty text, written "". The path
// split drops empty words, so without a look at the text such a line would
// read as the leaf's name being the value of its parent, which a set then
// puts in place of the parent's whole subtree.
bool endsInEmptyWord(const std::string& text)
{
    // Blanks are the split's only separator.
    const std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos || end < 1 || text[end] != '"' || text[end - 1] != '"')
        return false;
    return end == 1 || text[end - 2] == ' ';
}

// Applies "config ..." or "monitor ..." words; false when they are not one.
// With add the value joins the node's values instead of replacing them.
// With emptyValue every word after the tree's name is a path word and the
// value is the empty text: the leaf is there without a value (its other
// values gone unless add), as the radio monitor leaves an empty text.
bool setFromWords(const Words& words, Store& store, bool add = false, bool emptyValue = false)
{
    if (words.size() < 2 || (words[0] != "config" && words[0] != "monitor"))
        return false;
    Node& tree = words[0] == "config" ? store.active() : store.monitor();
    const Words pathAndValue(words.begin() + 1, words.end());
    if (emptyValue) {
        Node* leaf = tree.ensure(pathAndValue);
        if (!add)
            leaf->children.clear();
    } else if (add) {
        Store::addValue(tree, pathAndValue);
    } else {
        Store::setValue(tree, pathAndValue);
    }
    return true;
}

// A seed line: "[add] config|monitor <path words> <value>".
bool applyLine(const Words& words, Store& store, bool emptyValue)
{
    if (!words.empty() && words[0] == "add")
        return setFromWords(Words(words.begin() + 1, words.end()), store, true, emptyValue);
    return setFromWords(words, store, false, emptyValue);
}

std::string unescapeNewlines(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The request kind of that name (as setPaths), or null.
const RequestKind* requestKindNamed(const std::string& name)
{
    for (unsigned k = 0; k < kRequestKinds; ++k)
        if (requestKind(k)->name == name)
            return requestKind(k);
    return nullptr;
}

// "refuse [COUNT] [KIND] [= MESSAGE]": COUNT failures reported (default 1),
// only for requests of KIND (a request name such as setPaths; default: any
// request answered with a map), with MESSAGE (the rest of the line) as the
// answer's "message" instead of "refused".
std::optional<Fault> parseRefuse(std::istream& rest, const std::string& first, std::string& error)
{
    Fault f{Fault::Refuse, 1, "", "", "", {}};
    std::vector<std::string> words;
    if (!first.empty() && first != "=")
        words.push_back(first);
    bool message = first == "=";
    for (std::string w; !message && rest >> w;) {
        if (w == "=")
            message = true;
        else
            words.push_back(w);
    }
    if (message) {
        std::getline(rest, f.message);
        const std::size_t start = f.message.find_first_not_of(' ');
        f.message = start == std::string::npos ? std::string() : f.message.substr(start);
        if (f.message.empty()) {
            error = "fault refuse: '=' without a message";
            return std::nullopt;
        }
    }
    for (const std::string& w : words) {
        if (!w.empty() && w.find_first_not_of("0123456789") == std::string::npos && w.size() <= 9) {
            f.arg = std::stoul(w);
            continue;
        }
        const RequestKind* rk = requestKindNamed(w);
        if (!rk || rk->answer != AnswerType::Map || !f.text.empty()) {
            error = "fault refuse [COUNT] [KIND]: '" + w + "' is neither a count nor a request answered with a map";
            return std::nullopt;
        }
        f.text = w;
    }
    if (f.arg == 0) {
        error = "fault refuse: a count of 0 is no failure";
        return std::nullopt;
    }
    return f;
}

// "at KIND PATH" after a fault: the request kind (one answered with a path
// read, such as getMonitor) and the path words it must carry; "at KIND" for
// a kind that carries no path (commit, save, getShow).
bool parseAt(const std::string& text, Fault& f, std::string& error)
{
    std::istringstream in(text);
    std::string kind;
    in >> kind;
    const RequestKind* rk = requestKindNamed(kind);
    std::string rest;
    std::getline(in, rest);
    if (!rk) {
        error = "fault ... at KIND PATH: '" + kind + "' is no request kind";
        return false;
    }
    f.atKind = rk->name;
    f.atPath = splitPathText(rest);
    if (rk->payload == PayloadType::Path && f.atPath.empty()) {
        error = "fault ... at KIND PATH: no path";
        return false;
    }
    if (rk->payload != PayloadType::Path && (!f.atPath.empty() || rk->payload == PayloadType::Paths)) {
        error = "fault ... at KIND PATH: '" + kind + "' carries no path";
        return false;
    }
    return true;
}

const struct FaultName {
    const char* name;
    Fault::Kind kind;
    bool needsNumber;
} faultNames[] = {
    {"refuse", Fault::Refuse, false},     {"nosuccess", Fault::NoSuccess, false},
    {"split", Fault::Split, false},       {"delay", Fault::Delay, true},
    {"oversize", Fault::Oversize, true},  {"badlength", Fault::BadLength, false},
    {"close", Fault::Close, false},       {"hang", Fault::Hang, false},
    {"tree-cycle", Fault::TreeCycle, false}, {"tree-shared", Fault::TreeShared, false},
    {"tree-null", Fault::TreeNull, false}, {"tree-deep", Fault::TreeDeep, true},
    {"garbage", Fault::Garbage, false},   {"comment", Fault::Comment, false},
    {"lineapart", Fault::LineApart, false}, {"stall", Fault::Stall, false},
    {"trickle", Fault::Trickle, true},
};

std::optional<Fault> parseFaultAlone(const std::string& spec, std::string& error)
{
    std::istringstream in(spec);
    std::string name, arg;
    in >> name >> arg;
    if (name == "refuse")
        return parseRefuse(in, arg, error);
    for (const auto& row : faultNames) {
        if (name != row.name)
            continue;
        Fault f{row.kind, 0, arg, "", "", {}};
        if (row.kind == Fault::Garbage && !arg.empty() && !requestKindNamed(arg)) {
            error = "fault garbage [KIND]: '" + arg + "' is no request kind";
            return std::nullopt;
        }
        const bool repeatable = row.kind == Fault::TreeCycle || row.kind == Fault::TreeShared ||
                                row.kind == Fault::TreeNull;
        if (repeatable && !arg.empty()) {
            if (arg.find_first_not_of("0123456789") != std::string::npos || arg.size() > 9 || std::stoul(arg) == 0) {
                error = "fault " + name + " [COUNT]: '" + arg + "' is no count";
                return std::nullopt;
            }
            f.arg = std::stoul(arg);
        }
        if (row.needsNumber) {
            if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos || arg.size() > 12) {
                error = "fault " + name + " needs a number";
                return std::nullopt;
            }
            f.arg = std::stoul(arg);
        }
        return f;
    }
    error = "unknown fault '" + name + "'";
    return std::nullopt;
}

} // namespace

std::optional<Fault> parseFault(const std::string& spec, std::string& error)
{
    // A refusal's message is the rest of its line: "at" counts only before it.
    const std::size_t message = spec.find(" = ");
    const std::size_t at = spec.substr(0, message).find(" at ");
    if (at == std::string::npos)
        return parseFaultAlone(spec, error);
    std::string rest = spec.substr(0, at);
    if (message != std::string::npos)
        rest += spec.substr(message);
    std::optional<Fault> f = parseFaultAlone(rest, error);
    const std::size_t end = message == std::string::npos ? std::string::npos : message - at - 4;
    if (f && !parseAt(spec.substr(at + 4, end), *f, error))
        return std::nullopt;
    return f;
}

std::string runControl(const std::string& line, Store& store, Server& server)
{
    std::istringstream in(line);
    std::string command, what;
    in >> command;
    try {
        if (command == "dump") {
            in >> what;
            if (what == "config")
                return dumpTree(store.active());
            if (what == "monitor")
                return dumpTree(store.monitor());
            if (what == "working") {
                std::string sid;
                in >> sid;
                const Node* tree = store.workingIfAny(sid);
                return tree ? dumpTree(*tree) : "error: no working tree for session " + sid + "\n";
            }
            return "error: dump config|working <sid>|monitor\n";
        }
        if (command == "journal")
            return lines(store.journalLines());
        if (command == "traps")
            return lines(store.traps());
        if (command == "opcalls")
            return lines(store.opCommandsRun());
        if (command == "delete") {
            in >> what;
            const std::string rest = line.substr(line.find(what, line.find("delete") + 6) + what.size());
            const Words path = splitPathText(rest);
            if ((what != "config" && what != "monitor") || path.empty())
                return "error: delete config|monitor <path>\n";
            (what == "config" ? store.active() : store.monitor()).remove(path);
            return "ok\n";
        }
        if (command == "tcpport")
            return std::to_string(server.tcpPort()) + "\n";
        if (command == "set" || command == "add") {
            const std::string rest = line.substr(line.find(command) + command.size());
            return setFromWords(splitPathText(rest), store, command == "add", endsInEmptyWord(rest))
                       ? "ok\n"
                       : "error: " + command + " config|monitor <path> <value>\n";
        }
        if (command == "opcmd") {
            const std::size_t eq = line.find(" = ");
            if (eq == std::string::npos)
                return "error: opcmd <words> = <output>\n";
            const std::string words = line.substr(line.find("opcmd") + 5, eq - line.find("opcmd") - 5);
            store.setOpCommand(joinPlain(splitPathText(words)), unescapeNewlines(line.substr(eq + 3)));
            return "ok\n";
        }
        if (command == "fault") {
            const std::string rest = line.substr(line.find("fault") + 5);
            std::istringstream r(rest);
            r >> what;
            if (what == "clear") {
                server.clearFault();
                return "ok\n";
            }
            if (what == "armed") {
                const std::optional<Fault>& armed = server.fault();
                for (const auto& row : faultNames)
                    if (armed && armed->kind == row.kind)
                        return std::string(row.name) + "\n";
                return "none\n";
            }
            std::string error;
            const std::optional<Fault> f = parseFault(rest, error);
            if (!f)
                return "error: " + error + "\n";
            server.setFault(*f);
            return "ok\n";
        }
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what() + "\n";
    }
    return "error: unknown command '" + command + "'\n";
}

void loadSeed(const std::string& file, Store& store)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read seed file " + file);
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        Words words;
        try {
            words = splitPathText(line);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(file + ":" + std::to_string(number) + ": " + e.what());
        }
        const bool emptyValue = endsInEmptyWord(line);
        // Its value "" is no word of its own.
        const std::size_t minimum = (!words.empty() && words[0] == "add" ? 4 : 3) - (emptyValue ? 1 : 0);
        if (words.size() < minimum || !applyLine(words, store, emptyValue))
            throw std::runtime_error(file + ":" + std::to_string(number)
                                     + ": expected '[add] config|monitor <path words> <value>'");
    }
}

} // namespace cfgd
