// Configuration text as kyt-client handles it: the daemon's command lists
// and differences, and the server's configuration documents. Whatever of it
// reaches the log goes through maskSecrets first.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kyt {

// A configuration document from the server that cannot be read: a router
// text line that is not a set command, an access-point document that does
// not parse or lacks its general section, a reply over the reader's limits.
// A load answers it with an ERROR result; the start-up synchronisation
// counts such a server copy as differing from the device's.
class ConfigParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device cannot map any document yet (the radio monitor has not
// published the radios' capabilities): nothing is known of the document.
// A load answers it like any ConfigParseError; the start-up synchronisation
// fails its step and tries again after the back-off.
class ConfigNotReadyError : public ConfigParseError {
public:
    using ConfigParseError::ConfigParseError;
};

// The text with every value under a secret-bearing node replaced by
// "********": on each line, everything after a word named password,
// passphrase, passwd, secret, key, authkey, psk or token (alone or as the
// last part of a hyphenated name such as "pre-shared-key") or community (an
// SNMP community string, that word alone), and the value of such a name
// written "name=value" or "name:value". Control characters are escaped, so
// the result can be logged line by line.
std::string maskSecrets(std::string_view text);

// The text without comments: a line whose first non-blank character is '#'
// is dropped whole (with its line feed); every other line stays as it is.
std::string stripComments(std::string_view text);

// Whether a difference of the daemon says that nothing changes: nothing
// but white space once the comments are stripped.
bool differenceIsEmpty(std::string_view difference);

// Logs configuration text (masked) line by line behind prefix.
void logConfigLines(int level, const std::string& prefix, std::string_view text);

} // namespace kyt
