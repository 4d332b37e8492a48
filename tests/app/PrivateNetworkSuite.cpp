#include "tests/app/PrivateNetworkSuite.h"

#include "platform/MainDispatch.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestCertificate.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace mrf::apptest {

using namespace std::chrono_literals;

namespace {
std::string& failure() {
  static std::string text = "main() did not enter the private network";
  return text;
}
}  // namespace

const std::string& privateNetworkFailure() { return failure(); }

pid_t PrivateNetworkTest::bus_ = -1;

void PrivateNetworkTest::SetUpTestSuite() {
  if (!privateNetworkFailure().empty()) return;
  ASSERT_TRUE(startDisplay()) << "Xvfb did not start";
  // The session bus outside listens on an abstract socket, which belongs to
  // the network namespace it was made in: a bus of the suite's own, on a path.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char* source = std::getenv("MRF_SOURCE_DIR");
  const std::string config = std::string(source ? source : ".") + "/tests/support/dbus/session.conf";
  bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--address=unix:tmpdir=/tmp", "--nofork",
                "--print-address=3"},
               {}, "/dev/null", fds[1]);
  close(fds[1]);
  std::string address;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  close(fds[0]);
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void PrivateNetworkTest::TearDownTestSuite() {
  if (bus_ > 0) {
    // This process's own connection (GSettings, proxies) would end it with
    // SIGTERM when its bus goes away.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
    kill(bus_, SIGTERM);
    waitExit(bus_, 5s);
    bus_ = -1;
  }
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
