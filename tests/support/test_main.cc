// main of every test program: a test program started in a role of "another
// program" (see process.h) runs that role instead of its tests.
#include <gtest/gtest.h>

#include "tests/support/process.h"

int main(int argc, char** argv) {
  int status = 0;
  if (runRoleIfAsked(argc, argv, &status)) return status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
