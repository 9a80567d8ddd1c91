// The REST action framework and the remote-action status request, end to end
// against the stand-in management server.
#include "ClientGlobalVars.h"
#include "Logger.h"
#include "MgmtTestSupport.h"
#include "RemoteActionState.h"
#include "RestAPI_GetTime.h"
#include "RestAPI_SendRemoteActionStatus.h"
#include "XmlText.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <sys/resource.h>
#include <regex>
#include <sstream>

using kyt::ClientGlobalVars;
using kyt::RestAPI_GetTime;
using kyt::RestAPI_SendRemoteActionStatus;
using kyt_test::MgmtTest;
using mgmtsrv::Script;

namespace {

using RestAPIActionTest = MgmtTest;

const char* const timePath = "/api/server/time/";

// The plainest exchange: an action performed without enrolment and with no scripted reply. It
// fixes the header values, the two log lines of a success and an error counter still at zero,
// which the failure tests below build on.
TEST_F(RestAPIActionTest, GetTimeCarriesTheCommonHeaders)
{
    RestAPI_GetTime action;
    ASSERT_TRUE(action.perform());
    const auto log = server().requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, timePath);
    EXPECT_EQ(r.header("Quiren-DeviceId"), std::string("1 ACCESS_POINT ") + kyt_test::serialNumber);
    EXPECT_EQ(r.header("Quiren-AltId"), "00-11-22-33-44-55");
    EXPECT_EQ(r.header("Content-Encoding"), "gzip");
    EXPECT_EQ(r.bodyLen, 0);
    const std::string date = r.header("Date");
    EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} "
                                                  "\\d{2}:\\d{2}:\\d{2} GMT")))
        << date;
    // Parsing the header back and comparing it with getRequestTime() shows that both come from one
    // timestamp. Two separate clock readings could differ when a second ticks over between them.
    struct tm tm = {};
    ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
    EXPECT_EQ(timegm(&tm), action.getRequestTime());
    // An exact count, so a header added to the common set fails here until this test is brought up
    // to date.
    EXPECT_EQ(action.getHeaders().size(), 4u);
    EXPECT_TRUE(log_->contains("<5>RestAPI_GetTime started\n"));
    EXPECT_TRUE(log_->contains("<5>RestAPI_GetTime finished successfully (XML result: OK)\n"));
    EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, 0u);
}

TEST_F(RestAPIActionTest, RouterRoleNamesItself)
{
    configure({"--role", "router"});
    RestAPI_GetTime action;
    ASSERT_TRUE(action.perform());
    EXPECT_EQ(server().requests().at(0).header("Quiren-DeviceId"),
              std::string("1 ROUTER ") + kyt_test::serialNumber);
}

TEST_F(RestAPIActionTest, RefusedAndUnusableRepliesFail)
{
    // finishedLine must appear in the log for each case; an empty extraLine means that no second
    // line is looked for.
    struct Case {
        const char* name;
        Script script;
        std::string finishedLine;
        std::string extraLine;
    };
    const std::string error42 =
        "<result><status>ERROR</status><code>42</code><message>m</message></result>";
    // A 500 reply still has its envelope read, so its code and message reach the log. A missing
    // code is shown as "--". The status is compared exactly: "ok" and " OK" both count as
    // refusals, and the blank is kept, which is why that expected line has two spaces before OK.
    const std::vector<Case> cases = {
        {"empty 200", {timePath, "reply", 200, std::string("application/xml"), ""},
         "<4>RestAPI_GetTime finished with error\n", ""},
        {"html", {timePath, "reply", 200, std::string("text/html"), "<html/>"},
         "<4>RestAPI_GetTime finished with error\n",
         "<5>received response form server with unexpected content-type \"text/html\", ignoring response\n"},
        {"500 with envelope", {timePath, "reply", 500, std::string("application/xml"), error42},
         "<4>RestAPI_GetTime finished with error (XML result: ERROR  42 \"m\")\n", ""},
        {"refusal without code",
         {timePath, "reply", 200, std::string("application/xml"),
          "<result><status>ERROR</status><message>no</message></result>"},
         "<4>RestAPI_GetTime finished with error (XML result: ERROR -- \"no\")\n", ""},
        {"lower-case ok",
         {timePath, "reply", 200, std::string("application/xml"),
          "<result><status>ok</status><message>x</message></result>"},
         "<4>RestAPI_GetTime finished with error (XML result: ok -- \"x\")\n", ""},
        {"OK with blanks",
         {timePath, "reply", 200, std::string("application/xml"),
          "<result><status> OK</status><message>x</message></result>"},
         "<4>RestAPI_GetTime finished with error (XML result:  OK -- \"x\")\n", ""},
        {"connection closed", {timePath, "close"}, "<4>RestAPI_GetTime finished with error\n", ""},
    };
    // The error counter keeps growing across the cases, so each failed exchange must raise it by
    // exactly one, starting from zero.
    unsigned errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().reset();
        server().script(c.script);
        // Several cases expect the same finished line, so without this an earlier case's line
        // would satisfy the check.
        log_->clear();
        RestAPI_GetTime action;
        EXPECT_FALSE(action.perform());
        EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, ++errors);
        EXPECT_TRUE(log_->contains(c.finishedLine)) << log_->text();
        if (!c.extraLine.empty()) {
            EXPECT_TRUE(log_->contains(c.extraLine)) << log_->text();
        }
    }
}

// The server is outside input: a reply that cannot be read fails that
// exchange like a transport error, and the client goes on.
TEST_F(RestAPIActionTest, MalformedEnvelopeFailsTheExchange)
{
    const std::vector<std::string> bodies = {
        "<result><status>OK</status>",                          // not well-formed
        "<answer><status>OK</status></answer>",                 // no result
        "<result><code>1</code></result>",                      // no status
        "<result><status>ERROR</status><code>1</code></result>", // refusal without message
        // Nested deeper than the reader's stack allows: refused, not a crash.
        "<result>" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<a>"; return s; }(),
    };
    unsigned errors = ClientGlobalVars::getStatistics().reqsErrors;
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        server().reset();
        server().script({timePath, "reply", 200, std::string("application/xml"), body});
        log_->clear();
        RestAPI_GetTime action;
        EXPECT_FALSE(action.perform());
        EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, ++errors);
        // Two lines are expected: the parse error, then the general failure. Only the start of the
        // first is compared, because the reason after it differs from body to body.
        const std::string text = log_->text();
        EXPECT_NE(text.find("<3>RestAPI_GetTime: parsing xml response, "), std::string::npos) << text;
        EXPECT_NE(text.find("<4>RestAPI_GetTime finished with error\n"), std::string::npos) << text;
    }
}

// A valid envelope padded with millions of small elements, well under the
// reply cap: building the reader's tree for it took gigabytes. It is refused
// while it is scanned, before any tree is built.
TEST_F(RestAPIActionTest, PaddedReplyIsRefusedWithBoundedMemory)
{
    // The head holds a complete OK status, so the element count alone makes this reply fail. Each
    // repeat is 8 bytes and one element: 3,500,000 of them against a limit of 50,000.
    Script padded{timePath, "reply", 200, std::string("application/xml"), "<p>1</p>"};
    padded.head = "<?xml version=\"1.0\"?><result><status>OK</status><data>";
    padded.repeat = 3500000; // 28 MB
    padded.tail = "</data></result>";
    padded.gzip = true;
    padded.times = 1;
    server().script(padded);
    RestAPI_GetTime action;
    EXPECT_FALSE(action.perform());
    EXPECT_TRUE(log_->contains("<3>RestAPI_GetTime: parsing xml response, more than 50000 elements\n"))
        << log_->text();
    // ru_maxrss is the peak of the whole process and never falls again, so memory used by earlier
    // tests in the same run counts too. Linux reports it in KiB, which makes the bound 640 MiB.
    struct rusage usage;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    // The body itself is held twice; the tree of such a reply took 1.7 GiB.
    EXPECT_LT(usage.ru_maxrss, 640L * 1024) << "peak resident size in KiB";

    // A large document within the limits is read as before.
    Script large{timePath, "reply", 200, std::string("application/xml"), "<p a='1'>1</p>"};
    large.head = padded.head;
    // Each repeat costs three nodes: the element, its attributes node and the attribute. 15,000
    // repeats make 45,000, and result, status and data bring that to 45,003, just under the limit
    // of 50,000.
    large.repeat = 15000;
    large.tail = padded.tail;
    server().script(large);
    EXPECT_TRUE(RestAPI_GetTime().perform());
}

TEST_F(RestAPIActionTest, ReplyCutOffBelowHttpIsNoEnvelope)
{
    // An XML reply first, so the transport's content type says XML.
    ASSERT_TRUE(RestAPI_GetTime().perform());
    // Over the reply cap: the transfer is aborted with part of the body
    // received, which is no document to read.
    Script big{timePath, "reply", 200, std::string("application/xml"),
               "<result><status>OK</status><data>" + std::string(1024 * 1024, 'a')};
    // The whole text is repeated, so the unpacked reply is a little over 33 MiB. The padded reply
    // above, at 28 MB, stays below the same cap, so changing the cap may mean changing either
    // size.
    big.repeat = 33;
    big.gzip = true;
    server().script(big);
    log_->clear();
    RestAPI_GetTime action;
    EXPECT_FALSE(action.perform());
    EXPECT_TRUE(log_->contains("<4>RestAPI_GetTime finished with error\n")) << log_->text();
    // The successful exchange at the start adds nothing, so the aborted one is the only error
    // counted.
    EXPECT_EQ(ClientGlobalVars::getStatistics().reqsErrors, 1u);
}

// --- remote-action status -------------------------------------------------

boost::property_tree::ptree parseXml(const std::string& text)
{
    // No trim flag is passed to read_xml, so blanks and line feeds inside an element come back
    // unchanged; the comparison of an extra text ending in a line feed depends on that. Text that
    // is not well-formed throws and so fails the calling test.
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree);
    return tree;
}

TEST_F(RestAPIActionTest, StatusDocument)
{
    enrol();
    RestAPI_SendRemoteActionStatus action(1, 100, "done", "");
    ASSERT_TRUE(action.perform());
    // The status request has to be first in the log, so enrol() must leave no requests of its own
    // there.
    const auto r = server().requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/remoteaction/status/");
    EXPECT_EQ(r.header("Content-Type"), "application/xml");
    EXPECT_TRUE(r.gzip);
    // Compared byte for byte, line ends included. An empty extra text is written as a self-closing
    // element, not left out.
    EXPECT_EQ(r.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
              "<notification>\r\n<state>OK</state>\r\n<percentage>100</percentage>\r\n"
              "<info>done</info>\r\n<info_extra/>\r\n</notification>\r\n");
    EXPECT_TRUE(log_->contains("<5>RestAPI_SendRemoteActionStatus started (OK 100% done)\n"));
}

TEST_F(RestAPIActionTest, StatusTextsCannotBreakTheDocument)
{
    const std::string info = "a<b>&\"c'";
    // Contains the sequence that ends a CDATA section, once plainly and once after an additional
    // bracket, so a writer that does not split it would end the section early. The text is 22
    // bytes long, the number the started line gives in place of the text itself.
    const std::string extra = "out ]]> more ]]]> end\n";
    enrol();
    RestAPI_SendRemoteActionStatus action(4, 0, info, extra);
    ASSERT_TRUE(action.perform());
    const auto doc = parseXml(server().requests().at(0).body);
    EXPECT_EQ(doc.get<std::string>("notification.state"), "ERROR");
    EXPECT_EQ(doc.get<std::string>("notification.percentage"), "0");
    EXPECT_EQ(doc.get<std::string>("notification.info"), info);
    EXPECT_EQ(doc.get<std::string>("notification.info_extra"), extra);
    EXPECT_TRUE(log_->contains("(ERROR 0% " + info + " + 22bytes of extra info)\n")) << log_->text();

    // Control characters of the texts are escaped in the started line.
    RestAPI_SendRemoteActionStatus tabbed(1, 5, "a\tb", "");
    ASSERT_TRUE(tabbed.perform());
    EXPECT_TRUE(log_->contains("<5>RestAPI_SendRemoteActionStatus started (OK 5% a\\x09b)\n")) << log_->text();
}

TEST_F(RestAPIActionTest, InvalidStatusThrowsBeforeSending)
{
    struct Case {
        int state;
        unsigned percentage;
        const char* text;
    };
    // 101 is the first percentage too high and 6 the first state number without a name; -1 covers
    // the other end.
    const Case cases[] = {
        {1, 101, "RestAPI_SendRemoteActionStatus xml invalid percentage value"},
        {6, 50, "RestAPI_SendRemoteActionStatus xml notification state invalid value"},
        {-1, 50, "RestAPI_SendRemoteActionStatus xml notification state invalid value"},
    };
    for (const auto& c : cases) {
        // Built outside the try block: the constructor must accept bad values, and perform() is
        // what throws.
        RestAPI_SendRemoteActionStatus action(c.state, c.percentage, "i", "");
        try {
            action.perform();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // The check has to come before the exchange, so the server's log stays empty after all three
    // cases.
    EXPECT_TRUE(server().requests().empty());
}

// What a strict reader refuses becomes U+FFFD, one per character or per
// byte of a broken sequence; everything XML 1.0 allows passes unchanged.
TEST(XmlText, SafeText)
{
    const std::string r = "\xef\xbf\xbd";
    const struct {
        // A std::string rather than a char pointer, because one case holds a NUL byte and needs
        // its explicit length. In another the literal is split after \x01, since the b that
        // follows would otherwise be read as a further hex digit.
        std::string raw;
        // C2 80 is a complete two-byte character and gives one replacement. C0 AF is no valid
        // sequence, so each of its bytes gives one; F4 90 80 80 gives four for the same reason.
        std::string safe;
    } cases[] = {
        {"plain", "plain"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"a\x01" "b", "a" + r + "b"},
        {"\x1f", r},
        {"\x1b[31m", r + "[31m"},
        {" \x7f", " " + r},
        {"Caf\xe9", "Caf" + r},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"\x80", r},
        {"x\xbf\xbf", "x" + r + r},
        {"\xc2\x80", r},              // C1 control U+0080
        {"\xc2\x9f\xc2\xa0", r + "\xc2\xa0"},
        {"\xc0\xaf", r + r},          // overlong '/'
        {"\xe0\x80\xaf", r + r + r},  // overlong, three bytes
        {"\xed\xa0\x80", r + r + r},  // surrogate
        {"\xef\xbf\xbe\xef\xbf\xbf", r + r},
        {"\xef\xbf\xbd", r},
        {"\xe2\x82", r + r},          // cut off at the end
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xf4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xf5\xff", r + r},
    };
    for (const auto& c : cases) {
        // Escaped so that a failure message shows the raw bytes readably.
        SCOPED_TRACE(kyt::escapeControl(c.raw));
        EXPECT_EQ(kyt::xmlSafeText(c.raw), c.safe);
    }
    EXPECT_EQ(kyt::xmlEscape("<\x01&\xe9>"), "&lt;" + r + "&amp;" + r + "&gt;");
    EXPECT_EQ(kyt::xmlCdata("]]>\x1b"), "<![CDATA[]]]]><![CDATA[>" + r + "]]>");
}

TEST(XmlText, EscapeAndCdata)
{
    EXPECT_EQ(kyt::xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(kyt::xmlCdata("x"), "<![CDATA[x]]>");
    // The end marker is split between two sections: the first closes after "a]]" and the second
    // opens with ">b", so a reader that joins them gets the original text back.
    EXPECT_EQ(kyt::xmlCdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
    EXPECT_EQ(kyt::xmlCdata(""), "<![CDATA[]]>");
    EXPECT_STREQ(kyt::remoteActionStateName(5), "RECEIVED");

    // Nesting depth: only elements count, not comments, sections,
    // declarations, closed or self-closing elements, or '>' in attributes.
    const struct {
        // A self-closing element at the third level passes, while an opened one fails even if it
        // is closed at once. A slash inside an attribute value does not make its element
        // self-closing, so the c after it is the third level. Unfinished text is accepted as
        // input, since only depth is judged.
        std::string text;
        bool within; // at most 2 deep
    } depths[] = {
        {"<a><b/><b x='>'>t</b></a>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a><!-- <b><c> --><b><![CDATA[<c><d>]]></b></a>", true},
        {"<a><b></b><b></b></a><a><b/></a>", true},
        {"<a><b><c/></b></a>", true},
        {"<a><b><c></c></b></a>", false},
        {"<a><b x=\"/\"><c>", false},
        {"<a><b", true},
    };
    for (const auto& d : depths)
        EXPECT_EQ(kyt::xmlDepthWithin(d.text, 2), d.within) << d.text;

    // Size: every element, attribute and comment is a node of the tree;
    // text, attribute values, comments and CDATA are text it keeps.
    kyt::XmlLimits small;
    // Both limits are inclusive: four nodes or six bytes pass, and the fifth node or seventh byte
    // is refused.
    small.nodes = 4;
    small.text = 6;
    const struct {
        std::string text;
        // Empty means accepted. Blanks between elements count as text: two of them plus the value
        // 12345 make seven bytes, while the nodes a, b, the attributes node and x stay at four, so
        // the text limit is the one reported.
        std::string refused;
    } sizes[] = {
        {"<a><b/><c/><d/></a>", ""},
        {"<a><b/><c/><d/><e/></a>", "more than 4 elements"},
        {"<a x='1' y='2'><b/></a>", "more than 4 elements"}, // a, its attributes node, x, y, b
        {"<a x='1'><!--c--></a>", ""},
        {"<a><!--c--><!--d--><!--e--><!--f--></a>", "more than 4 elements"},
        {"<a>123456</a>", ""},
        {"<a>1234567</a>", "more than 6 bytes of text"},
        {"<a>  <b x='12345'/></a>", "more than 6 bytes of text"},
        {"<a><![CDATA[1234567]]></a>", "more than 6 bytes of text"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE a><a/>", ""},
    };
    for (const auto& d : sizes)
        EXPECT_EQ(kyt::xmlOverLimits(d.text, small), d.refused) << d.text;
    // A number past the last state gives a null pointer, not a placeholder text, so callers must
    // test it before use.
    EXPECT_EQ(kyt::remoteActionStateName(6), nullptr);
}

} // namespace
