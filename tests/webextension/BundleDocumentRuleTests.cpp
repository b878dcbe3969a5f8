// Which documents the web process extension counts as the bundle's: the
// same as the page client's injection, and nothing a foreign frame can pass
// for one.
#include <gtest/gtest.h>

#include "webextension/BundleDocumentRule.h"

namespace tavero::webextension {
namespace {

const BundleDocumentRule rule({"file:///home/me/App/webapp/*", "file:///home/me/App/*"}, "");

TEST(BundleDocumentRule, TheBundlesFilesAreItsDocumentsAndOtherFilesAreNot) {
  EXPECT_TRUE(rule.isBundleDocument("file:///home/me/App/webapp/index.html"));
  EXPECT_TRUE(rule.isBundleDocument("file:///home/me/App/webapp/sub/page.html?x=1#top"));
  EXPECT_FALSE(rule.isBundleDocument("file:///home/me/Other/webapp/index.html"));
  EXPECT_FALSE(rule.isBundleDocument("file:///home/me/App-evil/index.html"));  // a prefix of the name is not the folder
  EXPECT_FALSE(rule.isBundleDocument("file:///home/me/App"));
  EXPECT_FALSE(rule.isBundleDocument("file:///etc/passwd"));
}

TEST(BundleDocumentRule, FramesWithoutADocumentOfTheirOwnAreNotTheBundles) {
  for (const char* url : {"about:blank", "about:srcdoc", "data:text/html,<script>1</script>",
                          "blob:file:///3f2a-11", "blob:null/3f2a-11", "javascript:alert(1)", "",
                          "https://example.com/file:///home/me/App/webapp/index.html",
                          "http://127.0.0.1:5173/index.html"})
    EXPECT_FALSE(rule.isBundleDocument(url)) << url;
}

TEST(BundleDocumentRule, OnlyTheDevelopmentServersExactOriginCounts) {
  const BundleDocumentRule development({}, "http://127.0.0.1:5173");
  EXPECT_TRUE(development.isBundleDocument("http://127.0.0.1:5173/"));
  EXPECT_TRUE(development.isBundleDocument("http://127.0.0.1:5173/src/app.html?v=2"));
  EXPECT_TRUE(development.isBundleDocument("http://127.0.0.1:5173"));
  for (const char* url : {"http://127.0.0.1:5174/", "http://127.0.0.1/", "https://127.0.0.1:5173/",
                          "http://127.0.0.1:5173@evil.example/", "http://evil.example/?http://127.0.0.1:5173",
                          "http://127.0.0.1:51730/", "blob:http://127.0.0.1:5173/3f2a", "file:///tmp/x.html"})
    EXPECT_FALSE(development.isBundleDocument(url)) << url;
}

TEST(BundleDocumentRule, StarsMatchAnyRunAndLongHostileURLsStayQuick) {
  EXPECT_TRUE(BundleDocumentRule::matchesPattern("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(BundleDocumentRule::matchesPattern("a*b*c", "aXXbYY"));
  EXPECT_TRUE(BundleDocumentRule::matchesPattern("*", ""));
  EXPECT_FALSE(BundleDocumentRule::matchesPattern("", "a"));
  const std::string many(20000, 'a');
  EXPECT_FALSE(BundleDocumentRule::matchesPattern("*a*a*a*a*a*b", many));
}

}  // namespace
}  // namespace tavero::webextension
