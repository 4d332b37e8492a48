#include "tests/app/PrivateNetworkSuite.h"

#include "platform/MainDispatch.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestCertificate.h"

namespace mrf::apptest {

namespace {
std::string& failure() {
  static std::string text = "main() did not enter the private network";
  return text;
}
}  // namespace

const std::string& privateNetworkFailure() { return failure(); }

void PrivateNetworkTest::SetUpTestSuite() {
  if (!privateNetworkFailure().empty()) return;
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  // The session bus outside listens on an abstract socket, which belongs to
  // the network namespace it was made in: a bus of the suite's own, on a path.
  ASSERT_TRUE(startSessionBus()) << "dbus-daemon did not start";
}

void PrivateNetworkTest::TearDownTestSuite() {
  stopSessionBus();
  stopDisplay();
}

void PrivateNetworkTest::SetUp() {
  if (!privateNetworkFailure().empty()) GTEST_SKIP() << "no private network: " << privateNetworkFailure();
  server_ = std::make_unique<test::LoopbackHttpsServer>(test::TestCertificate::shared(),
                                                        test::LoopbackHttpsServer::Transport::https, 443);
}

void PrivateNetworkTest::TearDown() {
  resetter_.reset();
  untrusted_.reset();
  server_.reset();
  if (hostsChanged_) resolveOnly(test::TestCertificate::shared().hosts());
}

void PrivateNetworkTest::serviceBecomes(Service service) {
  // One listener on the port at a time.
  resetter_.reset();
  untrusted_.reset();
  server_->stopListening();
  switch (service) {
    case Service::answering:
      server_->listen();
      return;
    case Service::nothingListens:
      return;
    case Service::resets:
      resetter_ = std::make_unique<test::ResettingListener>(443);
      return;
    case Service::untrustedCertificate:
      // The same host names, from a CA of its own that nothing trusts.
      if (!untrustedCertificate_) untrustedCertificate_ = std::make_unique<test::TestCertificate>();
      untrusted_ = std::make_unique<test::LoopbackHttpsServer>(*untrustedCertificate_,
                                                               test::LoopbackHttpsServer::Transport::https, 443);
      return;
  }
}

void PrivateNetworkTest::resolveOnly(const std::vector<std::string>& hosts) {
  hostsChanged_ = true;
  const std::string error = test::mapHosts(hosts);
  ASSERT_TRUE(error.empty()) << error;
}

}  // namespace mrf::apptest

int main(int argc, char** argv) {
  // Before anything starts a thread: the namespaces bind the calling thread.
  const auto& certificate = mrf::test::TestCertificate::shared();
  mrf::apptest::failure() = mrf::test::enterPrivateNetwork(certificate.hosts(), certificate.caCertificatePem());
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
