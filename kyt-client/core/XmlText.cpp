#include "XmlText.h"

#include <limits>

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

std::string xmlOverLimits(std::string_view text, const XmlLimits& limits)
{
    // Moves pos past the next occurrence of end, or to the end of text;
    // answers the length of what lay between.
    const auto skipPast = [&text](std::string_view::size_type& pos, std::string_view end) {
        const auto found = text.find(end, pos);
        const auto from = pos;
        pos = found == std::string_view::npos ? text.size() : found + end.size();
        return (found == std::string_view::npos ? text.size() : found) - from;
    };
    int depth = 0;
    long nodes = 0;
    long kept = 0;
    const auto over = [&]() -> std::string {
        if (nodes > limits.nodes)
            return "more than " + std::to_string(limits.nodes) + " elements";
        if (kept > limits.text)
            return "more than " + std::to_string(limits.text) + " bytes of text";
        return std::string();
    };
    std::string_view::size_type pos = 0;
    for (;;) {
        const auto tag = text.find('<', pos);
        kept += static_cast<long>((tag == std::string_view::npos ? text.size() : tag) - pos);
        if (tag == std::string_view::npos)
            break;
        pos = tag;
        const std::string_view rest = text.substr(pos);
        if (rest.compare(0, 4, "<!--") == 0) {
            pos += 4;
            kept += static_cast<long>(skipPast(pos, "-->"));
            ++nodes;
        } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
            pos += 9;
            kept += static_cast<long>(skipPast(pos, "]]>"));
        } else if (rest.compare(0, 2, "<?") == 0) {
            skipPast(pos, "?>");
        } else if (rest.compare(0, 2, "<!") == 0) {
            skipPast(pos, ">");
        } else if (rest.compare(0, 2, "</") == 0) {
            --depth;
            skipPast(pos, ">");
        } else {
            // A start tag: find its end outside quoted attribute values,
            // counting the values (each is a node of the tree, and a tag with
            // attributes gets one more to hold them).
            auto end = pos + 1;
            char quote = 0;
            long attributes = 0;
            while (end < text.size() && (quote != 0 || text[end] != '>')) {
                if (quote != 0 && text[end] == quote) {
                    quote = 0;
                } else if (quote == 0 && (text[end] == '"' || text[end] == '\'')) {
                    quote = text[end];
                    ++attributes;
                } else if (quote != 0) {
                    ++kept;
                }
                ++end;
            }
            if (end >= text.size())
                break; // unterminated: the reader reports it
            nodes += 1 + attributes + (attributes > 0 ? 1 : 0);
            if (text[end - 1] != '/' && ++depth > limits.depth)
                return "elements nested more than " + std::to_string(limits.depth) + " deep";
            pos = end + 1;
        }
        std::string reason = over();
        if (!reason.empty())
            return reason;
    }
    return over();
}

bool xmlDepthWithin(std::string_view text, int maxDepth)
{
    XmlLimits limits;
    limits.depth = maxDepth;
    limits.nodes = limits.text = std::numeric_limits<long>::max();
    return xmlOverLimits(text, limits).empty();
}

} // namespace kyt
