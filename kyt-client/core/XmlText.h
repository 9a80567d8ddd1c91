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

} // namespace kyt
