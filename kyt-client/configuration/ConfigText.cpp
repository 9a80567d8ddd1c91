#include "ConfigText.h"

#include "Logger.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kyt {

namespace {

const char* const maskText = "********";

// Node names whose value is a secret. A hyphenated or underscored name
// counts by its last part ("pre-shared-key", "encrypted-password").
bool isSecretName(std::string_view word)
{
    static const std::array<std::string_view, 5> names = {"password", "passphrase", "secret", "key", "psk"};
    while (!word.empty() && (word.front() == '"' || word.front() == '\''))
        word.remove_prefix(1);
    while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ':'))
        word.remove_suffix(1);
    const auto cut = word.find_last_of("-_");
    if (cut != std::string_view::npos)
        word.remove_prefix(cut + 1);
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(names.begin(), names.end(), lower) != names.end();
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
        const auto eq = word.find('=');
        if (eq != std::string_view::npos && isSecretName(word.substr(0, eq)))
            return escapeControl(line.substr(0, start + eq + 1)) + maskText;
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
    for (;;) {
        const auto hash = text.find('#', start);
        if (hash == std::string_view::npos) {
            out.append(text.substr(start));
            return out;
        }
        out.append(text.substr(start, hash - start));
        const auto nl = text.find('\n', hash);
        if (nl == std::string_view::npos)
            return out;
        start = nl + 1;
    }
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
