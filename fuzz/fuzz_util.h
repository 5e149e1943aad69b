// Helpers shared by the harnesses that put their input on disk.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    const char* root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(root) + "/zampfuzz.XXXXXX";
    char buf[64];
    std::strncpy(buf, pattern.c_str(), sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    if (mkdtemp(buf) == nullptr) std::abort();
    path_ = buf;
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

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

inline std::string readFile(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Lengths the harnesses allocate buffers for; larger ones are read in part.
constexpr uint32_t MAX_BUFFER = 1024 * 1024;

}  // namespace fuzzutil
