// Helpers shared by the harnesses that put their input on disk.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

namespace fuzzutil {

// The directory a harness puts an input's files in: made once per process
// (in memory where /dev/shm exists) and emptied before each input, so that
// no input sees a file of the one before; removed with its files at exit.
// Making and removing a directory per input cost more than the parsing
// under test.
class WorkDir {
 public:
  static WorkDir& fresh() {
    WorkDir& dir = reused();
    dir.empty();
    return dir;
  }
  // The same directory as it stands, for a harness that rewrites every file
  // it reads on each input and whose code under test creates none.
  static WorkDir& reused() {
    static WorkDir dir;
    return dir;
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  WorkDir() {
#ifdef _WIN32
    // The replays run under Windows too: a directory of the temporary
    // directory, named for this process.
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error) /
                                ("zampfuzz." + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir, error);
    if (error) std::abort();
    path_ = dir.string();
#else
    const char* root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(root) + "/zampfuzz.XXXXXX";
    char buf[64];
    std::strncpy(buf, pattern.c_str(), sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    if (mkdtemp(buf) == nullptr) std::abort();
    path_ = buf;
#endif
  }
  ~WorkDir() {
    empty();
    rmdir(path_.c_str());
  }
  void empty() {
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        unlink((path_ + "/" + e->d_name).c_str());
      }
      closedir(d);
    }
  }

  std::string path_;
};

// Files are written and read as bytes (the Windows run-time would
// otherwise translate line ends).
#ifdef O_BINARY
constexpr int BINARY = O_BINARY;
#else
constexpr int BINARY = 0;
#endif

// False when the file cannot be made (on Windows, a name with a character
// no file name may hold).
inline bool tryWriteFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | BINARY, 0644);
  if (fd < 0) return false;
  while (size > 0) {
    ssize_t n = write(fd, data, static_cast<unsigned>(size));
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  if (!tryWriteFile(path, data, size)) std::abort();
}

inline std::string readFile(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | BINARY);
  if (fd < 0) return bytes;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

// The first `needle` in [at, end), or null.
inline const uint8_t* findBytes(const uint8_t* at, const uint8_t* end, const char* needle,
                                size_t length) {
  for (; static_cast<size_t>(end - at) >= length; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, needle[0], static_cast<size_t>(end - at)));
    if (at == nullptr || static_cast<size_t>(end - at) < length) return nullptr;
    if (std::memcmp(at, needle, length) == 0) return at;
  }
  return nullptr;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Lengths the harnesses allocate buffers for; larger ones are read in part.
constexpr uint32_t MAX_BUFFER = 1024 * 1024;

}  // namespace fuzzutil
