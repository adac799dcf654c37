// tellbusctl cert ... runs as a separate process on a state directory that this process then
// opens, as the daemon would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "platform/state_db.h"
#include "test_certificates.h"

namespace platform {
namespace {

using testing::CertificatePem;
using ::testing::HasSubstr;
using testing::Hex;
using testing::MakeTestCertificate;
using testing::TestCertificate;

// Unix seconds. The expected list lines show kJan2034 printed as the not-after date
// 2034-01-01T00:00:00Z.
constexpr int64_t kJan2024 = 1704067200;
constexpr int64_t kJan2034 = 2019686400;

// Exit status (-1 when the process did not exit normally) and the combined standard output and
// error of one run.
struct Result {
  int exit_code;
  std::string out;
};

class TellbusctlCertTest : public ::testing::Test {
 protected:
  // The directory is named after the process id and cleared first, in case a run with the same id
  // left it behind. Only files/ is created; the tool is pointed at a state/ that does not exist
  // yet.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tellbusctl_cert_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "files");
    // Both certificates are self-signed with EC keys. Only root carries the CA mark.
    server_ = MakeTestCertificate(
        {.common_name = "host.example.test", .not_before = kJan2024, .not_after = kJan2034});
    root_ = MakeTestCertificate(
        {.common_name = "Test Root", .not_before = kJan2024, .not_after = kJan2034, .ca = true});
    // The server certificate is written as PEM and the root as raw DER, so the import of both
    // encodings is exercised.
    Write("server.pem", CertificatePem(server_.der));
    Write("server.key", server_.key_pem);
    Write("root.der", std::string(root_.der.begin(), root_.der.end()));
    Write("root.key", root_.key_pem);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& contents) {
    // Binary mode keeps the DER bytes unchanged.
    std::ofstream(dir_ / "files" / name, std::ios::binary) << contents;
  }
  std::string File(const std::string& name) { return (dir_ / "files" / name).string(); }

  // Runs tellbusctl with `args` (shell words); standard error is folded into the output.
  Result Run(const std::string& args) {
    std::string command = std::string(XMLAPI_BIN_DIR) + "/tellbusctl --state-dir '" +
                          (dir_ / "state").string() + "' " + args + " 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  // The SHA-1 of the DER in upper-case hex. This is what import prints and what list shows in its
  // second column.
  std::string Thumbprint(const TestCertificate& certificate) {
    CertificateFacts facts;
    EXPECT_EQ(ReadCertificateFacts(certificate.der, &facts), kErrorSuccess);
    return Hex(facts.sha1);
  }

  std::filesystem::path dir_;
  TestCertificate server_;
  TestCertificate root_;
};

TEST_F(TellbusctlCertTest, ImportedCertificatesReachTheDaemonSide) {
  // Import takes the store name, the certificate file, an optional key file and an optional
  // friendly name, and prints only the thumbprint.
  Result server = Run("cert import My " + File("server.pem") + " --key " + File("server.key") +
                      " --friendly-name kov");
  ASSERT_EQ(server.exit_code, 0) << server.out;
  EXPECT_EQ(server.out, Thumbprint(server_) + "\n");
  Result root = Run("cert import Root " + File("root.der"));  // DER is taken as well
  ASSERT_EQ(root.exit_code, 0) << root.out;

  // The list columns are: store, thumbprint, friendly name or "-", "key" or "-", not-after in UTC,
  // subject.
  const std::string server_line =
      "My\t" + Thumbprint(server_) + "\tkov\tkey\t2034-01-01T00:00:00Z\tCN=host.example.test\n";
  const std::string root_line =
      "Root\t" + Thumbprint(root_) + "\t-\t-\t2034-01-01T00:00:00Z\tCN=Test Root\n";
  Result all = Run("cert list");
  ASSERT_EQ(all.exit_code, 0) << all.out;
  EXPECT_EQ(all.out, server_line + root_line);
  // A lower-case store name still selects Root and filters the listing to that store.
  EXPECT_EQ(Run("cert list root").out, root_line);

  std::shared_ptr<StateDb> db;
  std::shared_ptr<CertificateStore> store;
  std::string message;
  // The daemon side must get back the exact DER bytes and the exact key PEM that were imported.
  ASSERT_EQ(StateDb::Open((dir_ / "state").string(), &db, &message), kErrorSuccess) << message;
  ASSERT_EQ(OpenCertificateStore(*db, &store, &message), kErrorSuccess) << message;
  std::vector<StoredCertificate> mine;
  ASSERT_EQ(store->List("My", &mine), kErrorSuccess);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].der, server_.der);
  std::string key;
  ASSERT_EQ(store->GetPrivateKey(mine[0].id, &key), kErrorSuccess);
  EXPECT_EQ(key, server_.key_pem);
}

TEST_F(TellbusctlCertTest, RefusesBadInputWithoutTouchingTheStore) {
  Write("garbage.pem", "not a certificate");
  struct Case {
    std::string args;
    int exit_code;
    std::string message;
  };
  // The key case pairs the server certificate with the root's key, which does not match it. Exit 1
  // covers unreadable or wrong input, and exit 2 covers bad usage.
  const Case kCases[] = {
      {"cert import My " + File("missing.pem"), 1, "cannot read"},
      {"cert import My " + File("garbage.pem"), 1, "no certificate in"},
      {"cert import My " + File("server.pem") + " --key " + File("root.key"), 1,
       "is not the certificate's unencrypted key"},
      {"cert import My " + File("server.pem") + " --key " + File("missing.key"), 1, "cannot read"},
      {"cert import My", 2, "STORE CERT.pem expected"},
      {"cert import My " + File("server.pem") + " --key", 2, "--key needs a value"},
      {"cert import My " + File("server.pem") + " --bogus", 2, "unknown option --bogus"},
      {"cert list My Root", 2, "at most one STORE"},
      {"cert remove", 2, "unknown command remove"},
  };
  for (const Case& c : kCases) {
    Result result = Run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args << "\n" << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.message)) << c.args;
  }
  // An empty listing shows that none of the refused commands stored anything.
  EXPECT_EQ(Run("cert list").out, "");
}

}  // namespace
}  // namespace platform
