#include <gtest/gtest.h>

#include "app/DevelopmentServer.h"
#include "app/RunCommand.h"
#include "host/PageClient.h"

namespace tavero::app {
namespace {

std::string refusalOf(std::string_view url) {
  auto server = developmentServerFromURL(url);
  auto* error = std::get_if<std::string>(&server);
  return error ? *error : std::string();
}

TEST(DevelopmentServerURL, LoopbackHttpAndHttpsAreTakenWithTheirOrigin) {
  struct Case {
    const char* text;
    const char* url;
    const char* origin;
  };
  for (const Case& c : {Case{"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
                        Case{"HTTP://LocalHost:5173", "http://localhost:5173/", "http://localhost:5173"},
                        Case{"https://[::1]:8443/app/?debug#top", "https://[::1]:8443/app/?debug#top",
                             "https://[::1]:8443"},
                        Case{"http://127.0.0.1:80/", "http://127.0.0.1/", "http://127.0.0.1"},  // the default port
                        Case{"http://localhost?x=1", "http://localhost/?x=1", "http://localhost"}}) {
    auto server = developmentServerFromURL(c.text);
    ASSERT_TRUE(std::holds_alternative<DevelopmentServer>(server)) << c.text << ": " << refusalOf(c.text);
    EXPECT_EQ(std::get<DevelopmentServer>(server).url, c.url) << c.text;
    EXPECT_EQ(std::get<DevelopmentServer>(server).origin, c.origin) << c.text;
    EXPECT_NE(std::get<DevelopmentServer>(server).port, 0) << c.text;
  }
}

TEST(DevelopmentServerURL, EverythingThatCouldBeAnotherMachineOrSchemeIsRefused) {
  for (const char* url : {"http://example.com:5173/", "http://127.0.0.1.example.com/", "http://localhost.evil/",
                          "http://127.0.0.2/", "http://127.1/", "http://0x7f000001/", "http://[::2]/",
                          "http://[::ffff:127.0.0.1]/", "http://0.0.0.0:5173/", "http://%31%32%37.0.0.1/", "http:///",
                          "http://"}) {
    EXPECT_NE(refusalOf(url).find("must be 127.0.0.1, [::1] or localhost"), std::string::npos) << url;
  }
  EXPECT_NE(refusalOf("http://127.0.0.1:5173@example.com/").find("user name or password"), std::string::npos);
  EXPECT_NE(refusalOf("http://user:pw@127.0.0.1/").find("user name or password"), std::string::npos);
  for (const char* url : {"ws://127.0.0.1:5173/", "file:///tmp/index.html", "javascript:alert(1)", "127.0.0.1:5173",
                          "//127.0.0.1/"})
    EXPECT_NE(refusalOf(url).find("not an http:// or https:// URL"), std::string::npos) << url;
  for (const char* url : {"http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:51x/",
                          "http://127.0.0.1:/", "http://127.0.0.1:-1/"})
    EXPECT_NE(refusalOf(url).find("port must be a number"), std::string::npos) << url;
  for (const char* url : {"http://127.0.0.1 .example.com/", "http://127.0.0.1\\@example.com/", "",
                          "http://127.0.0.1/\n"})
    EXPECT_NE(refusalOf(url).find("is not a URL"), std::string::npos) << url;
  EXPECT_NE(refusalOf("http://[::1/").find("must be"), std::string::npos);
}

TEST(DevelopmentServerURL, TheRunCommandLineRefusesABadAddressAndTakesAGoodOne) {
  EXPECT_FALSE(parseRunOptions({"app", "--dev-server", "http://192.168.1.5:5173/"}));
  auto options = parseRunOptions({"app", "--dev-server", "http://localhost:5173", "--watch"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->watch);
  ASSERT_TRUE(options->developmentServer);
  EXPECT_EQ(options->developmentServer->origin, "http://localhost:5173");
  EXPECT_EQ(options->developmentServer->port, 5173);
}

// Which documents get the page client: the bundle's files, and with a
// development server exactly its origin.
TEST(DevelopmentServerDocuments, OnlyTheServersOriginJoinsTheBundlesDocuments) {
  platform::BundleInfo bundle;
  bundle.path = "/apps/Notes";
  platform::HomeFolders home{.home = "/home/kim/.local/share/tavero/notes"};
  host::PageClientSettings settings{.pageToken = "t", .bridgePort = 3000, .wantedPort = 3000, .developmentOrigin = ""};
  auto plain = host::bundleDocumentsFor(bundle, home, settings);
  EXPECT_TRUE(plain.developmentOrigin.empty());
  for (const auto& pattern : plain.urlPatterns) EXPECT_TRUE(pattern.starts_with("file:")) << pattern;

  settings.developmentOrigin = "http://127.0.0.1:5173";
  auto served = host::bundleDocumentsFor(bundle, home, settings);
  EXPECT_EQ(served.developmentOrigin, "http://127.0.0.1:5173");
  EXPECT_EQ(served.urlPatterns, plain.urlPatterns);  // the files' patterns stay as they are
  EXPECT_EQ(served.scripts, plain.scripts);
}

TEST(DevelopmentServerDocuments, AServerOnThePortPagesExpectIsNotBlocked) {
  platform::BundleInfo bundle;
  bundle.path = "/apps/Notes";
  platform::HomeFolders home{.home = "/tmp/h"};
  // The server holds 3000, so the bridge took another port.
  host::PageClientSettings settings{
      .pageToken = "t", .bridgePort = 41000, .wantedPort = 3000, .developmentOrigin = "http://localhost:3000"};
  auto documents = host::bundleDocumentsFor(bundle, home, settings);
  for (const auto& prefix : documents.blockedURLPrefixes)
    EXPECT_EQ(prefix.find("localhost:3000"), std::string::npos) << prefix;
  // Other loopback names for that port stay blocked.
  EXPECT_NE(std::find(documents.blockedURLPrefixes.begin(), documents.blockedURLPrefixes.end(),
                      "http://127.0.0.1:3000/"),
            documents.blockedURLPrefixes.end());
}

}  // namespace
}  // namespace tavero::app
