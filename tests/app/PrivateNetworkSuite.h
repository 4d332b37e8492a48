#pragma once
// Suites of the application as a process in a private network
// (tests/support/PrivateNetwork.h): fixture servers on 127.0.0.1:443 answer
// for the real hosts the unchanged build talks to (the service, its media
// hosts, the maker), with the test CA trusted system-wide in that network.
// The process enters it in main(); each suite gets its own X display, window
// manager and session bus there.
#include "tests/app/AppProcess.h"
#include "tests/support/LoopbackHttpsServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mrf::apptest {

// Why the private network could not be made; empty when the process is in it.
const std::string& privateNetworkFailure();

class PrivateNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // HTTPS on 127.0.0.1:443, for every test host; routes are the test's own.
  test::LoopbackHttpsServer& server() { return *server_; }
  // Ends the server and every connection it holds open.
  void stopServer() { server_.reset(); }

 private:
  std::unique_ptr<test::LoopbackHttpsServer> server_;
};

}  // namespace mrf::apptest
