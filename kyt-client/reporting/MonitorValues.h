// Lenient reading of the platform's monitoring state for the device reports.
//
// The reports and the interface sampling run at every turn of the session:
// a node the platform has not (yet) written, or a value that is no number,
// must not end the program there, or it would end at every start again and
// leave the device unmanageable. Each such problem is one level-4 line that
// names the path, and the caller sends what it can. A failed request to the
// configuration daemon still throws.
#pragma once

#include "OstrelWrapper.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kyt {

// The monitoring subtree at path; null after a level-4 line when the path is
// absent ("monitor-db has no '<path>': <consequence>").
OstrelWrapper::TreePtr readReportTree(const std::string& path, const std::string& consequence);

// A text of decimal digits only, of value at most max; nothing for any other
// text (empty, signed, blanks, trailing characters, beyond max).
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max);

// The level-4 line for a value that is no usable number: "<where> holds no
// usable number ('<text>'): <consequence>".
void logUnusableNumber(const std::string& where, const std::string& text, const std::string& consequence);

// The byte counter "<name> stats <direction> bytes" of a monitored interface
// below the "system interfaces" subtree (direction "tx" or "rx"): 64 bits
// wide. Nothing, after the level-4 line for the path, when it is no number.
std::optional<uint64_t> interfaceCounter(ostrel::TreeNode& interfaces, const std::string& name,
                                         const std::string& direction, const std::string& consequence);

// A tree-form request body: the client's XML declaration line, the tree's
// elements indented by two blanks per level (the writer's own declaration
// left out), then CR LF. Text values are escaped by the writer.
void writeTreeDocument(std::ostream& out, const boost::property_tree::ptree& tree);

// Pieces of such a document written straight to out, for a report too large
// to build as a tree first. treeElementText is a value as the writer puts
// it between its tags (made safe, markup escaped, a value of blanks only
// with its first blank as a character reference); empty stays empty.
std::string treeElementText(const std::string& value);
// One element of value at depth levels of indentation: "<name>text</name>"
// or, for an empty text, "<name/>", then a line feed. writeTreeLeafText
// takes text treeElementText gave already.
void writeTreeLeaf(std::ostream& out, int depth, const char* name, const std::string& value);
void writeTreeLeafText(std::ostream& out, int depth, const char* name, const std::string& text);

} // namespace kyt
