/*
 * Marks the main thread, then runs every registered gtest.
 */
#include "platform/MainDispatch.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  mrf::markMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
