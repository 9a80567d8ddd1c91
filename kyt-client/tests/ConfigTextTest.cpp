// Configuration text: comment stripping of daemon differences, the router
// configuration parser, secret masking for the log, and server ids in paths.
#include "ConfigText.h"
#include "PathSegment.h"
#include "RestAPI_GetConfiguration.h"

#include <gtest/gtest.h>

using kyt::RestAPI_GetRouterConfiguration;

namespace {

TEST(ConfigTextTest, CommentsStripped)
{
    // Only a line whose first non-blank character is '#' goes, along with its line ending. A '#'
    // after a command stays, quoted or not. In the indented case the "\r\n" goes with the comment
    // while the blank line after it remains.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"set a b\n", "set a b\n"},
        {"# only a comment\n", ""},
        {"# one\n# two\n", ""},
        {"set a b\n# note\nset c d\n", "set a b\nset c d\n"},
        {"set a b # trailing\nset c d\n", "set a b # trailing\nset c d\n"},
        {"set a b\n# no line feed", "set a b\n"},
        {"#", ""},
        {" \t# indented\r\n\nset a b", "\nset a b"},
        {"set a \"x#y\"\n", "set a \"x#y\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyt::stripComments(c.in), c.out) << c.in;
}

// The level-7 difference log strips, then masks: a '#' inside a quoted value
// must not join the next line, secret and all, onto it.
TEST(ConfigTextTest, HashInAValueKeepsTheNextLineApart)
{
    const std::string diff = "set interfaces wlan wlan0 type access-point ssid \"#lab\"\n"
                             "set interfaces wlan wlan0 type access-point security psk-passphrase \"s3cr3t-PSK\"\n";
    // The order matches the log's: strip, then mask. The ssid line must come out unchanged with
    // its own line feed, and the quoted passphrase is replaced together with its quotes.
    EXPECT_EQ(kyt::maskSecrets(kyt::stripComments(diff)),
              "set interfaces wlan wlan0 type access-point ssid \"#lab\"\n"
              "set interfaces wlan wlan0 type access-point security psk-passphrase ********\n");
}

// Both the load and the start-up synchronisation judge a difference this
// way, so a difference of comment lines alone never counts as a change.
TEST(ConfigTextTest, EmptyDifference)
{
    // Blank lines and comment lines count as nothing, in any mix; a single command makes the
    // difference non-empty, whether the comment stands before or after it.
    const struct {
        const char* diff;
        bool empty;
    } cases[] = {
        {"", true},
        {"\n \t\r\n", true},
        {"# generated at boot\n", true},
        {"# one\n\n# two", true},
        {"set a b\n", false},
        {"# note\nset a b\n", false},
        {"delete a\n# note\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyt::differenceIsEmpty(c.diff), c.empty) << c.diff;
}

// The parser drops the leading "set " and the blanks around a line but keeps the spacing and
// quotes inside, so "\tset   a   b  " yields "a   b". Blank and comment lines yield no command,
// and a last line without a line feed still counts.
TEST(ConfigTextTest, RouterCommands)
{
    using List = std::vector<std::string>;
    const struct {
        const char* text;
        List commands;
    } good[] = {
        {"", {}},
        {"set system host-name edge\n", {"system host-name edge"}},
        {"set a b\r\nset c \"d e\"\r\n", {"a b", "c \"d e\""}},
        {"  # comment\n\n\tset   a   b  \nset a c", {"a   b", "a c"}},
    };
    for (const auto& c : good)
        EXPECT_EQ(RestAPI_GetRouterConfiguration::parseCommands(c.text), c.commands) << c.text;
    // A command needs "set", then a space, then something more. A tab after "set" is refused, and
    // so is a longer word such as "settings". The message quotes the line after trimming, which is
    // why "set   \r\n" is reported as 'set'.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"set\n", "invalid command-line received ('set')"},
        {"set   \r\n", "invalid command-line received ('set')"},
        {"delete system host-name\n", "invalid command-line received ('delete system host-name')"},
        {"settings a b\n", "invalid command-line received ('settings a b')"},
        {"set\ta b\n", "invalid command-line received ('set\ta b')"},
    };
    for (const auto& c : bad) {
        try {
            RestAPI_GetRouterConfiguration::parseCommands(c.text);
            // Reached only if no exception came; the failure is recorded and the remaining rows
            // still run.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const kyt::ConfigParseError& e) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Masking starts at the value after a secret name and runs to the end of that line, not just to
// the next blank. So "community public authorization ro" loses its last two words as well, while
// "set x y" on the following line survives.
TEST(ConfigTextTest, SecretsMasked)
{
    // Names match in any letter case and may be quoted or bracketed, with a blank, '=' or ':'
    // before the value. The output keeps the name as written and always shows eight asterisks, so
    // the length of the secret does not leak. A name with no value after it, as in "delete a
    // passphrase", stays unchanged. Look-alikes such as "key-management", "tokens" and
    // "send-community" are left alone. Text that is not masked still has control characters
    // escaped: the byte 0x1b becomes the four characters \x1b.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"set system host-name edge", "set system host-name edge"},
        {"set interfaces wlan wlan0 security wpa passphrase \"a b c\"",
         "set interfaces wlan wlan0 security wpa passphrase ********"},
        {"set service radius server 10.0.0.1 key abc\nset x y",
         "set service radius server 10.0.0.1 key ********\nset x y"},
        {"set system login user admin authentication encrypted-password $6$x",
         "set system login user admin authentication encrypted-password ********"},
        {"set a pre-shared-key s3cr3t", "set a pre-shared-key ********"},
        {"set a wpa_psk s3cr3t", "set a wpa_psk ********"},
        {"set a \"Secret\" s3cr3t", "set a \"Secret\" ********"},
        {"[message]: bad value for PASSWORD hunter2", "[message]: bad value for PASSWORD ********"},
        {"psk=abc def", "psk=********"},
        {"delete a passphrase", "delete a passphrase"},
        {"set a key-management wpa2", "set a key-management wpa2"},
        {"set a passphrase x\x1b[2J", "set a passphrase ********"},
        {"set a b\x1b[2J", "set a b\\x1b[2J"},
        // SNMP community strings are secrets; a name ending in "community" is not.
        {"set service snmp community public authorization ro", "set service snmp community ********"},
        {"set service snmp Community \"my town\"", "set service snmp Community ********"},
        {"set protocols bgp 1 neighbor 192.0.2.1 send-community standard",
         "set protocols bgp 1 neighbor 192.0.2.1 send-community standard"},
        {"set system login user a passwd hunter2", "set system login user a passwd ********"},
        {"set service snmp v3 user u auth authkey abc", "set service snmp v3 user u auth authkey ********"},
        {"set service dns dynamic token abc", "set service dns dynamic token ********"},
        {"set service x api-token abc", "set service x api-token ********"},
        {"set service x tokens 5", "set service x tokens 5"},
        // "name:value", with or without quotes, and "name=" before ":".
        {"user admin password:hunter2 shell", "user admin password:********"},
        {"[message]: bad value psk:abc", "[message]: bad value psk:********"},
        {"\"passwd\":\"x y\"", "\"passwd\":********"},
        {"token=a:b", "token=********"},
        {"community:public", "community:********"},
        {"set a password: hunter2", "set a password: ********"},
        // Colons in values that follow no secret name stay.
        {"set a mac 00:11:22:33:44:55", "set a mac 00:11:22:33:44:55"},
        {"set a url https://x/key:y", "set a url https://x/key:y"},
        {"set a keys:1", "set a keys:1"},
        // A name glued to the punctuation of a message that quotes the line.
        {"invalid command-line received ('community S3CR-INVCOMM')", "invalid command-line received ('community ********"},
        {"invalid command-line received ('password X')", "invalid command-line received ('password ********"},
        {"invalid command-line received ('psk X')", "invalid command-line received ('psk ********"},
        {"[passphrase] X", "[passphrase] ********"},
        {"{token}=X", "{token}=********"},
        {"<secret>:X", "<secret>:********"},
        {"(pre-shared-key) X", "(pre-shared-key) ********"},
        // Punctuation inside a word still belongs to it.
        {"set a key.id 5", "set a key.id 5"},
        {"set a my/key 5", "set a my/key 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyt::maskSecrets(c.in), c.out) << c.in;
}

// An id from the server must fill exactly one segment of a request path, so anything that could
// split or end the segment is percent-encoded.
TEST(ConfigTextTest, IdsStayOnePathSegment)
{
    // Letters, digits and "-", "_", ".", "~" pass through. Dots are the special case: inside
    // "cfg-7_a.b~" they stay, but an id that is just "." or ".." is encoded, since a URL path
    // would read it as a step to the same or the parent level. Other characters are encoded byte
    // by byte, so the two UTF-8 bytes c3 a9 give "%C3%A9"; bytes above 0x7f must be treated as
    // unsigned for that.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"42", "42"},
        {"cfg-7_a.b~", "cfg-7_a.b~"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a/b", "a%2Fb"},
        {"x?y#z", "x%3Fy%23z"},
        {"a b\r\n", "a%20b%0D%0A"},
        {"\xc3\xa9", "%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyt::pathSegment(c.in), c.out) << c.in;
}

} // namespace
