#pragma once
// A suite of the application in the private network whose applications put
// their accessibility tree on an accessibility bus of the suite's own.
#include "tests/app/AtspiTree.h"
#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {

class AccessibleNetworkTest : public PrivateNetworkTest {
 protected:
  static void SetUpTestSuite() {
    PrivateNetworkTest::SetUpTestSuite();
    if (privateNetworkFailure().empty()) enabled_ = atspi::enable();
  }
  static void TearDownTestSuite() {
    atspi::disable();
    PrivateNetworkTest::TearDownTestSuite();
  }
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(enabled_) << "no accessibility bus";
  }

 private:
  static inline bool enabled_ = false;
};

}  // namespace mrf::apptest
