// The platform layer within one process: paths, existence tests, directory
// creation and search, the guarded file calls and the descriptor-owned locks.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace {

namespace fs = std::filesystem;

// Longer than any path the system accepts: PATH_MAX on POSIX; on Windows
// the long form ("\\?\") reaches about 32767 characters.
#ifdef _WIN32
constexpr size_t kOverlongPath = 40000;
#else
constexpr size_t kOverlongPath = PATH_MAX + 10;
#endif

// Through the layer itself, which reaches long paths on Windows too.
void touch(const std::string& path, const std::string& contents = "") {
  int fd = fileOpen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(fileWrite(fd, contents.data(), static_cast<uint32_t>(contents.size())),
            static_cast<int32_t>(contents.size()));
  fileClose(fd);
}

std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Every name a search with `pattern` finds, directories with a "/" after.
std::set<std::string> searchAll(const std::string& pattern, uint8_t mask) {
  std::set<std::string> names;
  DirSearch* s = dirSearchOpen(pattern.c_str(), mask);
  if (s == nullptr) return names;
  do {
    names.insert(std::string(s->name) + (s->attributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : ""));
  } while (dirSearchNext(s) == 0);
  dirSearchClose(s);
  return names;
}

// ---------------------------------------------------------------------------
// Paths and existence.

TEST(NativePath, SwapsBackslashesAndRefusesWhatDoesNotFit) {
  char out[8];
  ASSERT_EQ(nativePath("a\\b/c\\", out, sizeof out), 0);
  EXPECT_STREQ(out, "a/b/c/");
  ASSERT_EQ(nativePath("1234567", out, sizeof out), 0);  // exactly fills with its NUL
  EXPECT_STREQ(out, "1234567");
  errno = 0;
  EXPECT_EQ(nativePath("12345678", out, sizeof out), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_STREQ(out, "");  // never a cut-down path
}

TEST(NativePath, OverlongPathsFailCleanlyEverywhere) {
  TempDir tmp;
  std::string longPath = tmp.path() + "/" + std::string(kOverlongPath, 'x');
  EXPECT_EQ(fileExists(longPath.c_str()), 0);
  EXPECT_EQ(dirExists(longPath.c_str()), 0);
  EXPECT_EQ(makeDirPath(longPath.c_str()), 1);
  errno = 0;
  EXPECT_EQ(fileOpen(longPath.c_str(), O_RDWR | O_CREAT), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(makeDir(longPath.c_str()), -1);
  EXPECT_EQ(unlinkFile(longPath.c_str()), -1);
  EXPECT_EQ(dirSearchOpen((longPath + "/*").c_str(), 0), nullptr);
}

// Windows' plain calls stop at 260 characters; the layer reaches further,
// for relative paths too, and with "." and ".." in them.
TEST(NativePath, PathsBeyond260CharactersWork) {
  TempDir tmp;
  std::string deep = tmp.path();
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, static_cast<char>('a' + i));
  ASSERT_EQ(makeDirPath(backslashed(deep).c_str()), 0);
  EXPECT_NE(dirExists(deep.c_str()), 0);
  touch(deep + "/1.tmp", "abc");
  EXPECT_NE(fileExists((deep + "/1.tmp").c_str()), 0);
  ASSERT_EQ(renameNoReplace((deep + "/1.tmp").c_str(), (deep + "/1.msg").c_str()), 0);
  std::set<std::string> found = searchAll(deep + "/*.MSG", 0);
  EXPECT_EQ(found, std::set<std::string>{"1.msg"});
  FileIdentity a, b;
  ASSERT_EQ(pathIdentity((deep + "/1.msg").c_str(), &a), 0);
  const std::string last = deep.substr(deep.rfind('/') + 1);
  ASSERT_EQ(pathIdentity((deep + "/./../" + last + "//1.msg").c_str(), &b), 0);
  EXPECT_TRUE(sameIdentity(a, b));

  const fs::path here = fs::current_path();
  fs::current_path(tmp.path());
  std::string relative = deep.substr(tmp.path().size() + 1) + "/sub";
  int made = makeDirPath(relative.c_str());
  int fd = fileOpen((relative + "/2.msg").c_str(), O_RDWR | O_CREAT | O_EXCL);
  fs::current_path(here);
  EXPECT_EQ(made, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileWrite(fd, "xy", 2), 2);
  fileClose(fd);
  EXPECT_NE(fileExists((deep + "/sub/2.msg").c_str()), 0);

  EXPECT_EQ(unlinkFile((deep + "/sub/2.msg").c_str()), 0);
  EXPECT_EQ(removeDir((deep + "/sub").c_str()), 0);
  EXPECT_EQ(unlinkFile((deep + "/1.msg").c_str()), 0);
  EXPECT_EQ(removeDir(deep.c_str()), 0);
  EXPECT_EQ(dirExists(deep.c_str()), 0);
}

TEST(Existence, TellsFilesFromDirectories) {
  TempDir tmp;
  touch(tmp.file("file"));
  makeDir(tmp.file("dir").c_str());
  struct Case {
    std::string path;
    int file, dir;
  } cases[] = {
      {tmp.file("file"), 1, 0},
      {tmp.file("dir"), 0, 1},
      {tmp.file("missing"), 0, 0},
      {backslashed(tmp.file("file")), 1, 0},
      {backslashed(tmp.file("dir")), 0, 1},
      {tmp.file("file/below"), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileExists(c.path.c_str()) != 0, c.file != 0) << c.path;
    EXPECT_EQ(dirExists(c.path.c_str()) != 0, c.dir != 0) << c.path;
  }
}

TEST(Directories, MakeRemoveAndUnlink) {
  TempDir tmp;
  std::string dir = tmp.file("one");
  EXPECT_EQ(makeDir(dir.c_str()), 0);
  EXPECT_EQ(makeDir(dir.c_str()), -1);  // exists already
  touch(dir + "/f");
  EXPECT_EQ(removeDir(dir.c_str()), -1);  // not empty
  EXPECT_EQ(unlinkFile(backslashed(dir + "/f").c_str()), 0);
  EXPECT_EQ(fileExists((dir + "/f").c_str()), 0);
  EXPECT_EQ(removeDir(backslashed(dir).c_str()), 0);
  EXPECT_EQ(dirExists(dir.c_str()), 0);
  errno = 0;
  EXPECT_EQ(unlinkFile(dir.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------------------
// Renaming without replacing, and file identity.

TEST(RenameNoReplace, MovesTheFileButNeverReplacesAnExistingName) {
  TempDir tmp;
  touch(tmp.file("a.tmp"), "new");
  ASSERT_EQ(renameNoReplace(tmp.file("a.tmp").c_str(), backslashed(tmp.file("1.msg")).c_str()), 0);
  EXPECT_FALSE(fileExists(tmp.file("a.tmp").c_str()));
  EXPECT_EQ(readFileBytes(tmp.file("1.msg")), std::vector<uint8_t>({'n', 'e', 'w'}));

  // An existing name, even an empty file, stays as it was; so does the file.
  for (const char* contents : {"old", ""}) {
    touch(tmp.file("b.tmp"), "new");
    touch(tmp.file("2.msg"), contents);
    errno = 0;
    EXPECT_EQ(renameNoReplace(tmp.file("b.tmp").c_str(), tmp.file("2.msg").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFileBytes(tmp.file("2.msg")).size(), std::string(contents).size());
    EXPECT_TRUE(fileExists(tmp.file("b.tmp").c_str()));
  }
  errno = 0;
  EXPECT_EQ(renameNoReplace(tmp.file("missing").c_str(), tmp.file("3.msg").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(RenameReplace, ReplacesAnExistingNameInOneStep) {
  TempDir tmp;
  touch(tmp.file("a.tmp"), "new");
  touch(tmp.file("state"), "old contents");
#ifndef _WIN32
  // (Windows refuses to replace a file that another descriptor holds open.)
  int reader = fileOpen(tmp.file("state").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
#endif
  ASSERT_EQ(renameReplace(tmp.file("a.tmp").c_str(), backslashed(tmp.file("state")).c_str()), 0);
  EXPECT_FALSE(fileExists(tmp.file("a.tmp").c_str()));
  EXPECT_EQ(readFileBytes(tmp.file("state")), std::vector<uint8_t>({'n', 'e', 'w'}));
#ifndef _WIN32
  // A reader of the old file goes on reading it whole.
  char old[16] = {};
  EXPECT_EQ(fileReadAt(reader, old, sizeof old, 0), 12);
  fileClose(reader);
#endif
  ASSERT_EQ(renameReplace(tmp.file("state").c_str(), tmp.file("fresh").c_str()), 0);
  EXPECT_TRUE(fileExists(tmp.file("fresh").c_str()));
  errno = 0;
  EXPECT_EQ(renameReplace(tmp.file("missing").c_str(), tmp.file("fresh").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(readFileBytes(tmp.file("fresh")).size(), 3u);
}

// A stamp names the open file and changes with its length and times.
TEST(FileStamp, IdentityLengthAndTimesOfTheOpenFile) {
  TempDir tmp;
  touch(tmp.file("index"), "12345678");
  int fd = fileOpen(tmp.file("index").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FileStamp before, after;
  FileIdentity identity;
  ASSERT_EQ(fileStamp(fd, &before), 0);
  ASSERT_EQ(pathIdentity(tmp.file("index").c_str(), &identity), 0);
  EXPECT_TRUE(sameIdentity(before.identity, identity));
  EXPECT_EQ(before.length, 8);
  int64_t earlier = before.modified;
#ifndef _WIN32
  // The times are those of the file (nanoseconds since 1970), not of the call.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(futimens(fd, times), 0);
  ASSERT_EQ(fileStamp(fd, &after), 0);
  earlier = 1000000000LL * 1000000000 + 123456789;
  EXPECT_EQ(after.modified, earlier);
  EXPECT_GE(after.changed, before.changed);
#endif
  ASSERT_EQ(fileSetLength(fd, 9), 0);
  ASSERT_EQ(fileStamp(fd, &after), 0);
  EXPECT_EQ(after.length, 9);
  EXPECT_GE(after.modified, earlier);
  EXPECT_GE(after.changed, after.modified);
  fileClose(fd);
  EXPECT_EQ(fileStamp(fd, &after), -1);
}

TEST(FileIdentity, SpellingsOfOnePathAgreeAndOtherFilesDiffer) {
  TempDir tmp;
  makeDir(tmp.file("dir").c_str());
  touch(tmp.file("dir/base.sqd"));
  touch(tmp.file("dir/other.sqd"));
  std::vector<std::string> spellings = {tmp.file("dir/./base.sqd"), tmp.file("dir//base.sqd"),
                                        backslashed(tmp.file("dir/base.sqd")),
                                        tmp.file("dir/../dir/base.sqd")};
#ifdef _WIN32
  // Symbolic links need a privilege there; another spelling instead.
  const std::string link = tmp.file("dir");
  spellings.push_back(tmp.file("DIR/BASE.SQD"));
#else
  const std::string link = tmp.file("link");
  ASSERT_EQ(symlink(tmp.file("dir").c_str(), link.c_str()), 0);
  spellings.push_back(tmp.file("link/base.sqd"));
#endif
  FileIdentity want, got;
  ASSERT_EQ(pathIdentity(tmp.file("dir/base.sqd").c_str(), &want), 0);
  for (const std::string& spelling : spellings) {
    ASSERT_EQ(pathIdentity(spelling.c_str(), &got), 0) << spelling;
    EXPECT_TRUE(sameIdentity(got, want)) << spelling;
  }
  int fd = fileOpen((link + "/base.sqd").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fileIdentity(fd, &got), 0);
  EXPECT_TRUE(sameIdentity(got, want));
  fileClose(fd);

  ASSERT_EQ(pathIdentity(tmp.file("dir/other.sqd").c_str(), &got), 0);
  EXPECT_FALSE(sameIdentity(got, want));
  ASSERT_EQ(pathIdentity(tmp.file("dir").c_str(), &want), 0);
  ASSERT_EQ(pathIdentity((link + "/").c_str(), &got), 0);
  EXPECT_TRUE(sameIdentity(got, want));
  EXPECT_EQ(pathIdentity(tmp.file("dir/missing").c_str(), &got), -1);
}

// ---------------------------------------------------------------------------
// makeDirPath.

TEST(MakeDirPath, CreatesEveryMissingLevel) {
  TempDir tmp;
  struct Case {
    std::string path;   // relative to tmp unless absolute is set
    std::string check;  // a directory that must exist afterwards
  } cases[] = {
      {"a/b/c", "a/b/c"},
      {"d\\e\\f", "d/e/f"},  // backslashes are separators
      {"g/h/", "g/h"},       // a trailing separator adds no empty level
      {"g/h/i\\", "g/h/i"},  // a partly existing path only gains what is missing
      {"j//k", "j/k"},
  };
  for (const Case& c : cases) {
    // Absolute paths: the root is kept, never created.
    std::string path = tmp.path() + "/" + c.path;
    EXPECT_EQ(makeDirPath(path.c_str()), 0) << c.path;
    EXPECT_NE(dirExists(tmp.file(c.check).c_str()), 0) << c.path;
  }
  EXPECT_EQ(makeDirPath(backslashed(tmp.file("m/n")).c_str()), 0);  // "\tmp\..." as a root
  EXPECT_NE(dirExists(tmp.file("m/n").c_str()), 0);
}

TEST(MakeDirPath, RelativePathsStartAtTheCurrentDirectory) {
  TempDir tmp;
  const fs::path here = fs::current_path();
  fs::current_path(tmp.path());
  int rc = makeDirPath("rel\\sub");
  bool made = dirExists("rel/sub") != 0;
  fs::current_path(here);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(made);
}

TEST(MakeDirPath, ExistingPathIsLeftAlone) {
  TempDir tmp;
  std::string path = tmp.file("x/y");
  ASSERT_EQ(makeDirPath(path.c_str()), 0);
  touch(path + "/keep", "data");
  FileIdentity before, after;
  ASSERT_EQ(pathIdentity(path.c_str(), &before), 0);
  EXPECT_EQ(makeDirPath(path.c_str()), 0);
  ASSERT_EQ(pathIdentity(path.c_str(), &after), 0);
  EXPECT_TRUE(sameIdentity(before, after));
  EXPECT_EQ(readFileBytes(path + "/keep").size(), 4u);
}

TEST(MakeDirPath, FileInTheMiddleFailsAndCreatesNothingBelow) {
  TempDir tmp;
  touch(tmp.file("plain"));
  EXPECT_EQ(makeDirPath(tmp.file("plain/below/deeper").c_str()), 1);
  EXPECT_NE(fileExists(tmp.file("plain").c_str()), 0);
  EXPECT_EQ(makeDirPath(tmp.file("plain").c_str()), 1);  // the last level as a file too
#ifndef _WIN32
  ASSERT_EQ(makeDir(tmp.file("ro").c_str()), 0);
  chmod(tmp.file("ro").c_str(), 0500);
  if (permissionBitsRefuseAccess()) {
    EXPECT_EQ(makeDirPath(tmp.file("ro/a/b").c_str()), 1);
    EXPECT_EQ(dirExists(tmp.file("ro/a").c_str()), 0);
  }
  chmod(tmp.file("ro").c_str(), 0700);
#endif
}

// ---------------------------------------------------------------------------
// Directory search.

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    touch(tmp.file("1.MSG"), "12345");
    touch(tmp.file("2.msg"));
    touch(tmp.file("10.Msg"));
    touch(tmp.file("notes.txt"));
    touch(tmp.file("msg"));
    touch(tmp.file(longName));
    makeDir(tmp.file("sub.msg").c_str());
    makeDir(tmp.file("other").c_str());
  }
  TempDir tmp;
  // The longest name Linux allows; 256 and more cannot be created, and the
  // search would skip them.
  const std::string longName = std::string(251, 'n') + ".msg";
};

TEST_F(DirSearchTest, MasksMatchWithoutRegardToCase) {
  const std::string all = "1.MSG 10.Msg 2.msg " + longName + " msg notes.txt";
  struct Case {
    std::string mask;
    uint8_t attributes;
    std::set<std::string> want;
  } cases[] = {
      {"*.msg", 0, {"1.MSG", "10.Msg", "2.msg", longName}},
      {"*.MSG", 0, {"1.MSG", "10.Msg", "2.msg", longName}},
      {"?.msg", 0, {"1.MSG", "2.msg"}},
      {"??.msg", 0, {"10.Msg"}},
      {"1*", 0, {"1.MSG", "10.Msg"}},
      {"*s*g", 0, {"1.MSG", "10.Msg", "2.msg", longName, "msg"}},
      {"MSG", 0, {"msg"}},
      {"*", 0, {"1.MSG", "10.Msg", "2.msg", longName, "msg", "notes.txt"}},
      {"*.*", 0, {"1.MSG", "10.Msg", "2.msg", longName, "msg", "notes.txt"}},
      {"*.msg", FILE_ATTRIBUTE_DIRECTORY, {"1.MSG", "10.Msg", "2.msg", longName, "sub.msg/"}},
      {"*", FILE_ATTRIBUTE_DIRECTORY,
       {"1.MSG", "10.Msg", "2.msg", longName, "msg", "notes.txt", "sub.msg/", "other/"}},
      {".*", FILE_ATTRIBUTE_DIRECTORY, {}},  // never "." or ".."
      {"*.zip", 0, {}},
      {"other", 0, {}},  // a directory, not asked for
  };
  for (const Case& c : cases) {
    EXPECT_EQ(searchAll(tmp.path() + "/" + c.mask, c.attributes), c.want)
        << c.mask << " attributes " << int(c.attributes);
  }
  EXPECT_EQ(searchAll(backslashed(tmp.path()) + "\\*.MSG", 0).size(), 4u);
}

TEST_F(DirSearchTest, FillsTheRecordAndStaysAtTheEnd) {
  DirSearch* s = dirSearchOpen(tmp.file("1.msg").c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "1.MSG");
  EXPECT_EQ(s->size, 5u);
  EXPECT_EQ(s->attributes, 0);
  EXPECT_EQ(dirSearchNext(s), -1);
  EXPECT_EQ(dirSearchNext(s), -1);
  EXPECT_EQ(dirSearchNext(s), -1);
  dirSearchClose(s);
  EXPECT_EQ(dirSearchNext(nullptr), -1);
  dirSearchClose(nullptr);

  s = dirSearchOpen(tmp.file("sub.*").c_str(), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->attributes, FILE_ATTRIBUTE_DIRECTORY);
  dirSearchClose(s);
}

TEST_F(DirSearchTest, NothingToFind) {
  errno = 0;
  EXPECT_EQ(dirSearchOpen(tmp.file("*.zip").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(dirSearchOpen(tmp.file("missing/*").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dirSearchOpen((tmp.path() + "/").c_str(), 0), nullptr);
  TempDir empty;
  EXPECT_EQ(dirSearchOpen(empty.file("*").c_str(), FILE_ATTRIBUTE_DIRECTORY), nullptr);
}

TEST(DirSearch, SizeIsTheLow32Bits) {
  TempDir tmp;
  int fd = fileOpen(tmp.file("big.msg").c_str(), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  // Sparse: takes no room on the disk.
  if (fileSetLength(fd, 0x100000007LL) != 0) GTEST_SKIP() << "no 4 GiB sparse files here";
  fileClose(fd);
  DirSearch* s = dirSearchOpen(tmp.file("*.msg").c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 7u);
  dirSearchClose(s);
}

TEST(DirSearch, BareMaskSearchesTheCurrentDirectory) {
  TempDir tmp;
  touch(tmp.file("5.msg"));
  const fs::path here = fs::current_path();
  fs::current_path(tmp.path());
  std::set<std::string> found = searchAll("*.MSG", 0);
  fs::current_path(here);
  EXPECT_EQ(found, std::set<std::string>{"5.msg"});
}

// ---------------------------------------------------------------------------
// File access.

TEST(FileIo, OpenCreatesWithUmaskAndCloseOnExec) {
  TempDir tmp;
#ifndef _WIN32
  mode_t old = umask(027);
#endif
  int fd = fileOpen(backslashed(tmp.file("new")).c_str(), O_RDWR | O_CREAT | O_EXCL);
#ifndef _WIN32
  umask(old);
#endif
  ASSERT_GE(fd, 0);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  EXPECT_FALSE(descriptorIsInherited(fd));
  EXPECT_EQ(fileOpen(tmp.file("new").c_str(), O_RDWR | O_CREAT | O_EXCL), -1);
  EXPECT_EQ(errno, EEXIST);
  fileClose(fd);
  EXPECT_EQ(fileOpen(tmp.file("missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileIo, ReadWriteSeekAndLength) {
  TempDir tmp;
  int fd = fileOpen(tmp.file("f").c_str(), O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileWrite(fd, "hello world", 11), 11);
  EXPECT_EQ(fileTell(fd), 11);
  EXPECT_EQ(fileLength(fd), 11);
  EXPECT_EQ(fileSeek(fd, 6, SEEK_SET), 6);
  char buf[16] = {};
  EXPECT_EQ(fileRead(fd, buf, sizeof buf), 5);  // short only at the end
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(fileRead(fd, buf, sizeof buf), 0);
  EXPECT_EQ(fileSeek(fd, -5, SEEK_END), 6);
  EXPECT_EQ(fileSeek(fd, -1, SEEK_SET), -1);
  EXPECT_EQ(fileSetLength(fd, 5), 0);
  EXPECT_EQ(fileLength(fd), 5);
  EXPECT_EQ(fileSetLength(fd, 20), 0);
  EXPECT_EQ(fileLength(fd), 20);
  EXPECT_EQ(fileSeek(fd, 0, SEEK_SET), 0);
  char whole[20];
  EXPECT_EQ(fileRead(fd, whole, sizeof whole), 20);
  EXPECT_EQ(std::string(whole, 5), "hello");
  EXPECT_EQ(std::string(whole + 5, 15), std::string(15, '\0'));  // extended with zeros
  EXPECT_EQ(fileClose(fd), 0);
  EXPECT_EQ(fileClose(fd), -1);
  EXPECT_EQ(fileRead(fd, buf, 1), -1);
  EXPECT_EQ(fileLength(fd), -1);
}

TEST(FileIo, ReadAtLeavesThePositionAndTestsNoLock) {
  TempDir tmp;
  int fd = fileOpen(tmp.file("f").c_str(), O_RDWR | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fileWrite(fd, "hello world", 11), 11);
  ASSERT_EQ(fileSeek(fd, 3, SEEK_SET), 3);
#ifndef _WIN32
  // A lock through another descriptor does not stop it (fileRead refuses).
  // Windows refuses every read of a locked range, positioned ones too.
  int other = fileOpen(tmp.file("f").c_str(), O_RDWR);
  ASSERT_EQ(tryLockRegion(other, 0, 11), 0);
#endif
  char buf[16] = {};
  EXPECT_EQ(fileReadAt(fd, buf, sizeof buf, 6), 5);  // short only at the end
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(fileTell(fd), 3);
  EXPECT_EQ(fileReadAt(fd, buf, 5, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(fileReadAt(fd, buf, 4, 11), 0);
  EXPECT_EQ(fileReadAt(fd, buf, 4, 100), 0);
  EXPECT_EQ(fileReadAt(fd, buf, 4, -1), -1);
  EXPECT_EQ(errno, EINVAL);
#ifndef _WIN32
  EXPECT_EQ(fileRead(fd, buf, 1), -1);
  fileClose(other);
#endif
  fileClose(fd);
  EXPECT_EQ(fileReadAt(fd, buf, 1, 0), -1);
}

// The log's "no second writer": a second single-writer open is refused while
// the first is open, readers are not. Windows refuses any other open for
// writing too (a share mode); POSIX has no share modes, so there only the
// single-writer opens exclude each other.
TEST(FileIo, SingleWriterKeepsOtherWritersOut) {
  TempDir tmp;
  const std::string path = tmp.file("zamp.log");
  touch(path, "old\n");
  int writer = fileOpenSingleWriter(backslashed(path).c_str(), O_WRONLY | O_APPEND | O_CREAT);
  ASSERT_GE(writer, 0);
  errno = 0;
  EXPECT_EQ(fileOpenSingleWriter(path.c_str(), O_WRONLY | O_APPEND | O_CREAT), -1);
  EXPECT_EQ(errno, EBUSY);  // told apart from a file it may not write
#ifdef _WIN32
  errno = 0;
  EXPECT_EQ(fileOpen(path.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);
#endif
  EXPECT_EQ(fileWrite(writer, "new\n", 4), 4);
  // Another program reads it meanwhile (on POSIX the lock is advisory, so
  // only this layer's own guarded reads would be refused).
  EXPECT_EQ(readFileBytes(path).size(), 8u);
  fileClose(writer);

  writer = fileOpenSingleWriter(path.c_str(), O_WRONLY | O_APPEND | O_CREAT);
  EXPECT_GE(writer, 0);  // free again once the first is closed
  fileClose(writer);
}

// The files made beside bases and state: a name already taken, by a file or
// by a symbolic link (even a dangling one), is refused and left as it is.
TEST(FileIo, CreateExclusiveNeverOpensWhatIsThere) {
  TempDir tmp;
  const std::string fresh = tmp.file("fresh.bak");
  int fd = fileCreateExclusive(backslashed(fresh).c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileWrite(fd, "new", 3), 3);
  fileClose(fd);
  EXPECT_EQ(readFileBytes(fresh).size(), 3u);
  errno = 0;
  EXPECT_EQ(fileCreateExclusive(fresh.c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFileBytes(fresh).size(), 3u);
#ifndef _WIN32
  const std::string target = tmp.file("target");
  touch(target, "precious");
  for (const std::string& link : {tmp.file("link.bak"), tmp.file("dangling.bak")}) {
    std::filesystem::create_symlink(link == tmp.file("link.bak") ? target : tmp.file("nowhere"),
                                    link);
    errno = 0;
    EXPECT_EQ(fileCreateExclusive(link.c_str(), O_RDWR), -1) << link;
    EXPECT_EQ(errno, EEXIST) << link;
  }
  EXPECT_EQ(readFileBytes(target).size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("nowhere")));
#endif
}

// ---------------------------------------------------------------------------
// Locks between descriptors of one process.

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tmp.file("data");
    touch(path, std::string(64, 'x'));
    holder = fileOpen(path.c_str(), O_RDWR);
    other = fileOpen(backslashed(path).c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_GE(other, 0);
  }
  void TearDown() override {
    fileClose(holder);
    fileClose(other);
  }
  // Reads or writes `count` bytes at `offset` through `fd`; the result of the
  // call, with errno in *err.
  static int32_t readAt(int fd, int64_t offset, uint32_t count, int* err = nullptr) {
    char buf[64];
    fileSeek(fd, offset, SEEK_SET);
    errno = 0;
    int32_t n = fileRead(fd, buf, count);
    if (err) *err = errno;
    return n;
  }
  static int32_t writeAt(int fd, int64_t offset, uint32_t count, int* err = nullptr) {
    char buf[64] = {};
    fileSeek(fd, offset, SEEK_SET);
    errno = 0;
    int32_t n = fileWrite(fd, buf, count);
    if (err) *err = errno;
    return n;
  }
  TempDir tmp;
  std::string path;
  int holder = -1, other = -1;
};

TEST_F(LockTest, ARangeBelongsToTheDescriptorThatLockedIt) {
  ASSERT_EQ(fileSeek(holder, 7, SEEK_SET), 7);
  ASSERT_EQ(tryLockRegion(holder, 10, 10), 0);  // bytes 10..19
  EXPECT_EQ(fileTell(holder), 7);

  errno = 0;
  EXPECT_EQ(tryLockRegion(other, 15, 1), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(tryLockWholeFile(other), -1);
  EXPECT_EQ(tryLockRegion(other, 0, 10), 0);  // touches it: free
  EXPECT_EQ(unlockRegion(other, 0, 10), 0);

  // The holder moves bytes of its own range freely.
  EXPECT_EQ(writeAt(holder, 12, 4), 4);
  EXPECT_EQ(readAt(holder, 0, 64), 64);

  // Closing some other descriptor of the file keeps the lock.
  int third = fileOpen(path.c_str(), O_RDONLY);
  ASSERT_GE(third, 0);
  fileClose(third);
  EXPECT_EQ(tryLockRegion(other, 15, 1), -1);

  ASSERT_EQ(fileSeek(holder, 33, SEEK_SET), 33);
  EXPECT_EQ(unlockRegion(holder, 10, 10), 0);
  EXPECT_EQ(fileTell(holder), 33);
  EXPECT_EQ(tryLockRegion(other, 15, 1), 0);
  EXPECT_EQ(tryLockRegion(holder, 15, 1), -1);  // and now the other way round
  EXPECT_EQ(unlockRegion(other, 15, 1), 0);
}

TEST_F(LockTest, ALockedRangeRefusesOtherDescriptorsReadsAndWrites) {
  SKIP_UNLESS_LOCKS_REFUSE_IO();
  ASSERT_EQ(tryLockRegion(holder, 10, 10), 0);  // bytes 10..19
  struct Case {
    int64_t offset;
    uint32_t count;
    bool refused;
  } cases[] = {
      {15, 1, true},  {0, 11, true},   // ends inside the range
      {19, 5, true},                   // starts inside it
      {0, 64, true},                   // covers it
      {0, 10, false}, {20, 10, false}, // touches it on either side
      {15, 0, false},                  // no bytes move
  };
  for (const Case& c : cases) {
    const int32_t want = c.refused ? -1 : static_cast<int32_t>(c.count);
    const int wantErr = c.refused ? EACCES : 0;
    int err;
    EXPECT_EQ(readAt(other, c.offset, c.count, &err), want) << "read at " << c.offset;
    EXPECT_EQ(err, wantErr) << "read at " << c.offset;
    if (c.refused) {
      EXPECT_EQ(fileTell(other), c.offset) << "a refused read moves nothing";
    }
    EXPECT_EQ(writeAt(other, c.offset, c.count, &err), want) << "write at " << c.offset;
    EXPECT_EQ(err, wantErr) << "write at " << c.offset;
  }
  EXPECT_EQ(writeAt(holder, 12, 4), 4);

  int third = fileOpen(path.c_str(), O_RDONLY);
  ASSERT_GE(third, 0);
  fileClose(third);
  EXPECT_EQ(readAt(other, 15, 1), -1);

  EXPECT_EQ(unlockRegion(holder, 10, 10), 0);
  EXPECT_EQ(readAt(other, 15, 1), 1);
  EXPECT_EQ(writeAt(other, 15, 1), 1);
  EXPECT_EQ(tryLockRegion(other, 15, 1), 0);
  EXPECT_EQ(readAt(holder, 15, 1), -1);  // and now the other way round
  EXPECT_EQ(unlockRegion(other, 15, 1), 0);
}

#ifndef _WIN32
TEST_F(LockTest, ReadsPassAnotherProgramsSharedLockButWritesDoNot) {
  // What another program's read lock looks like to us.
  int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock shared = {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  shared.l_start = 0;
  shared.l_len = 8;
  ASSERT_EQ(fcntl(reader, F_OFD_SETLK, &shared), 0);
  int err;
  EXPECT_EQ(readAt(other, 0, 8), 8);
  EXPECT_EQ(writeAt(other, 0, 8, &err), -1);
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(tryLockRegion(other, 0, 1), -1);
  close(reader);
  EXPECT_EQ(writeAt(other, 0, 8), 8);
}
#endif

TEST_F(LockTest, AppendingWriteIsTestedAtTheEndOfTheFile) {
  SKIP_UNLESS_LOCKS_REFUSE_IO();
  ASSERT_EQ(tryLockWholeFile(holder), 0);
  EXPECT_EQ(writeAt(other, 0, 1), -1);
  int appender = fileOpen(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appender, 0);
  errno = 0;
  EXPECT_EQ(fileWrite(appender, "z", 1), -1);  // position 0, but the write lands at 64
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(readAt(other, 1000, 1), -1);  // the whole-file lock reaches past the end
  EXPECT_EQ(writeAt(holder, 64, 4), 4);   // the holder appends freely
  fileClose(appender);
}

TEST_F(LockTest, WholeFileLockKeepsASecondWriterOut) {
  ASSERT_EQ(tryLockWholeFile(holder), 0);
  EXPECT_EQ(tryLockWholeFile(other), -1);
  EXPECT_EQ(tryLockRegion(other, 1000, 1), -1);
  fileClose(holder);
  holder = fileOpen(path.c_str(), O_RDWR);
  EXPECT_EQ(tryLockWholeFile(other), 0);  // released by closing its only descriptor
}

TEST_F(LockTest, BadArgumentsFailAtOnce) {
  errno = 0;
  EXPECT_EQ(tryLockRegion(holder, 0, 0), -1);  // zero length would mean "to the end"
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(tryLockRegion(holder, -1, 1), -1);
  EXPECT_EQ(tryLockRegion(-1, 0, 1), -1);
  EXPECT_EQ(unlockRegion(-1, 0, 1), -1);
  EXPECT_EQ(tryLockWholeFile(-1), -1);
  // Without limit, but a bad descriptor is not worth waiting for.
  EXPECT_EQ(lockRegionRetry(-1, 0, 1, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(tryLockWholeFile(other), 0);  // nothing above took a lock
}

TEST_F(LockTest, RetryGetsAFreeRangeAtOnce) {
  ASSERT_EQ(fileSeek(other, 9, SEEK_SET), 9);
  EXPECT_EQ(lockRegionRetry(other, 0, 1, 5), 0);
  EXPECT_EQ(fileTell(other), 9);
  EXPECT_EQ(tryLockRegion(holder, 0, 1), -1);
}

// ---------------------------------------------------------------------------
// Sleep.

#ifndef _WIN32
void onAlarm(int) {}
#endif

TEST(SleepMs, SleepsOnThroughSignals) {
#ifndef _WIN32
  struct sigaction action = {}, previous;
  action.sa_handler = onAlarm;  // no SA_RESTART: nanosleep returns EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval timer = {};
  timer.it_value.tv_usec = 20000;
  timer.it_interval.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
#endif
  auto start = std::chrono::steady_clock::now();
  sleepMs(150);
  auto elapsed = std::chrono::steady_clock::now() - start;
#ifndef _WIN32
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
#endif
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
}

}  // namespace
