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

bool xmlDepthWithin(std::string_view text, int maxDepth)
{
    // Moves pos past the next occurrence of end, or to the end of text.
    const auto skipPast = [&text](std::string_view::size_type& pos, std::string_view end) {
        const auto found = text.find(end, pos);
        pos = found == std::string_view::npos ? text.size() : found + end.size();
    };
    int depth = 0;
    std::string_view::size_type pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = text.substr(pos);
        if (rest.compare(0, 4, "<!--") == 0) {
            skipPast(pos, "-->");
        } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
            skipPast(pos, "]]>");
        } else if (rest.compare(0, 2, "<?") == 0) {
            skipPast(pos, "?>");
        } else if (rest.compare(0, 2, "<!") == 0) {
            skipPast(pos, ">");
        } else if (rest.compare(0, 2, "</") == 0) {
            --depth;
            skipPast(pos, ">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            auto end = pos + 1;
            char quote = 0;
            while (end < text.size() && (quote != 0 || text[end] != '>')) {
                if (quote != 0 && text[end] == quote)
                    quote = 0;
                else if (quote == 0 && (text[end] == '"' || text[end] == '\''))
                    quote = text[end];
                ++end;
            }
            if (end >= text.size())
                return true; // unterminated: the reader reports it
            if (text[end - 1] != '/' && ++depth > maxDepth)
                return false;
            pos = end + 1;
        }
    }
    return true;
}

} // namespace kyt
