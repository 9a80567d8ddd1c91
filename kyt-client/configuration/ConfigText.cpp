#include "ConfigText.h"

#include "Logger.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kyt {

namespace {

const char* const maskText = "********";

std::string lowerCase(std::string_view word)
{
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Node names whose value is a secret. A hyphenated or underscored name
// counts by its last part ("pre-shared-key", "encrypted-password"). An SNMP
// community's name is its secret, but only the node "community" itself
// holds one: "send-community" and the like name no secret. What surrounds
// the name in a message does not hide it: quotes, brackets, a colon
// ("('community" of a refusal that quotes the line).
bool isSecretName(std::string_view word)
{
    static const std::array<std::string_view, 8> names = {"password", "passphrase", "passwd", "secret",
                                                          "key",      "authkey",    "psk",    "token"};
    while (!word.empty() && !isNameCharacter(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && !isNameCharacter(word.back()))
        word.remove_suffix(1);
    if (lowerCase(word) == "community")
        return true;
    const auto cut = word.find_last_of("-_");
    if (cut != std::string_view::npos)
        word.remove_prefix(cut + 1);
    const std::string lower = lowerCase(word);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

// Where the value starts in a word written "name=value" or "name:value"
// with a secret name, else npos. A word that ends in the colon ("password:")
// is the name alone; its value is the next word.
std::string_view::size_type joinedValue(std::string_view word)
{
    const auto eq = word.find('=');
    if (eq != std::string_view::npos && isSecretName(word.substr(0, eq)))
        return eq + 1;
    const auto colon = word.find(':');
    if (colon != std::string_view::npos && colon + 1 < word.size() && isSecretName(word.substr(0, colon)))
        return colon + 1;
    return std::string_view::npos;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string maskLine(std::string_view line)
{
    std::string_view::size_type pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        const auto start = pos;
        while (pos < line.size() && !isBlank(line[pos]))
            ++pos;
        const std::string_view word = line.substr(start, pos - start);
        if (word.empty())
            break;
        const auto value = joinedValue(word);
        if (value != std::string_view::npos)
            return escapeControl(line.substr(0, start + value)) + maskText;
        if (isSecretName(word)) {
            // Everything after the name is its value, quoted or not.
            const auto rest = line.find_first_not_of(" \t\r\v\f", pos);
            if (rest == std::string_view::npos)
                return escapeControl(line);
            return escapeControl(line.substr(0, pos)) + " " + maskText;
        }
    }
    return escapeControl(line);
}

} // namespace

std::string maskSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::string_view::size_type start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        out += maskLine(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos)
            break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

std::string stripComments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::string_view::size_type start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const auto end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(start, end - start);
        // A '#' after other text (in a quoted SSID, say) is part of a value.
        const auto first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string_view::npos || line[first] != '#')
            out.append(line);
        start = end;
    }
    return out;
}

bool differenceIsEmpty(std::string_view difference)
{
    const std::string text = stripComments(difference);
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void logConfigLines(int level, const std::string& prefix, std::string_view text)
{
    if (!Logger::getInstance().isEnabled(level))
        return;
    Logger::logLines(level, prefix, maskSecrets(text));
}

} // namespace kyt
