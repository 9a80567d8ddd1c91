// Field access of the access-point mapper: the typed readers that record
// what they read in the tracking tree, the table lookups, and the writer of
// set commands with its quoting.
#include "RestAPI_GetAPConfiguration.h"

#include "Helpers.h"
#include "Logger.h"

#include <ostrel.h>

#include <arpa/inet.h>

#include <algorithm>
#include <locale>

namespace kyt {

using Tree = RestAPI_GetAPConfiguration::Tree;

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, hence below
// 0x20, and be taken for a control character.
bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// The node's text through the tree's stream translator; absent after a
// level-4 line when it does not convert.
template <class Value>
boost::optional<Value> convert(const Tree& child, const std::string& name)
{
    try {
        return child.get_value<Value>();
    } catch (const boost::property_tree::ptree_bad_data& e) {
        RestAPI_GetAPConfiguration::warn("Could not convert field: " + name + " : " + e.what());
        return boost::none;
    }
}

// Absent stands for both a missing field and one that does not convert. The field is tracked in
// getChild before the conversion, so a bad value still counts as read.
template <class Value>
boost::optional<Value> readField(const Tree& node, Tree& track, const std::string& name, bool required)
{
    const Tree* child = RestAPI_GetAPConfiguration::getChild(node, track, name, required);
    if (child == nullptr)
        return boost::none;
    return convert<Value>(*child, name);
}

// Collects every child called name, where getChild finds only one. Entries that do not convert are
// skipped and repeated ones are kept once, each with a warning; with no such child the set is
// empty and nothing is logged.
template <class Value>
std::set<Value> readList(const Tree& node, Tree& track, const std::string& name)
{
    std::set<Value> values;
    for (const auto& [key, child] : node) {
        if (key != name)
            continue;
        // put overwrites an existing entry, so a repeated field leaves a single mark in the
        // tracking tree.
        track.put(name, "");
        boost::optional<Value> value;
        try {
            value = child.template get_value<Value>();
        } catch (const boost::property_tree::ptree_bad_data&) {
            RestAPI_GetAPConfiguration::warn("Could not convert field: " + name + " : " + name);
            continue;
        }
        if (!values.insert(*value).second)
            RestAPI_GetAPConfiguration::warn(name + " has duplicates");
    }
    return values;
}

} // namespace

// Messages quote text from the document, so they pass through escapeControl before they reach the
// log.
void RestAPI_GetAPConfiguration::warn(const std::string& text)
{
    Logger::log(4, escapeControl(text));
}

// -- readers ----------------------------------------------------------------

const Tree* RestAPI_GetAPConfiguration::getChild(const Tree& node, Tree& track, const std::string& name,
                                                 bool required)
{
    // The pointer returned leads into node itself and holds only as long as that tree is neither
    // changed nor destroyed. Null means missing, which is reported only for a required field.
    const auto child = node.get_child_optional(name);
    if (!child) {
        if (required)
            warn("Missing needed field: " + name);
        return nullptr;
    }
    track.put(name, "");
    return &*child;
}

boost::optional<std::string> RestAPI_GetAPConfiguration::getStringField(const Tree& node, Tree& track,
                                                                        const std::string& name, bool required)
{
    return readField<std::string>(node, track, name, required);
}

// The tree's stream translator takes 0 and 1 as well as true and false; other words fail the
// conversion and come back as absent.
boost::optional<bool> RestAPI_GetAPConfiguration::getBoolField(const Tree& node, Tree& track, const std::string& name,
                                                               bool required)
{
    return readField<bool>(node, track, name, required);
}

// The whole text must be a number apart from surrounding blanks: "12ab" does not convert.
boost::optional<int> RestAPI_GetAPConfiguration::getIntField(const Tree& node, Tree& track, const std::string& name,
                                                             bool required)
{
    return readField<int>(node, track, name, required);
}

boost::optional<int> RestAPI_GetAPConfiguration::getIntRangeField(const Tree& node, Tree& track,
                                                                  const std::string& name, bool required,
                                                                  int minimum, int maximum, bool clamp)
{
    const auto value = getIntField(node, track, name, required);
    if (!value || (*value >= minimum && *value <= maximum))
        return value;
    if (clamp)
        return std::clamp(*value, minimum, maximum);
    warn("Out of range: '" + name + "': " + std::to_string(*value) + " not in [" + std::to_string(minimum) + ".."
         + std::to_string(maximum) + "]");
    return boost::none;
}

boost::optional<std::string> RestAPI_GetAPConfiguration::getIPv4Field(const Tree& node, Tree& track,
                                                                      const std::string& name, bool required)
{
    const auto value = getStringField(node, track, name, required);
    if (!value)
        return value;
    // The parsed address is used only as a check; the text is returned as it was written.
    // inet_pton wants four decimal parts, so short forms such as "10.1" are refused.
    in_addr address;
    if (::inet_pton(AF_INET, value->c_str(), &address) != 1) {
        warn("Bad IPv4-address: '" + name + "': '" + *value + "'");
        return boost::none;
    }
    return value;
}

boost::optional<RestAPI_GetAPConfiguration::StringSet>
RestAPI_GetAPConfiguration::getStringSetField(const Tree& node, Tree& track, const std::string& name, bool required)
{
    const auto value = getStringField(node, track, name, required);
    if (!value)
        return boost::none;
    // Splits at commas, trims each item, passes over empty ones and keeps the first word of the
    // rest. "36, 40 x,,36" gives 36 and 40, with a warning for the second 36. An empty field gives
    // an empty set, not an absent one, and mapListField depends on that difference.
    StringSet items;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = value->find(',', start);
        const std::string item =
            trimSpace(value->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) {
            // The classic locale keeps the meaning of a blank independent of the locale the
            // process runs in.
            const auto blank = std::find_if(item.begin(), item.end(),
                                            [](char c) { return std::isspace(c, std::locale::classic()); });
            if (!items.insert(std::string(item.begin(), blank)).second)
                RestAPI_GetAPConfiguration::warn(name + " has duplicates");
        }
        // Tested only after the item is stored, so the text behind the last comma, or a field
        // without a comma, is not lost.
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

RestAPI_GetAPConfiguration::IntSet RestAPI_GetAPConfiguration::getIntListField(const Tree& node, Tree& track,
                                                                               const std::string& name)
{
    return readList<int>(node, track, name);
}

RestAPI_GetAPConfiguration::StringSet RestAPI_GetAPConfiguration::getStringListField(const Tree& node, Tree& track,
                                                                                     const std::string& name)
{
    return readList<std::string>(node, track, name);
}

// Marks the field as read although its value is not used. A required field that is missing is
// still reported.
void RestAPI_GetAPConfiguration::ignoreField(const Tree& node, Tree& track, const std::string& name, bool required)
{
    (void)getChild(node, track, name, required);
}

// -- lookups ----------------------------------------------------------------

boost::optional<std::string> RestAPI_GetAPConfiguration::lookupEnum(const std::string& value, const StringMap& table,
                                                                    const std::string& label)
{
    // The label serves only the warning; mapEnumValue passes the command path for it and
    // mapListField the field name.
    const auto found = table.find(value);
    if (found == table.end()) {
        warn("Bad enum: '" + label + "': '" + value + "'");
        return boost::none;
    }
    return found->second;
}

// Like lookupEnum, but one word may stand for several values, which setCliSet then writes one by
// one.
boost::optional<RestAPI_GetAPConfiguration::StringSet>
RestAPI_GetAPConfiguration::lookupEnumSet(const std::string& value, const ModeMap& table, const std::string& label)
{
    const auto found = table.find(value);
    if (found == table.end()) {
        warn("Bad enum: '" + label + "': '" + value + "'");
        return boost::none;
    }
    return found->second;
}

// -- writers ----------------------------------------------------------------

bool RestAPI_GetAPConfiguration::setCliVal(const std::string& path, const std::string& value, bool quote)
{
    // An empty value writes no command yet counts as success; false is kept for a refused value,
    // so a caller can drop the whole entry on it.
    if (value.empty())
        return true;
    // A line feed would end the command and start another one of the
    // server's choosing; no setting needs any control character.
    if (std::any_of(value.begin(), value.end(), isControl)) {
        warn("Refused value with a control character for: " + path);
        return false;
    }
    // Quoted as the daemon's path grammar reads a word: it knows no escape
    // for an apostrophe and refuses the whole set for one.
    std::string command = path + " " + (quote ? ostrel::quoteWord(value) : value);
    (pending_ ? pendingCommands_ : setCommands).push_back(std::move(command));
    // The command is now in pendingCommands_ if pending_ is set, otherwise in setCommands. Only
    // the value was checked and quoted; the path goes in as the caller built it.
    return true;
}

// A number never turns into empty text, so 0 is written as "0" and not left out.
void RestAPI_GetAPConfiguration::setCliVal(const std::string& path, int value, bool quote)
{
    setCliVal(path, std::to_string(value), quote);
}

// Writes one command per value under the same path, unquoted, where setCliList writes a single
// command. An empty set writes none.
void RestAPI_GetAPConfiguration::setCliSet(const std::string& path, const StringSet& values)
{
    for (const auto& value : values)
        setCliVal(path, value, false);
}

// Joins the values into one quoted word: 1, 6 and 11 become "1,6,11". No values means empty text,
// for which setCliVal writes nothing. The order is the caller's; from a string set it is text
// order, so 11 comes before 6.
void RestAPI_GetAPConfiguration::setCliList(const std::string& path, const std::vector<std::string>& values)
{
    std::string joined;
    for (const auto& value : values)
        joined += (joined.empty() ? "" : ",") + value;
    setCliVal(path, joined, true);
}

void RestAPI_GetAPConfiguration::setBoolCommand(const std::string& path, bool value)
{
    setCliVal(path, value ? "true" : "false", false);
}

// The test asks whether the optionals hold something, not whether they are true, so a fallback of
// false still writes "false". Without a fallback, a missing or unreadable field leaves the setting
// unwritten.
void RestAPI_GetAPConfiguration::mapBoolField(const Tree& node, Tree& track, const std::string& field, bool required,
                                              const std::string& path, boost::optional<bool> fallback)
{
    const auto value = getBoolField(node, track, field, required);
    if (value || fallback)
        setBoolCommand(path, value ? *value : *fallback);
}

// The fallback covers a field that is absent, not one that is empty: empty text counts as a value,
// and setCliVal then writes no command for it.
void RestAPI_GetAPConfiguration::mapStringField(const Tree& node, Tree& track, const std::string& field,
                                                bool required, const std::string& path,
                                                const boost::optional<std::string>& fallback, bool quote)
{
    const auto value = getStringField(node, track, field, required);
    if (value || fallback)
        setCliVal(path, value ? *value : *fallback, quote);
}

// Written unquoted, since getIPv4Field lets only a dotted address through; a fallback is not
// checked and must be one already.
void RestAPI_GetAPConfiguration::mapIPv4Field(const Tree& node, Tree& track, const std::string& field, bool required,
                                              const std::string& path, const boost::optional<std::string>& fallback)
{
    const auto value = getIPv4Field(node, track, field, required);
    if (value || fallback)
        setCliVal(path, value ? *value : *fallback, false);
}

// The fallback also takes the place of a value that failed to decode, decrypt or pass the digest
// check, after getEncryptedField has warned. The value is quoted because it may hold blanks and
// other printable characters.
void RestAPI_GetAPConfiguration::mapEncryptedField(const Tree& node, Tree& track, const std::string& field,
                                                   bool required, const std::string& path,
                                                   const boost::optional<std::string>& fallback)
{
    const auto value = getEncryptedField(node, track, field, required);
    if (value || fallback)
        setCliVal(path, value ? *value : *fallback, true);
}

// Whether the fallback replaces an out-of-range number depends on clamp: a clamped number is a
// value and wins, a refused one is absent. A port of 70000 with fallback 1812 and no clamping thus
// writes 1812.
void RestAPI_GetAPConfiguration::mapIntRangeField(const Tree& node, Tree& track, const std::string& field,
                                                  bool required, int minimum, int maximum, bool clamp,
                                                  const std::string& path, boost::optional<int> fallback)
{
    const auto value = getIntRangeField(node, track, field, required, minimum, maximum, clamp);
    if (value || fallback)
        setCliVal(path, value ? *value : *fallback, false);
}

// The fallback is a key of the table, not the text to write, and is translated like the value. It
// is used when the value is absent or unknown; if it is not in the table either, a second warning
// follows and no command is written.
void RestAPI_GetAPConfiguration::mapEnumValue(const boost::optional<std::string>& value, const StringMap& table,
                                              const std::string& path, const boost::optional<std::string>& fallback)
{
    boost::optional<std::string> translated;
    if (value)
        translated = lookupEnum(*value, table, path);
    if (!translated && fallback)
        translated = lookupEnum(*fallback, table, path);
    if (translated)
        setCliVal(path, *translated, false);
}

void RestAPI_GetAPConfiguration::mapEnumField(const Tree& node, Tree& track, const std::string& field,
                                              bool required, const StringMap& table, const std::string& path,
                                              const boost::optional<std::string>& fallback)
{
    mapEnumValue(getStringField(node, track, field, required), table, path, fallback);
}

// A word can lead to several commands. With the installation table, "O" writes outdoor alone,
// while "X" is reported and the fallback " " writes indoor and outdoor.
void RestAPI_GetAPConfiguration::mapEnumSetValue(const boost::optional<std::string>& value, const ModeMap& table,
                                                 const std::string& path,
                                                 const boost::optional<std::string>& fallback)
{
    boost::optional<StringSet> translated;
    if (value)
        translated = lookupEnumSet(*value, table, path);
    if (!translated && fallback)
        translated = lookupEnumSet(*fallback, table, path);
    if (translated)
        setCliSet(path, *translated);
}

void RestAPI_GetAPConfiguration::mapListField(const Tree& node, Tree& track, const std::string& field,
                                              bool required, const StringMap& table, const std::string& path,
                                              const boost::optional<StringSet>& fallback, bool emptyMeansAll,
                                              bool invert)
{
    // The fallback replaces only an absent field. A field that is present but empty stays an empty
    // set and is judged by emptyMeansAll below.
    auto chosen = getStringSetField(node, track, field, required);
    if (!chosen)
        chosen = fallback;
    if (!chosen)
        return;
    // Take a table a=1, b=2, c=3 and the field "a": the result is 1, or 2 and 3 when inverted. For
    // an empty field with emptyMeansAll it is 1, 2 and 3, or nothing when inverted, as all words
    // are chosen and none remains.
    std::vector<std::string> result;
    if (!invert) {
        if (emptyMeansAll && chosen->empty()) {
            for (const auto& entry : table)
                result.push_back(entry.second);
        }
        // An unknown word is reported and left out; the other words still count.
        for (const auto& word : *chosen)
            if (const auto translated = lookupEnum(word, table, field))
                result.push_back(*translated);
    } else if (!(emptyMeansAll && chosen->empty())) {
        // The chosen words stay; every other word of the table is listed.
        StringSet remaining;
        for (const auto& entry : table)
            remaining.insert(entry.first);
        // Erasing a chosen word that the table does not have removes nothing, which is how a bad
        // word is noticed here.
        for (const auto& word : *chosen)
            if (remaining.erase(word) == 0)
                warn(field + " includes bad '" + word + "' for " + path);
        // at() cannot throw, because remaining was filled from the keys of this table.
        for (const auto& word : remaining)
            result.push_back(table.at(word));
    }
    // An empty result, as when each chosen word was unknown, writes no command at all rather than
    // an empty list.
    setCliList(path, result);
}

} // namespace kyt
