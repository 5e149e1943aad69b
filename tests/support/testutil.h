// Helpers shared by the tests: temporary directories, the fixture bases and
// API status assertions that print the error's name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/api.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Directory of the bases written by an independent writer.
std::string fixturesDir();
// Copies a fixture file (path relative to fixturesDir()) to `dest`.
void copyFixture(const std::string& relative, const std::string& dest);

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Decodes a hex string ("0d0a") into bytes.
std::vector<uint8_t> hexBytes(const std::string& hex);

// True when the Windows programs run under wine, which does not make a
// LockFile lock refuse other handles' reads and writes of the range (Windows
// does; LockFile against LockFile conflicts under wine too).
bool runningUnderWine();
// Skips the rest of a test that needs a locked range to refuse reads or
// writes through other descriptors.
#define SKIP_UNLESS_LOCKS_REFUSE_IO()                                                       \
  do {                                                                                     \
    if (runningUnderWine())                                                                \
      GTEST_SKIP() << "wine does not make a LockFile lock refuse other handles' reads and " \
                      "writes of the range (Windows does)";                                 \
  } while (0)

// True when taking the read permission from a file makes it unreadable to
// this process: POSIX permission bits, unless the process runs as root (who
// reads anything). Windows has no such bits (only a read-only attribute).
bool permissionBitsRefuseAccess();

// True when a program this process starts would inherit the descriptor (no
// close-on-exec on POSIX; an inheritable handle on Windows).
bool descriptorIsInherited(int fd);

// Passes when the API status is 0 (or a pointer is non-null); otherwise
// prints apiError by name.
#define ASSERT_API_OK(status) \
  ASSERT_EQ((status), 0) << "apiError " << apiErrorName(apiError)
#define EXPECT_API_ERROR(code) \
  EXPECT_EQ(apiError, (code)) << "apiError " << apiErrorName(apiError) << " want " << apiErrorName(code)
