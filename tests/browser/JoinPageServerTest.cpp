// What the join page server answers, request by request, and that the page's files name
// only what it serves: byte-exact replies come from tests/browser/JoinPageTest.cpp.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "EmbeddedFiles.h"
#include "JoinPageServer.h"

namespace {

using Method = JoinPageServer::Method;

// One request put straight to JoinPageServer::ReplyFor, with no socket in between, and the status
// it must get; name becomes the suffix of the parameterized test's name.
struct RequestCase {
    const char* name;
    Method method;
    std::string path;
    int status;
    const char* contentType;  // null: not checked
};

class JoinPageReplyTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(JoinPageReplyTest, AnswersFromItsOwnTableOnly) {
    const RequestCase& c = GetParam();
    // Each case, including the 404 and 405 ones, must come back with a body that is not null and
    // not empty; the cases differ only in status and type.
    const JoinPageServer::Reply reply = JoinPageServer::ReplyFor(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.contentType) EXPECT_STREQ(reply.contentType, c.contentType);
    ASSERT_NE(reply.body, nullptr);
    EXPECT_GT(reply.size, 0u);
}

// The last lambda turns each case's name into its test name, so names must be unique and made only
// of letters, digits and underscores. The "nul" case passes its length, 13, so the string keeps
// its embedded NUL ("/join.js" is 8, the NUL 1, ".png" 4); built from the bare literal, it would
// stop at "/join.js", which is served with 200.
INSTANTIATE_TEST_SUITE_P(
    Requests, JoinPageReplyTest,
    ::testing::Values(RequestCase{"page", Method::kGet, "/", 200, "text/html; charset=utf-8"},
                      RequestCase{"page_head", Method::kHead, "/", 200, "text/html; charset=utf-8"},
                      RequestCase{"script", Method::kGet, "/join.js", 200, "text/javascript; charset=utf-8"},
                      RequestCase{"names", Method::kGet, "/names.js", 200, "text/javascript; charset=utf-8"},
                      RequestCase{"verify", Method::kGet, "/verify.js", 200, "text/javascript; charset=utf-8"},
                      RequestCase{"style", Method::kGet, "/join.css", 200, "text/css; charset=utf-8"},
                      RequestCase{"icon", Method::kGet, "/icon.svg", 200, "image/svg+xml"},
                      RequestCase{"index_by_name", Method::kGet, "/index.html", 404, nullptr},
                      RequestCase{"dot_dot", Method::kGet, "/../join.js", 404, nullptr},
                      RequestCase{"encoded_dots", Method::kGet, "/%2e%2e/join.js", 404, nullptr},
                      RequestCase{"trailing_slash", Method::kGet, "/join.js/", 404, nullptr},
                      RequestCase{"double_slash", Method::kGet, "//join.js", 404, nullptr},
                      RequestCase{"no_slash", Method::kGet, "join.js", 404, nullptr},
                      RequestCase{"case", Method::kGet, "/JOIN.JS", 404, nullptr},
                      RequestCase{"nul", Method::kGet, std::string("/join.js\0.png", 13), 404, nullptr},
                      RequestCase{"empty", Method::kGet, "", 404, nullptr},
                      RequestCase{"post", Method::kOther, "/", 405, nullptr},
                      RequestCase{"put_script", Method::kOther, "/join.js", 405, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An IPv6 address is bracketed in the URL, and an empty host or port 0 gives an empty string.
TEST(JoinPageServerTest, TheAddressNamesHostAndPortAsABrowserTakesThem) {
    EXPECT_EQ(JoinPageServer::Url("192.168.1.20", 9501), "http://192.168.1.20:9501/");
    EXPECT_EQ(JoinPageServer::Url("fe80::1", 9502), "http://[fe80::1]:9502/");
    EXPECT_EQ(JoinPageServer::Url("", 9501), "");
    EXPECT_EQ(JoinPageServer::Url("10.0.0.1", 0), "");
}

// Every script, style and picture the page names is one the server serves, from the
// page's own origin: nothing is left to a CDN or to the policy to refuse.
TEST(JoinPageServerTest, EveryFileThePageNamesIsServedFromItsOwnOrigin) {
    // The names of all embedded files, to be checked against the list a little further on.
    std::set<std::string> embedded;
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) embedded.insert(kEmbeddedFiles[i].name);
    const JoinPageServer::Reply page = JoinPageServer::ReplyFor(Method::kGet, "/");
    ASSERT_EQ(page.status, 200);
    // The body is bytes with a size and is not NUL-terminated, so the text is built from its
    // length.
    const std::string html(reinterpret_cast<const char*>(page.body), page.size);
    // Captures the value of any double-quoted src= or href= attribute; single-quoted or unquoted
    // attributes are not matched.
    const std::regex reference(R"((?:src|href)=\"([^\"]*)\")");
    int references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[1];
        ++references;
        ASSERT_EQ(target.compare(0, 1, "/"), 0) << target << " is not on the page's own origin";
        EXPECT_EQ(JoinPageServer::ReplyFor(Method::kGet, target).status, 200) << target;
    }
    // At least four references must be found, so a page whose links the regex no longer matches
    // cannot pass this loop by making none.
    EXPECT_GE(references, 4);
    for (const char* file : {"index.html", "join.js", "names.js", "verify.js", "join.css", "icon.svg"})
        EXPECT_TRUE(embedded.count(file)) << file;
    // No inline script or style: the policy would refuse it.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // The leading space matches a style attribute on any element.
    EXPECT_EQ(html.find(" style=\""), std::string::npos);
    // Matches a style element, with or without attributes.
    EXPECT_EQ(html.find("<style"), std::string::npos);
}

}  // namespace
