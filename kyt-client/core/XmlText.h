// Text for XML request bodies that are written by hand.
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// Text as a strict reader takes it: valid UTF-8 of characters XML 1.0
// allows. The device's values (versions, SSIDs written byte for byte, command
// output) may hold anything; each control character other than TAB, LF and
// CR (C0, DEL, C1), each byte of an invalid UTF-8 sequence and U+FFFE/U+FFFF
// becomes U+FFFD, the visible replacement character.
std::string xmlSafeText(std::string_view text);

// Element content and attribute values: made safe as xmlSafeText does, then
// & < > " ' as entities.
std::string xmlEscape(std::string_view text);

// A CDATA section holding text made safe as xmlSafeText does; every "]]>"
// inside it is split across two sections, so no text can end the section
// early.
std::string xmlCdata(std::string_view text);

// Elements nested no deeper than a reply document ever needs. The XML reader
// descends recursively, so a document nested thousands deep would exhaust
// the stack before the reader could report an error.
constexpr int maxXmlDepth = 256;

// The reader builds a tree node per element, attribute and comment, which
// costs far more memory than the text itself, and the client notices a
// terminate request only once the reader is done: both must stay small on
// the device. A full access-point profile holds a few thousand elements and
// well under a megabyte of text.
struct XmlLimits {
    int depth = maxXmlDepth;
    long nodes = 50000;           // elements, attributes and comments
    long text = 4L * 1024 * 1024; // bytes of element text, attribute values and comments
};

// Why the reader should not be given text (for instance "more than 50000
// elements"), or empty when text stays within the limits. Decided on the way
// through, so a document far over them costs only a scan of its start. Only
// the limits are looked at; whether the text is well-formed is left to the
// reader.
std::string xmlOverLimits(std::string_view text, const XmlLimits& limits = XmlLimits());

// Whether no element of text lies more than maxDepth levels deep.
bool xmlDepthWithin(std::string_view text, int maxDepth = maxXmlDepth);

} // namespace kyt
