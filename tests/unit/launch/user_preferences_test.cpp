/*
 * Tests the set and get handlers for a signed-in user's global and desktop preferences. Each set
 * is run through RunHandler and then checked in two ways: through the get handler, and directly in
 * the registry under the user's "User Settings" key, which has one subkey per kind. The cases
 * cover escaping, administrator defaults and policy overrides, replacement of an earlier set, the
 * count and length limits, desktop preferences reaching the launch items, and which requests the
 * dispatcher traces.
 */
#include "xmlapi/launch/user_preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"
#include "xmlapi/launch/launch_items.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_fields.h"

namespace xmlapi::testing {
namespace {

// A successful set answers with no data, so one constant per kind serves every case.
constexpr const char* kGlobalOk =
    "<set-user-global-preferences><result>ok</result></set-user-global-preferences>";
constexpr const char* kDesktopOk =
    "<set-user-desktop-preferences><result>ok</result></set-user-desktop-preferences>";

// Builds the long names and values of the length cases.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A "user-preferences" element with `count` entries p0 .. p<count-1>.
std::string ManyPreferences(size_t count) {
  std::string xml = "<user-preferences>";
  for (size_t i = 0; i < count; ++i) {
    // Distinct tags p0, p1, … make every entry a separate name, so the stored count equals
    // `count`.
    xml += "<p" + std::to_string(i) + ">v</p" + std::to_string(i) + ">";
  }
  return xml + "</user-preferences>";
}

class UserPreferencesTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    user_ = SignIn();
  }

  // The preferences text is wrapped but not escaped; callers pass well-formed XML themselves.
  std::string SetGlobal(const std::string& preferences) {
    return RunHandler(
        ProcessClientSetUserGlobalPreferencesRequest,
        "<set-user-global-preferences>" + preferences + "</set-user-global-preferences>", user_);
  }
  std::string SetDesktop(const std::string& preferences) {
    return RunHandler(
        ProcessClientSetUserDesktopPreferencesRequest,
        "<set-user-desktop-preferences>" + preferences + "</set-user-desktop-preferences>", user_);
  }
  std::string GetGlobal() {
    return RunHandler(ProcessClientGetUserGlobalPreferencesRequest,
                      "<get-user-global-preferences/>", user_);
  }
  // The names of the user's stored preferences of `kind`.
  std::vector<std::string> Stored(const std::string& kind) {
    std::vector<platform::RegValue> values;
    // Reads the values straight from the user's key for `kind`, so the check sees what was written
    // rather than what the get handler merges in.
    platform::Registry().ListValues(
        std::string(kXmlApiKey) + "\\User Settings\\" + kUser + "\\" + kind, &values);
    std::vector<std::string> names;
    for (const platform::RegValue& value : values) names.push_back(value.name);
    return names;
  }

  int user_ = kNoSession;
};

TEST_F(UserPreferencesTest, GlobalPreferencesComeBackEscaped) {
  LogCapture log;
  // The stored value is the decoded text. &lt; and &amp; are escaped again on the way out, and the
  // plain quote marks come back as &quot;.
  EXPECT_EQ(SetGlobal("<user-preferences><zoom>1&lt;2 &amp; \"3\"</zoom><audio>on</audio>"
                      "</user-preferences>"),
            kGlobalOk);
  EXPECT_TRUE(log.Contains("Processing set-user-global-preferences"));
  // The entries come back in a different order than they were sent: "audio" first.
  EXPECT_EQ(GetGlobal(),
            "<user-global-preferences><result>ok</result><user-preferences>"
            "<preference name=\"audio\">on</preference>"
            "<preference name=\"zoom\">1&lt;2 &amp; &quot;3&quot;</preference>"
            "</user-preferences></user-global-preferences>");
  EXPECT_TRUE(log.Contains("Processing get-user-global-preferences"));
}

TEST_F(UserPreferencesTest, DefaultsFillInAndPolicyWins) {
  // Defaults live under the "Default" user's Global key. With nothing stored for the user, they
  // are returned unchanged.
  Write(std::string(kXmlApiKey) + "\\User Settings\\Default\\Global", "audio", "off");
  Write(std::string(kXmlApiKey) + "\\User Settings\\Default\\Global", "volume", "7");
  EXPECT_EQ(GetGlobal(),
            "<user-global-preferences><result>ok</result><user-preferences>"
            "<preference name=\"audio\">off</preference><preference name=\"volume\">7</preference>"
            "</user-preferences></user-global-preferences>");

  // The user's "audio" overrides the default "off", while the default "volume" still fills in.
  SetGlobal(
      "<user-preferences><audio>on</audio><USBAutoConnect>false</USBAutoConnect>"
      "</user-preferences>");
  // A policy value beats the user's own "false" for USBAutoConnect.
  SetPolicy("USBAutoConnect", "true");
  EXPECT_EQ(GetGlobal(),
            "<user-global-preferences><result>ok</result><user-preferences>"
            "<preference name=\"audio\">on</preference>"
            "<preference name=\"USBAutoConnect\">true</preference>"
            "<preference name=\"volume\">7</preference>"
            "</user-preferences></user-global-preferences>");
}

TEST_F(UserPreferencesTest, ANewSetReplacesTheOldOne) {
  SetGlobal("<user-preferences><a>1</a><b>2</b></user-preferences>");
  SetDesktop("<user-preferences><screensize>large</screensize></user-preferences>");
  // A set deletes every earlier entry of its kind, so only "c" remains.
  EXPECT_EQ(SetGlobal("<user-preferences><c>3</c></user-preferences>"), kGlobalOk);
  EXPECT_EQ(Stored("Global"), std::vector<std::string>{"c"});
  // An empty element and a missing one both clear the kind and still answer ok.
  EXPECT_EQ(SetGlobal("<user-preferences/>"), kGlobalOk);
  EXPECT_TRUE(Stored("Global").empty());
  SetGlobal("<user-preferences><c>3</c></user-preferences>");
  EXPECT_EQ(SetGlobal(""), kGlobalOk);
  EXPECT_TRUE(Stored("Global").empty());
  // The other kind is left alone.
  EXPECT_EQ(Stored("Desktop"), std::vector<std::string>{"screensize"});
}

TEST_F(UserPreferencesTest, TooManyEntriesStoreNothing) {
  // Exactly kMaxPreferences entries are accepted and all stored.
  EXPECT_EQ(SetGlobal(ManyPreferences(kMaxPreferences)), kGlobalOk);
  EXPECT_EQ(Stored("Global").size(), kMaxPreferences);
  SetDesktop("<user-preferences><kept>1</kept></user-preferences>");
  LogCapture log;
  // One entry more fails the whole request with READ_ERROR and leaves the previous set ("kept") in
  // place.
  EXPECT_EQ(SetDesktop(ManyPreferences(kMaxPreferences + 1)),
            "<set-user-desktop-preferences><result>error</result><error-code>READ_ERROR"
            "</error-code><error-message>Too many preferences</error-message>"
            "</set-user-desktop-preferences>");
  EXPECT_TRUE(log.Contains("Preferences rejected, too many entries"));
  EXPECT_EQ(Stored("Desktop"), std::vector<std::string>{"kept"});
  EXPECT_EQ(SetGlobal(ManyPreferences(kMaxPreferences + 1)),
            "<set-user-global-preferences><result>error</result><error-code>READ_ERROR"
            "</error-code><error-message>Too many preferences</error-message>"
            "</set-user-global-preferences>");
  // The rejected global set also leaves the first set's kMaxPreferences entries untouched.
  EXPECT_EQ(Stored("Global").size(), kMaxPreferences);
}

// A name and value to send, and whether the name is expected among the stored names.
struct EntryCase {
  std::string name;
  std::string value;
  bool stored;
};

TEST_F(UserPreferencesTest, UnusableEntriesAreSkippedAndTheOthersStored) {
  // Lengths count characters, not bytes: "é" is one character in two bytes.
  const std::vector<EntryCase> cases = {
      {"n" + Repeat("a", 499), Repeat("v", 12), true},
      {"m" + Repeat("a", 499), Repeat("v", 13), false},
      {"e" + Repeat("\xC3\xA9", 499), Repeat("v", 12), true},
      {"f" + Repeat("\xC3\xA9", 499), Repeat("v", 13), false},
      {"a\\b", "1", false},
      {"ok", "", true},
  };
  // A 500-character name is stored with a 12-character value but not with a 13-character one. The
  // same holds when each character after the first is two bytes, so the limit counts characters. A
  // name holding a backslash is skipped.
  CORE::PropertyBag preferences;
  for (const EntryCase& c : cases) preferences.add(c.name, c.value);
  // The unnamed entry is kept outside the cases because it cannot be looked up by name. It is
  // skipped too.
  preferences.add("", "unnamed");
  // The bag is built directly, not parsed from text, so names that no XML tag could carry, such as
  // the empty one, reach the handler.
  CORE::PropertyBag request;
  request.addBag("user-preferences", preferences);
  CORE::corestring response;
  CORE::corestring host, cookie, redirect;
  bool close = false;
  RequestContext context{request, response, user_, host, "", cookie, redirect, close};
  ProcessClientSetUserGlobalPreferencesRequest(context);
  // Skipping unusable entries does not fail the request.
  EXPECT_EQ(response, kGlobalOk);

  std::vector<std::string> stored = Stored("Global");
  for (const EntryCase& c : cases) {
    bool found = std::find(stored.begin(), stored.end(), c.name) != stored.end();
    // Only the first 8 bytes and the byte length are printed, because the names run up to 999
    // bytes.
    EXPECT_EQ(found, c.stored) << c.name.substr(0, 8) << " (" << c.name.size() << " bytes)";
  }
  // Three are stored: the "n" name, the "e" name and "ok".
  EXPECT_EQ(stored.size(), 3u);
}

// The desktop preferences the client stores are the ones the desktop list shows, merged with
// policy and the administrator's defaults.
TEST_F(UserPreferencesTest, DesktopPreferencesReachTheLaunchItems) {
  // Administrator defaults. "colors" has no user value, so the default 16 shows up below.
  StorePreferences("Default", {{"screensize", "small"}, {"colors", "16"}});
  EXPECT_EQ(SetDesktop("<user-preferences><screensize>large</screensize>"
                       "<autoConnect>false</autoConnect></user-preferences>"),
            kDesktopOk);
  // The policy overrides the client's "autoConnect" false.
  SetPolicy("autoConnect", "true");
  FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols({"RDP"}).bag());
  std::string items = RunHandler(GetLaunchItems,
                                 "<get-launch-items><desktops><protocols><protocol><name>RDP</name>"
                                 "</protocol></protocols></desktops></get-launch-items>",
                                 user_);
  // The whole element is compared, so both the values and their order are fixed. The user's
  // "large" beats the default "small".
  EXPECT_EQ(Element(items, "user-preferences"),
            "<user-preferences><preference name=\"autoConnect\">true</preference>"
            "<preference name=\"screensize\">large</preference>"
            "<preference name=\"useForThinClient\">true</preference>"
            "<preference name=\"colors\">16</preference>"
            "<preference name=\"alwaysConnect\">true</preference></user-preferences>")
      << items;
}

TEST_F(UserPreferencesTest, TheDispatcherTracesOnlyTheDesktopPreferences) {
  // The cookie ties the dispatched request to the user's session.
  CORE::corestring cookie = SessionGetCookie(user_);
  LogCapture log;
  ClientRequest request;
  // Three requests in one broker document. The answers are joined in request order after
  // kResponseHeader, and the get already sees the global set made just before it.
  request.text =
      "<?xml version=\"1.0\"?><broker version=\"15.0\">"
      "<set-user-desktop-preferences><user-preferences><a>1</a></user-preferences>"
      "</set-user-desktop-preferences>"
      "<set-user-global-preferences><user-preferences><b>2</b></user-preferences>"
      "</set-user-global-preferences><get-user-global-preferences/></broker>";
  request.session_cookie = cookie;
  ClientReply reply;
  ProcessClientRequest(request, &reply);
  EXPECT_EQ(reply.text, std::string(kResponseHeader) + kDesktopOk + kGlobalOk +
                            "<user-global-preferences><result>ok</result><user-preferences>"
                            "<preference name=\"b\">2</preference></user-preferences>"
                            "</user-global-preferences></broker>");
  // Only the desktop set is bracketed by BEGIN and END trace lines around its processing line; the
  // global set gets no such lines.
  EXPECT_TRUE(log.InOrder("drel - pelu_xmlapi Sending SET_USER_DESKTOP_PREFERENCES_BEGIN",
                          "Processing set-user-desktop-preferences"));
  EXPECT_TRUE(log.InOrder("Processing set-user-desktop-preferences",
                          "drel - pelu_xmlapi Sending SET_USER_DESKTOP_PREFERENCES_END"));
  EXPECT_FALSE(log.Contains("SET_USER_GLOBAL_PREFERENCES"));
}

}  // namespace
}  // namespace xmlapi::testing
