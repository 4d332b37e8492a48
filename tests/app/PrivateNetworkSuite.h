#pragma once
// Suites of the application as a process in a private network
// (tests/support/PrivateNetwork.h): fixture servers on 127.0.0.1:443 answer
// for the real hosts the unchanged build talks to (the service, its media
// hosts, the maker), with the test CA trusted system-wide in that network.
// The process enters it in main(); each suite gets its own X display, window
// manager and session bus there.
#include "tests/app/AppProcess.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/ResettingListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mrf::apptest {

// Why the private network could not be made; empty when the process is in it.
const std::string& privateNetworkFailure();

class PrivateNetworkTest : public ::testing::Test {
 public:
  // What a client of the test hosts meets on 127.0.0.1:443: the fixture
  // server (its routes and log kept while it is away), nothing listening,
  // every connection reset, or TLS with a certificate no trusted CA signed.
  enum class Service { answering, nothingListens, resets, untrustedCertificate };

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // HTTPS on 127.0.0.1:443, for every test host; routes are the test's own.
  test::LoopbackHttpsServer& server() { return *server_; }
  // Ends the server and every connection it holds open.
  void stopServer() { server_.reset(); }

  void serviceBecomes(Service service);
  // The test hosts that resolve, in place of the certificate's (which TearDown restores).
  void resolveOnly(const std::vector<std::string>& hosts);

 private:
  std::unique_ptr<test::LoopbackHttpsServer> server_;
  std::unique_ptr<test::ResettingListener> resetter_;
  std::unique_ptr<test::TestCertificate> untrustedCertificate_;
  std::unique_ptr<test::LoopbackHttpsServer> untrusted_;
  bool hostsChanged_ = false;
};

}  // namespace mrf::apptest
