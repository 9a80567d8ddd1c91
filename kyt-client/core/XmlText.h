// Text for XML request bodies that are written by hand.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// Element content and attribute values: & < > " ' as entities.
std::string xmlEscape(std::string_view text);

// A CDATA section holding text; every "]]>" inside it is split across two
// sections, so no text can end the section early.
std::string xmlCdata(std::string_view text);

// Elements nested no deeper than a reply document ever needs. The XML reader
// descends recursively, so a document nested thousands deep would exhaust
// the stack before the reader could report an error.
constexpr int maxXmlDepth = 256;

// Whether no element of text lies more than maxDepth levels deep. Only the
// nesting is looked at; whether the text is well-formed is left to the reader.
bool xmlDepthWithin(std::string_view text, int maxDepth = maxXmlDepth);

} // namespace kyt
