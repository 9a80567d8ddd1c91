/*
 * Decides by a bit mask which messages are wanted and writes them to standard error. The static
 * functions go through the one instance and test the level first, then hand each line to write(),
 * which tests nothing. Multi-line text is cut at its line feeds by splitAndWrite(), with a
 * transform that either copies the piece or makes outside text fit for the log.
 */
#include "Logger.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace kyt {

Logger& Logger::getInstance()
{
    static Logger instance;
    return instance;
}

void Logger::setLogMask(unsigned mask)
{
    if (mask > 255)
        throw std::runtime_error("setLogMask() invalid argument");
    mask_ = static_cast<int>(mask);
}

void Logger::setLogVerbosity(unsigned v)
{
    if (v > 7)
        throw std::runtime_error("setLogVerbosity() invalid argument");
    // Bits 0 to v are set: v = 3 gives 16 - 1 = 15, and v = 7 gives 255, the highest mask
    // setLogMask() accepts.
    mask_ = (1 << (v + 1)) - 1;
}

void Logger::setPrintPrefix(bool on)
{
    printPrefix_ = on;
}

int Logger::getLogMask() const
{
    return mask_;
}

bool Logger::getPrintPrefix() const
{
    return printPrefix_;
}

bool Logger::isEnabled(int level) const
{
    // A negative shift would be undefined; no such level is ever written.
    if (level < 0)
        return false;
    // Shifting a 32-bit value by 32 or more is undefined. Bit 31 is never set in a mask of at most
    // 255, so such levels are off.
    const int bit = level >= 32 ? 31 : level;
    return (static_cast<unsigned>(mask_) >> bit) & 1U;
}

void Logger::log(int level, const std::string& text)
{
    Logger& l = getInstance();
    if (l.isEnabled(level))
        l.write(level, text);
}

namespace {

template <typename Transform>
void splitAndWrite(int level, const std::string& prefix, const std::string& text, Transform transform)
{
    Logger& l = Logger::getInstance();
    // Checked once for the whole text, since write() does not check the level.
    if (!l.isEnabled(level) || text.empty())
        return;
    std::string::size_type start = 0;
    // "a\nb\n" gives two messages, as a final line feed starts no further piece. An empty line in
    // the middle still gives a message with the prefix alone.
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const auto end = nl == std::string::npos ? text.size() : nl;
        l.write(level, prefix + transform(std::string_view(text).substr(start, end - start)));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
}

} // namespace

void Logger::logLines(int level, const std::string& prefix, const std::string& text)
{
    splitAndWrite(level, prefix, text, [](std::string_view piece) { return std::string(piece); });
}

void Logger::logLines(int level, const std::string& text)
{
    logLines(level, std::string(), text);
}

void Logger::logOutsideLines(int level, const std::string& prefix, const std::string& text)
{
    splitAndWrite(level, prefix, text, [](std::string_view piece) { return outsideForLog(piece); });
}

void Logger::write(int level, const std::string& text)
{
    if (printPrefix_) {
        static const char* const prefixes[] = {"<0>", "<1>", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>"};
        // Level 7 and levels outside the table both get "<7>".
        std::cerr << prefixes[(level >= 0 && level <= 6) ? level : 7];
    }
    std::cerr << text << '\n';
    std::cerr.flush();
}

std::string toHexString(const char* data, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (length <= 0)
        return out;
    // Widened before doubling, so that a large length does not overflow int.
    out.reserve(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        // A plain char may be negative and would index before the table; 0xa5 gives "a5".
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string escapeControl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
        if (b < 0x20 || b == 0x7f) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string outsideForLog(std::string_view text)
{
    if (text.size() <= maxOutsideLogText)
        return escapeControl(text);
    std::size_t cut = maxOutsideLogText;
    // Back to the start of the character the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return escapeControl(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace kyt
