/*
 * Gives each report test a fresh setup while enrolling only once per process. SetUp() enrols for
 * the first test and keeps the certificate and key text in function statics; later tests write
 * that text back, and settings() then turns the client certificate on. A test calls serve() to
 * start a daemon, then send(), whose result from received() can be compared with text from
 * treeDocument() or eventText(). serve() must precede daemon() and setMonitor(), because the
 * daemon pointer is null until then.
 */
#include "ReportTestSupport.h"

#include "Curl.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "OstrelWrapper.h"
#include "WlanMapHelper.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kyt_test {

const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";

namespace {

const char* const certPath = "/config/auth/kyt-client-cert.pem";
const char* const keyPath = "/config/auth/kyt-client-privkey.pem";

// The credentials of the first enrolment: issuing costs two openssl runs,
// so later tests put the same files back.
std::string& savedCert()
{
    static std::string text;
    return text;
}

std::string& savedKey()
{
    static std::string text;
    return text;
}

void writePrivate(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before chmod narrows its mode.
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), 0600);
}

time_t dateOf(const std::string& header)
{
    struct tm tm {};
    if (::strptime(header.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm) == nullptr)
        return 0;
    // The header is in GMT, so mktime would be off by the local zone's offset.
    return ::timegm(&tm);
}

} // namespace

void ReportTest::SetUp()
{
    MgmtTest::SetUp();
    if (savedCert().empty()) {
        enrol();
        savedCert() = readAll(certPath);
        savedKey() = readAll(keyPath);
    } else {
        writePrivate(keyPath, savedKey());
        writePrivate(certPath, savedCert());
    }
    settings("ap");
}

void ReportTest::TearDown()
{
    kyt::WlanMapHelper::dropInstanceForTest();
    kyt::OstrelWrapper::dropInstance();
    if (daemon_) {
        EXPECT_EQ(daemon_->stop(), 0);
    }
    daemon_.reset();
    MgmtTest::TearDown();
}

void ReportTest::settings(const std::string& role, const std::vector<std::string>& monitors)
{
    const std::string path = workDir() + "/kyt-client.conf";
    {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& m : monitors)
            out << "monitor=" << m << "\n";
    }
    configure({"--config-file", path, "--role", role, "--log-verbosity", "7"});
    // The transport was renewed: with the client certificate once there is one.
    if (!savedCert().empty())
        kyt::Curl::getInstance()->setClientCredentials(true);
}

void ReportTest::serve(const std::string& seedText)
{
    kyt::WlanMapHelper::dropInstanceForTest();
    kyt::OstrelWrapper::dropInstance();
    // Destroys the old daemon first; assignment alone would start the new one while the old one
    // still ran.
    daemon_.reset();
    daemon_ = serveSeed(seedText);
}

void ReportTest::setMonitor(const std::string& pathAndValue)
{
    ASSERT_EQ(daemon().control("set monitor " + pathAndValue), "ok\n") << pathAndValue;
}

Sent ReportTest::received(bool result, bool ok)
{
    EXPECT_EQ(result, ok) << log_->text();
    const auto requests = server().requests();
    // ASSERT_EQ cannot be used in a function that returns a value, so the check is non-fatal and
    // the test after it keeps front() off an empty list.
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty())
        return {};
    return {requests.front().body, dateOf(requests.front().header("Date"))};
}

std::string treeDocument(const std::vector<std::string>& lines)
{
    std::string text = xmlHeader;
    for (const auto& line : lines)
        text += line + "\n";
    return text + "\r\n";
}

std::string eventText(const Event& e)
{
    const std::string s = e.compact ? "" : "\r\n";
    std::string text = "<e>" + s;
    // Type 0 leaves out the key and both values as well, and an empty key drops value and key2.
    // Type 7 with key "a" and no value writes t, k and, if set, k2, then the age.
    if (e.type != 0) {
        text += "<t>" + std::to_string(e.type) + "</t>" + s;
        if (!e.key.empty()) {
            text += "<k>" + e.key + "</k>" + s;
            if (!e.value.empty())
                text += "<v>" + e.value + "</v>" + s;
            if (!e.key2.empty())
                text += "<k2>" + e.key2 + "</k2>" + s;
        }
    }
    text += "<o>" + std::to_string(e.age) + "</o>" + s;
    for (const auto& [name, value] : e.params)
        text += "<p>" + s + "<n>" + name + "</n>" + s + "<v>" + value + "</v>" + s + "</p>" + s;
    return text + "</e>\r\n";
}

bool wellFormed(const std::string& text)
{
    try {
        std::istringstream in(text);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(in, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kyt_test
