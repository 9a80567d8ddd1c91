/*
 * Makes foreign text fit for XML and measures documents without building a tree. xmlEscape() and
 * xmlCdata() both start from xmlSafeText(), which cuts the text into characters with decodeUtf8(),
 * asks allowed() about each and puts U+FFFD for what fails. xmlOverLimits() is a separate scan
 * that counts depth, nodes and text; its answer is the reason for refusal, or empty when the text
 * is within the limits. It does not check that the document is well-formed.
 */
#include "XmlText.h"

#include <limits>

namespace kyt {

namespace {

const char* const replacement = "\xef\xbf\xbd"; // U+FFFD

bool continuation(unsigned char b)
{
    return (b & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of text and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
std::size_t decodeUtf8(std::string_view text, char32_t& cp)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a non-empty text, which the loop in xmlSafeText() guarantees.
    const unsigned char b = byte(0);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // c0 and c1 are left out because they could only start overlong forms of ASCII; f5 and above
    // would pass U+10FFFF.
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        cp = b & 0x0f;
        // The second byte decides the special cases: after e0 a value below a0 would be overlong,
        // after ed one above 9f would be a surrogate.
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        cp = b & 0x07;
        // In the same way f0 needs at least 90 to reach U+10000, and f4 at most 8f to stay within
        // U+10FFFF.
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off at the end of the text is refused without
    // reading past it.
    if (text.size() < n || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (!continuation(byte(i)))
            return 0;
        // Each further byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac, the euro
        // sign.
        cp = (cp << 6) | (byte(i) & 0x3f);
    }
    return n;
}

bool allowed(char32_t cp)
{
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    // XML 1.0 permits these controls but discourages them; here they are replaced too. Surrogates
    // need no test, as decodeUtf8() has refused them.
    if (cp >= 0x7f && cp <= 0x9f)
        return false;
    return cp != 0xfffe && cp != 0xffff;
}

} // namespace

std::string xmlSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t n = decodeUtf8(text.substr(pos), cp);
        if (n == 0) {
            // One replacement per byte that starts no valid sequence.
            out += replacement;
            // Only one byte on, so that a good character right after a broken one survives: e2 82
            // 41 gives two replacements and "A".
            ++pos;
            continue;
        }
        if (allowed(cp))
            out.append(text.substr(pos, n));
        else
            out += replacement;
        pos += n;
    }
    return out;
}

std::string xmlEscape(std::string_view raw)
{
    const std::string text = xmlSafeText(raw);
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is enough, since the bytes of a multi-byte UTF-8 character are all 0x80
    // or above and match no case. The single pass also keeps the new ampersands from being escaped
    // again.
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

std::string xmlCdata(std::string_view raw)
{
    const std::string safe = xmlSafeText(raw);
    // A view into safe, which therefore has to live until the end of the function.
    const std::string_view text = safe;
    std::string out = "<![CDATA[";
    std::string_view::size_type start = 0;
    for (;;) {
        // "a]]>b" is split into one section with "a]]" and one with ">b", so neither contains the
        // end mark. The next search starts at the ">".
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
        // Without an end mark the rest of the text counts as the content, and the scan finishes on
        // the next round.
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
        // All text between tags counts, white space and line breaks included.
        kept += static_cast<long>((tag == std::string_view::npos ? text.size() : tag) - pos);
        if (tag == std::string_view::npos)
            break;
        pos = tag;
        const std::string_view rest = text.substr(pos);
        // The longer openings are tested before the plain "<!", which is a prefix of both and
        // would otherwise catch them.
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
            // The values read so far are already in kept, so the last over() still judges them.
            if (end >= text.size())
                break; // unterminated: the reader reports it
            // A tag with two attributes counts 1 + 2 + 1 = 4 nodes, one without attributes counts
            // 1.
            nodes += 1 + attributes + (attributes > 0 ? 1 : 0);
            // For a self-closing tag the first test fails and ++depth is not evaluated, as no end
            // tag will follow to lower it. With a limit of 2 the third open element is refused.
            if (text[end - 1] != '/' && ++depth > limits.depth)
                return "elements nested more than " + std::to_string(limits.depth) + " deep";
            pos = end + 1;
        }
        // Tested after each piece of markup, so an oversized document is given up at the first
        // excess. Reaching a limit exactly is still allowed.
        std::string reason = over();
        if (!reason.empty())
            return reason;
    }
    // Judges the text after the last tag, which the test inside the loop has not seen.
    return over();
}

bool xmlDepthWithin(std::string_view text, int maxDepth)
{
    XmlLimits limits;
    limits.depth = maxDepth;
    // No long can exceed its own maximum, so only the depth can lead to a refusal.
    limits.nodes = limits.text = std::numeric_limits<long>::max();
    return xmlOverLimits(text, limits).empty();
}

} // namespace kyt
