/*
 * Pins the exact XML text of error replies and of two small parsers used when building replies.
 * appendErrorElement appends result, error-code and error-message elements, and a user-message
 * only when it is non-empty; it escapes both messages but writes the code as given. The gate
 * helpers wrap the same shape in the named tag. ResponseTag drops one leading get- or do- prefix
 * in any case, and ParseBrokerVersion reads the root broker element's version attribute.
 */
#include "xmlapi/protocol/error_element.h"

#include <gtest/gtest.h>

#include "xmlapi/protocol/broker_version.h"
#include "xmlapi/protocol/response_tag.h"

namespace xmlapi {
namespace {

TEST(ErrorElementTest, EscapesMessagesButNotTheCode) {
  CORE::corestring response("<desktops>");
  // The ampersand in the code argument stays raw in the expected output, while markup characters
  // and quotes in both messages become entities.
  appendErrorElement(response, "A&B", "bad <thing>", "it's \"gone\"");
  EXPECT_EQ(response,
            "<desktops><result>error</result><error-code>A&B</error-code>"
            "<error-message>bad &lt;thing&gt;</error-message>"
            "<user-message>it&apos;s &quot;gone&quot;</user-message>");
}

TEST(ErrorElementTest, EmptyUserMessageIsLeftOut) {
  CORE::corestring response;
  appendErrorElement(response, "UNRECOGNIZED_CONTENT", "Unrecognized content: bogus", "");
  EXPECT_EQ(response,
            "<result>error</result><error-code>UNRECOGNIZED_CONTENT</error-code>"
            "<error-message>Unrecognized content: bogus</error-message>");
}

TEST(ErrorElementTest, GateElements) {
  EXPECT_EQ(notAuthenticatedElement("desktops"),
            "<desktops><result>error</result><error-code>NOT_AUTHENTICATED</error-code>"
            "<error-message>Not authenticated</error-message></desktops>");
  EXPECT_EQ(alreadyAuthenticatedElement("configuration"),
            "<configuration><result>error</result><error-code>ALREADY_AUTHENTICATED</error-code>"
            "<error-message>Already authenticated</error-message></configuration>");
}

TEST(ResponseTagTest, StripsOnePrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"get-desktops", "desktops"},
      {"do-lock", "lock"},
      {"kill-session", "kill-session"},
      {"DO-Logout", "Logout"},
      {"Get-Configuration", "Configuration"},
      {"do-get-x", "get-x"},
      {"get-", ""},
      {"set-locale", "set-locale"},
  };
  // Only get- and do- are stripped, and only once: kill- and set- stay, do-get-x keeps its get-,
  // and a bare get- yields an empty tag.
  for (const auto& [name, tag] : cases) EXPECT_EQ(ResponseTag(name), tag) << name;
}

TEST(BrokerVersionTest, ReadsTheRootVersionOrFallsBack) {
  const std::pair<const char*, double> cases[] = {
      {R"(<?xml version="1.0"?><broker version="15.0"><do-unlock/></broker>)", 15.0},
      {R"(<broker version="9.5b">)", 9.5},
      {R"(<broker version="abc">)", 0.0},
      {R"(<broker>)", 14.0},
      {R"(<broker version="15.0)", 14.0},
      {R"(<other version="15.0">)", 14.0},
      {"", 14.0},
  };
  // A version that starts with digits gives its numeric prefix, so 9.5b gives 9.5, and one with no
  // digits gives 0.0. A missing attribute, an unclosed quote, another root element or empty text
  // each give 14.0.
  for (const auto& [text, version] : cases)
    EXPECT_DOUBLE_EQ(ParseBrokerVersion(text), version) << text;
}

}  // namespace
}  // namespace xmlapi
