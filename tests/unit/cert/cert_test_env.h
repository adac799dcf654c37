/*
 * Fixture base for the server certificate tests. SetUp installs a fresh memory registry,
 * certificate store and TLS binding table through the platform setters, pins the clock to kNow and
 * the HTTPS port to 8443, and sends the log to a per-process file. Logged, LogText and ClearLog
 * read or restart that file. TearDown undoes each step, so no test sees another's store, bindings,
 * clock, settings or log.
 */
#pragma once

// What the server certificate tests share: a machine named host.example.test with empty stores
// and bindings, the clock pinned, and the plug-in's log captured at trace level.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/cert/server_certificate.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi::testing {

// Written to the registry's DNS domain value in SetUp; certificates the tests make use it as their
// common name.
inline constexpr char kDomainName[] = "host.example.test";
inline constexpr int64_t kNow = 1'719'835'200;  // 2024-07-01T12:00:00Z
// Seconds in one day, used to set validity periods around kNow.
inline constexpr int64_t kDay = 86'400;

class CertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry comes first because the domain name is written into it on the next line.
    platform::SetRegistry(platform::NewMemoryRegistry());
    ASSERT_TRUE(
        CORE::corestring(kDomainName).writeRegistry("HKLM\\SYSTEM\\Platform\\DnsDomainName"));
    store_ = platform::NewMemoryCertificateStore();
    bindings_ = platform::NewMemoryTlsBindings();
    platform::SetCertificateStore(store_);
    platform::SetTlsBindings(bindings_);
    platform::SetClockForTest(kNow);
    ProcessSettings settings;
    settings.https_port = 8443;
    SetSettings(settings);
    // Clears certificate state left by an earlier test before this one checks.
    ServerCertificateResetForTest();
    // The process id in the file name keeps test processes running at once from sharing a log
    // file.
    log_path_ = (std::filesystem::temp_directory_path() /
                 ("cert_test_" + std::to_string(getpid()) + ".log"))
                    .string();
    // The file is removed before logging starts, so every test begins with an empty log.
    std::filesystem::remove(log_path_);
    ASSERT_TRUE(CORE::SetLogFile(log_path_));
    CORE::SetLogLevel(kLogTrace);
  }
  void TearDown() override {
    // Logging goes back to stderr before the file is removed, so nothing is still writing to it.
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    std::filesystem::remove(log_path_);
    // The settings go back to a default-constructed set, and the store and bindings to null.
    ServerCertificateResetForTest();
    SetSettings(ProcessSettings());
    platform::ResetClockForTest();
    platform::SetCertificateStore(nullptr);
    platform::SetTlsBindings(nullptr);
  }

  // Whether the log has the line `text` at `level` ("TRACE", "DEBUG", "INFO", "WARN", "ERROR").
  bool Logged(const std::string& level, const std::string& text) const {
    std::ifstream in(log_path_);
    std::string line;
    // A line matches when it holds the level and component before the bracketed number and ends
    // with "] " and the whole text; text that is only part of a line's tail does not match.
    const std::string prefix = " " + level + " pelu_xmlapi [";
    const std::string suffix = "] " + text;
    while (std::getline(in, line)) {
      if (line.find(prefix) != std::string::npos && line.ends_with(suffix)) return true;
    }
    return false;
  }
  std::string LogText() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void ClearLog() {
    // The log file is released first, then deleted and reopened empty; earlier lines no longer
    // count for Logged.
    CORE::SetLogToStderr();
    std::filesystem::remove(log_path_);
    ASSERT_TRUE(CORE::SetLogFile(log_path_));
  }

  std::shared_ptr<platform::CertificateStore> store_;
  std::shared_ptr<platform::TlsBindings> bindings_;
  std::string log_path_;
};

}  // namespace xmlapi::testing
