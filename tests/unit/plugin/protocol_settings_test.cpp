/*
 * Tests how the plug-in reads its settings from the registry into ProcessSettings. It covers the
 * defaults, parsing of the HTTPS port and the certificate mode, policy keys winning over the plain
 * setting, and domain membership. It also covers the web client check, which looks for a start
 * page below a web server root, environment expansion in that root, and creation of the
 * direct-connection local group. Each test gets a fresh in-memory registry; the derived fixtures
 * add a temporary web root or an in-memory accounts store.
 */
#include "xmlapi/plugin/protocol_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/accounts.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/direct_connection_group.h"

namespace xmlapi {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

void Write(const std::string& path, const std::string& value) {
  // An ASSERT inside a void helper only returns from the helper, so a failed write is reported but
  // the calling test goes on.
  ASSERT_TRUE(CORE::corestring(value).writeRegistry(path));
}

void WriteSetting(const std::string& name, const std::string& value) {
  // Settings are values under kXmlApiKey, joined with a backslash as registry paths are.
  Write(std::string(kXmlApiKey) + "\\" + name, value);
}

class ProtocolSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistry(platform::NewMemoryRegistry()); }
  void TearDown() override { platform::SetRegistry(platform::NewMemoryRegistry()); }

  LogCapture log_;
};

TEST_F(ProtocolSettingsTest, DefaultsWithNothingConfigured) {
  ProcessSettings settings = ReadProtocolSettings();
  // With nothing written, every reader falls back: port 443, apps enabled, all other flags off and
  // certificate mode 0.
  EXPECT_EQ(settings.https_port, 443);
  EXPECT_TRUE(settings.apps_enabled);
  EXPECT_FALSE(settings.allow_collaboration);
  EXPECT_FALSE(settings.web_client_installed);
  EXPECT_FALSE(settings.domain_joined);
  EXPECT_FALSE(settings.x509_ssl_cert_auth);
  EXPECT_EQ(settings.x509_cert_auth, 0);
}

TEST_F(ProtocolSettingsTest, HttpsPortKeepsTheLowSixteenBitsAndNeverZero) {
  const struct {
    const char* text;
    uint16_t port;
  } kCases[] = {{"0", 443},   {"65536", 443},       {"1", 1}, {"8443", 8443}, {"65535", 65535},
                {"65537", 1}, {"not a number", 443}};
  for (const auto& c : kCases) EXPECT_EQ(HttpsPortFromText(c.text), c.port) << c.text;
}

TEST_F(ProtocolSettingsTest, CertificateModeOutsideZeroToTwoIsDisabledWithAWarning) {
  const struct {
    const char* text;
    int mode;
    bool warned;
  } kCases[] = {{"0", 0, false}, {"1", 1, false}, {"2", 2, false}, {"3", 0, true}, {"-1", 0, true}};
  for (const auto& c : kCases) {
    // Each case gets its own capture, so a warning logged for one value cannot satisfy the check
    // for the next.
    LogCapture log;
    EXPECT_EQ(CertAuthModeFromText(c.text), c.mode) << c.text;
    EXPECT_EQ(log.Contains("WARN pelu_xmlapi"), c.warned) << c.text;
    EXPECT_EQ(log.Contains("Invalid x509CertAuth value, setting to Disabled"), c.warned) << c.text;
  }
}

TEST_F(ProtocolSettingsTest, ReadsEverySettingWithPoliciesFirst) {
  WriteSetting("httpsPortNumber", "8443");
  WriteSetting("appsEnabled", "false");
  // Collaboration is read from its own path, not from under kXmlApiKey.
  Write(kAllowCollaborationPath, "true");
  WriteSetting("x509SSLCertAuth", "true");
  WriteSetting("x509CertAuth", "1");
  // Both keys hold x509CertAuth. The expected 2 comes from this policy key, not from the setting's
  // 1.
  Write("HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\x509CertAuth",
        "2");
  // A domain name stored here is what sets domain_joined.
  Write("HKLM\\SYSTEM\\Platform\\JoinedDomain", "EXAMPLE");

  ProcessSettings settings = ReadProtocolSettings();
  EXPECT_EQ(settings.https_port, 8443);
  EXPECT_FALSE(settings.apps_enabled);
  EXPECT_TRUE(settings.allow_collaboration);
  EXPECT_TRUE(settings.x509_ssl_cert_auth);
  EXPECT_EQ(settings.x509_cert_auth, 2);
  EXPECT_TRUE(settings.domain_joined);
}

// A web server root of the test's own, with or without the web client's start page.
class WebClientTest : public ProtocolSettingsTest {
 protected:
  void SetUp() override {
    ProtocolSettingsTest::SetUp();
    // mkdtemp replaces the X's in place, so pattern becomes the path of the created directory.
    std::string pattern = (fs::temp_directory_path() / "webroot.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(root_);
    // Unset even in tests that never set it; unsetting a name that is not set is not an error.
    unsetenv("XMLAPI_TEST_WEBROOT");
    ProtocolSettingsTest::TearDown();
  }
  void InstallWebClient() {
    fs::create_directories(root_ / "portal" / "webclient");
    std::ofstream(root_ / "portal" / "webclient" / "index.html") << "<html></html>";
  }

  fs::path root_;
};

TEST_F(WebClientTest, WithoutAWebServerRootNoFileIsChecked) {
  InstallWebClient();
  // No root is written, so the check gives up without looking for the file, even though it exists.
  EXPECT_FALSE(WebClientInstalled());
  EXPECT_TRUE(log_.Contains(
      "XmlApiInstall: IIS isn't installed. Assuming that the web client is not installed."));
  EXPECT_FALSE(log_.Contains("Web client path"));
}

TEST_F(WebClientTest, StartPageBelowTheRootDecides) {
  // From here on the start page is root_/portal/webclient/index.html, and whether it exists
  // decides the result.
  Write(kWebServerRootPath, root_.string());
  EXPECT_FALSE(WebClientInstalled());
  const std::string index = (root_ / "portal/webclient/index.html").string();
  EXPECT_TRUE(log_.Contains("XmlApiInstall: Web client path doesn't exist at expected path '" +
                            index + "'."));
  InstallWebClient();
  EXPECT_TRUE(WebClientInstalled());
  EXPECT_TRUE(
      log_.Contains("XmlApiInstall: Web client path exists at expected path '" + index + "'."));
}

TEST_F(WebClientTest, EnvironmentVariablesInTheRootAreExpanded) {
  setenv("XMLAPI_TEST_WEBROOT", root_.c_str(), 1);
  // The root is expanded before the start page's path is built on it; the trailing slash still
  // yields a path that finds the file.
  Write(kWebServerRootPath, "%XMLAPI_TEST_WEBROOT%/");
  InstallWebClient();
  EXPECT_TRUE(WebClientInstalled());
}

TEST(ExpandEnvironmentStringsTest, ReplacesKnownNamesAndKeepsTheRest) {
  setenv("XMLAPI_TEST_A", "alpha", 1);
  // Unset explicitly, so the unknown-name case does not depend on the environment the tests run
  // in.
  unsetenv("XMLAPI_TEST_UNSET");
  // Only %NAME% pairs that name a set variable are replaced. An unset name, a lone percent, an
  // empty pair and empty text all come back as given.
  const struct {
    const char* text;
    const char* expanded;
  } kCases[] = {
      {"%XMLAPI_TEST_A%", "alpha"},
      {"x%XMLAPI_TEST_A%y%XMLAPI_TEST_A%", "xalphayalpha"},
      {"%XMLAPI_TEST_UNSET%/%XMLAPI_TEST_A%", "%XMLAPI_TEST_UNSET%/alpha"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::ExpandEnvironmentStrings(c.text), c.expanded) << c.text;
  }
  unsetenv("XMLAPI_TEST_A");
}

class DirectConnectionGroupTest : public ProtocolSettingsTest {
 protected:
  void SetUp() override {
    ProtocolSettingsTest::SetUp();
    platform::SetAccounts(platform::NewMemoryAccounts());
  }
  void TearDown() override {
    platform::SetAccounts(platform::NewMemoryAccounts());
    ProtocolSettingsTest::TearDown();
  }
  // Returns the accounts store's error code, so tests can tell a member that was removed from one
  // that was never there.
  static uint32_t RemoveAuthenticatedUsers() {
    return platform::AccountsService().RemoveLocalGroupMember(kDirectConnectionUsersGroup,
                                                              platform::kSidAuthenticatedUsers);
  }
};

TEST_F(DirectConnectionGroupTest, CreatedOnceWithAuthenticatedUsersThenLeftAlone) {
  EnsureDirectConnectionGroup();
  EXPECT_TRUE(log_.Contains("Local group \"Orrin Agent Direct-Connection Users\" created"));
  EXPECT_TRUE(
      log_.Contains("Default member \"NT AUTHORITY\\Authenticated Users (S-1-5-11)\" added"));
  // Succeeds only if the first call really added Authenticated Users to the group.
  ASSERT_EQ(RemoveAuthenticatedUsers(), platform::kErrorSuccess);

  // An administrator took Authenticated Users out: the next start must not put it back.
  EnsureDirectConnectionGroup();
  EXPECT_TRUE(log_.Contains("Local group \"Orrin Agent Direct-Connection Users\" already exists"));
  EXPECT_EQ(log_.Count("created"), 1u);
  // kErrorMemberNotInAlias shows that the second call found the group and did not add the member
  // back.
  EXPECT_EQ(RemoveAuthenticatedUsers(), platform::kErrorMemberNotInAlias);
}

TEST_F(DirectConnectionGroupTest, NameTakenByAnAccountIsLoggedAsAFailure) {
  platform::NewAccount account;
  // An account, not a group, takes the group's name, so creating the group fails and no default
  // member is tried.
  account.name = kDirectConnectionUsersGroup;
  std::string sid;
  ASSERT_EQ(platform::AccountsService().AddAccount(account, &sid), platform::kErrorSuccess);
  EnsureDirectConnectionGroup();
  EXPECT_TRUE(log_.Contains("Failed to add Local group \"Orrin Agent Direct-Connection Users\": "));
  EXPECT_FALSE(log_.Contains("Default member"));
}

}  // namespace
}  // namespace xmlapi
