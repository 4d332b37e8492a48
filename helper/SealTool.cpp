// mrf-seal: the packaging side of the code seal.
//   mrf-seal seal --key <private key file> <bundle>
//   mrf-seal sign --key <private key file> <file>
//   mrf-seal verify <bundle>          (under the key pinned in this build)
//   mrf-seal verify-file <file>
#include "platform/CodeSeal.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: mrf-seal seal --key <key.pem> <bundle>\n"
               "       mrf-seal sign --key <key.pem> <file>\n"
               "       mrf-seal verify <bundle>\n"
               "       mrf-seal verify-file <file>\n");
  return 2;
}

int report(const mrf::SealVerdict& verdict, const std::string& what) {
  if (verdict.ok()) return 0;
  std::fprintf(stderr, "mrf-seal: %s fails verification: %s %s\n", what.c_str(), mrf::caseName(verdict.problem),
               verdict.path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if ((command == "seal" || command == "sign") && argc == 5 && std::string(argv[2]) == "--key") {
      const auto signer = mrf::SealSigner::fromFile(argv[3]);
      if (command == "seal") mrf::CodeSeal::sealBundle(argv[4], signer);
      else mrf::CodeSeal::signFile(argv[4], signer);
      return 0;
    }
    if (command == "verify" && argc == 3) return report(mrf::CodeSeal::verifyBundle(argv[2]), argv[2]);
    if (command == "verify-file" && argc == 3) return report(mrf::CodeSeal::verifyFile(argv[2]), argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mrf-seal: %s\n", e.what());
    return 1;
  }
  return usage();
}
