/*
 * Gives tests scratch directories, whole-file reads and writes as byte vectors, and answers about
 * how the platform treats permissions and descriptors. The parts that depend on the system have
 * one Windows and one POSIX body each. Trouble making a directory or copying a fixture is recorded
 * as a non-fatal gtest failure, so the calling test goes on running.
 */
#include "tests/support/testutil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
// No mkdtemp: names are tried until one is new (create_directory fails for a
// name that exists).
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "zamp-test-%08x", static_cast<unsigned>(random()));
    fs::path candidate = fs::temp_directory_path() / name;
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Forward slashes match the separator that file() adds.
      path_ = candidate.generic_string();
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary directory";
}
#else
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zamp-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) ADD_FAILURE() << "cannot make a temporary directory";
  // mkdtemp replaces the X characters inside `tmpl` itself, so the path is taken from there after
  // the call.
  path_ = tmpl;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a file that cannot be removed from throwing out of the
  // destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string fixturesDir() { return ZAMP_FIXTURES_DIR; }

void copyFixture(const std::string& relative, const std::string& dest) {
  std::error_code ec;
  fs::copy_file(fixturesDir() + "/" + relative, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy fixture " << relative << ": " << ec.message();
  // A copy can take over the mode of a read-only fixture; adding owner access lets the test change
  // it.
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                  ec);
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Digit pairs must be adjacent: "0d0a" gives 0x0d and 0x0a. An odd last digit is ignored, and a
// pair without a leading hex digit, such as "zz", makes stoul throw.
std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

#ifdef _WIN32
// wine's ntdll exports wine_get_version; Windows' does not.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool permissionBitsRefuseAccess() { return false; }

bool descriptorIsInherited(int fd) {
  DWORD flags = 0;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}
#else
bool runningUnderWine() { return false; }

bool permissionBitsRefuseAccess() { return geteuid() != 0; }

// For a bad descriptor fcntl returns -1, which has the FD_CLOEXEC bit set, so the answer is false.
bool descriptorIsInherited(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }
#endif
