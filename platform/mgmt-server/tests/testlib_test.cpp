// The C++ helper: it starts the server, makes the system store trust the
// test CA, and carries scripts and the request log both ways.
#include "MgmtServerProcess.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

size_t collect(char* data, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// A plain libcurl GET with the default trust store only.
long fetch(const std::string& url, std::string& body, CURLcode& rc)
{
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
    rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(h);
    return code;
}

TEST(MgmtServerProcess, SystemStoreTrustAndScriptRoundTrip)
{
    char tmpl[] = "/tmp/mgmtsrv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    mgmtsrv::ServerProcess srv(dir + "/srv", "00112233445566778899aabbccddeeff00112233");

    std::string body;
    CURLcode rc;
    fetch(srv.url() + "/api/server/time/", body, rc);
    EXPECT_EQ(rc, CURLE_PEER_FAILED_VERIFICATION) << "the test CA must not be trusted yet";

    mgmtsrv::trustCaPrivately(srv.caFile(), dir);
    body.clear();
    EXPECT_EQ(fetch(srv.url() + "/api/server/time/", body, rc), 200);
    EXPECT_NE(body.find("<status>OK</status>"), std::string::npos);

    srv.script({"/api/server/time/", "reply", 503, std::string("text/plain"), "x\"y\n", 0, 1});
    body.clear();
    EXPECT_EQ(fetch(srv.url() + "/api/server/time/", body, rc), 503);
    EXPECT_EQ(body, "x\"y\n");

    const auto log = srv.requests();
    ASSERT_EQ(log.size(), 2u); // the refused handshake logs no request
    EXPECT_EQ(log[1].path, "/api/server/time/");
    EXPECT_EQ(log[1].scripted, "reply");
    EXPECT_FALSE(log[1].clientCert.has_value());
    EXPECT_EQ(log[1].header("Host"), "127.0.0.1:" + std::to_string(srv.port()));
    EXPECT_EQ(srv.tlsErrors().size(), 1u);
    srv.reset();
    EXPECT_TRUE(srv.requests().empty());
}

} // namespace
