#include "XmlText.h"

namespace kyt {

std::string xmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string xmlCdata(std::string_view text)
{
    std::string out = "<![CDATA[";
    std::string_view::size_type start = 0;
    for (;;) {
        const auto end = text.find("]]>", start);
        if (end == std::string_view::npos)
            break;
        // "]]" stays in this section, ">" starts the next one.
        out.append(text.substr(start, end + 2 - start));
        out += "]]><![CDATA[";
        start = end + 2;
    }
    out.append(text.substr(start));
    return out + "]]>";
}

} // namespace kyt
