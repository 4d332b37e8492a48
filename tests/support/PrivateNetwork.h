#pragma once
// A network of the test process's own, so an unchanged production build can
// reach fixture servers under the real host names it talks to: the process
// moves into new network and mount namespaces (a user namespace too when it
// is not root), where only loopback exists, /etc/hosts maps the given hosts
// to 127.0.0.1 and the system trust file also holds the test CA. Children
// (the application, its helper, Xvfb) inherit all of it; the rest of the
// machine sees nothing.
#include <string>
#include <vector>

namespace mrf::test {

// Call first thing in main(), while the process has one thread. Returns
// why it failed (the kernel refused the namespaces), empty on success.
std::string enterPrivateNetwork(const std::vector<std::string>& hosts, const std::string& caCertificatePem);
// Inside it: /etc/hosts maps exactly `hosts` to 127.0.0.1 from now on (a name
// left out no longer resolves). Empty on success.
std::string mapHosts(const std::vector<std::string>& hosts);

}  // namespace mrf::test
