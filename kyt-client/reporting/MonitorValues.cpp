/*
 * Turns absent or malformed monitoring values into null or empty results plus a log line, and
 * writes report bodies as XML. There are two output paths: writeTreeDocument cleans a copy of a
 * whole tree and hands it to the Boost writer, while writeTreeLeaf sends a single value through
 * treeElementText and on to writeTreeLeafText. On both paths a value passes through xmlSafeText
 * before its markup is escaped.
 */
#include "MonitorValues.h"

#include "Logger.h"
#include "RestAPIAction.h"
#include "XmlText.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <limits>

namespace kyt {

OstrelWrapper::TreePtr readReportTree(const std::string& path, const std::string& consequence)
{
    OstrelWrapper::TreePtr tree = OstrelWrapper::getInstance()->optMonTree(path);
    if (!tree)
        Logger::log(4, escapeControl("monitor-db has no '" + path + "': " + consequence));
    return tree;
}

std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checks the next step before taking it, so value can neither exceed max nor wrap. With
        // max 255 and the text "256", value is 25 when the 6 arrives and (255 - 6) / 10 is 24, so
        // the text is rejected; for "255" the bound is 25 and the digit is accepted. The first
        // test keeps max - digit from wrapping when max is below 9.
        if (digit > max || value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void logUnusableNumber(const std::string& where, const std::string& text, const std::string& consequence)
{
    Logger::log(4, escapeControl(where + " holds no usable number ('" + text + "'): " + consequence));
}

std::optional<uint64_t> interfaceCounter(ostrel::TreeNode& interfaces, const std::string& name,
                                         const std::string& direction, const std::string& consequence)
{
    const std::string leaf = "stats " + direction + " bytes";
    const std::string text = optSubVal(interfaces, ostrel::quoteWord(name) + " " + leaf);
    const auto value = parseUnsigned(text, std::numeric_limits<uint64_t>::max());
    if (!value)
        logUnusableNumber("monitor-db 'system interfaces " + name + " " + leaf + "'", text, consequence);
    return value;
}

namespace {

// The writer escapes markup but passes any other byte through: every value
// is made safe first (names are the client's own).
void makeSafe(boost::property_tree::ptree& tree)
{
    tree.data() = xmlSafeText(tree.data());
    for (auto& child : tree)
        makeSafe(child.second);
}

} // namespace

void writeTreeDocument(std::ostream& out, const boost::property_tree::ptree& tree)
{
    namespace xml = boost::property_tree::xml_parser;
    out << RestAPIAction::_XML_HEADER;
    // The caller's tree is const and makeSafe rewrites values in place, so the cleaning needs a
    // full copy, which stays in memory beside the original until the body is written.
    boost::property_tree::ptree safe = tree;
    makeSafe(safe);
    // What write_xml writes after its own declaration line.
    xml::write_xml_element(out, std::string(), safe, -1, xml::xml_writer_make_settings<std::string>(' ', 2));
    out << "\r\n";
}

std::string treeElementText(const std::string& value)
{
    return boost::property_tree::xml_parser::encode_char_entities(xmlSafeText(value));
}

void writeTreeLeafText(std::ostream& out, int depth, const char* name, const std::string& text)
{
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << '<' << name;
    if (text.empty())
        out << "/>\n";
    else
        out << '>' << text << "</" << name << ">\n";
}

void writeTreeLeaf(std::ostream& out, int depth, const char* name, const std::string& value)
{
    writeTreeLeafText(out, depth, name, treeElementText(value));
}

} // namespace kyt
