// What an unattended run tells: zamp's exit status and log for each kind of
// outcome, the setup check ("zampmsg areas") on a node with each kind of
// problem, the state location as a node's user who may not write the
// configuration's directory, and the reason of a failed open.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "src/api.h"
#include "src/le.h"
#include "tests/support/app_testutil.h"
#include "tests/support/process.h"
#include "tests/support/testutil.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TestMessage toJohn(const std::string& subject) {
  TestMessage m;
  m.to = "John Doe";
  m.subject = subject;
  return m;
}

// A small node: a Squish and a *.MSG echo area with mail for John Doe, a
// Squish personal area, a log; every file named by an absolute path.
class Node : public NodeTest {
 public:
  using NodeTest::path;
  void SetUp() override {
    NodeTest::SetUp();
    writeTextFile(path("squish.cfg"), "EchoArea SQ " + path("sq") + " -$ 2:250/1\n" +
                                          "EchoArea NET " + path("net") + " 2:250/2\n");
    ASSERT_TRUE(addMessages(path("sq"), AREA_TYPE_SQUISH, {toJohn("Squish mail")}));
    ASSERT_TRUE(addMessages(path("net"), AREA_TYPE_MSGDIR, {toJohn("Net mail")}));
    writeConfig("");
  }
  // zamp.cfg: the node's settings, then `extra` lines (a later line of a
  // keyword replaces an earlier one).
  void writeConfig(const std::string& extra) {
    writeTextFile(path("zamp.cfg"), "Name \"John Doe\"\nSquishCfg " + path("squish.cfg") +
                                        "\nZampArea " + path("me") + "\nZampType Squish\nLog " +
                                        path("zamp.log") + "\n" + extra);
  }
  RunResult zamp(const std::vector<std::string>& args = {"-Czamp.cfg"}) {
    return runZamp(dir.path(), args);
  }
  // What this run appended to the log.
  std::string newLog(size_t before) {
    std::string log = fs::exists(path("zamp.log")) ? readLogText(path("zamp.log")) : "";
    return log.size() > before ? log.substr(before) : "";
  }
  size_t logSize() { return fs::exists(path("zamp.log")) ? readLogText(path("zamp.log")).size() : 0; }
};

// Each outcome has its exit status, and the log records what happened: the
// errors and refusals (also those about the configuration, read before the
// log was opened) and "Personal mail found" only for areas whose mail was
// handled.
TEST_F(Node, ExitStatusAndLogTellWhatHappened) {
  struct Case {
    const char* what;
    std::function<void(Node&)> setup;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errs;    // parts of standard error
    std::vector<std::string> logged;  // parts of the log's new lines
    std::vector<std::string> absent;  // not in the log's new lines
  };
  const std::string moved = "Personal mail found in ";
  const std::vector<Case> cases = {
      {"new mail", [](Node&) {}, {"-Czamp.cfg"}, 1, {},
       {"Begin, ", moved + "SQ!", moved + "NET!", "End, "}, {}},
      // The *.MSG message is met again and skipped as received: no new mail.
      {"nothing new", [](Node&) {}, {"-Czamp.cfg"}, 0, {}, {"Begin, ", "End, "}, {moved}},
      {"help", [](Node&) {}, {"-h"}, 0, {}, {}, {"Begin, "}},
      {"unknown option", [](Node&) {}, {"-X"}, 2, {}, {}, {"Begin, "}},
      {"long option", [](Node&) {}, {"--config", "zamp.cfg"}, 2, {}, {}, {"Begin, "}},
      {"-C without a value", [](Node&) {}, {"-C"}, 2, {"Can't open configfile! (): "}, {}, {}},
      {"no configuration", [](Node&) {}, {"-Cmissing.cfg"}, 2,
       {"Can't open configfile! (missing.cfg): " + std::string(std::strerror(ENOENT))}, {}, {}},
      {"configuration is a directory", [](Node& n) { makeDirectory(n.path("cfgdir")); },
       {"-Ccfgdir"}, 2, {"Can't open configfile! (cfgdir): "}, {}, {}},
      {"misspelt ZampArea",
       [](Node& n) {
         writeTextFile(n.path("zamp.cfg"), "Name \"John Doe\"\nSquishCfg " + n.path("squish.cfg") +
                                               "\nZampAera " + n.path("me") + "\nLog " +
                                               n.path("zamp.log") + "\n");
       },
       {"-Czamp.cfg"}, 2, {"Unknown keyword: ZAMPAERA!"},
       {"Unknown keyword: ZAMPAERA!", "No personal area specified (ZAMPAREA)! Nothing is scanned."},
       {moved}},
      {"squish.cfg is a directory",
       [](Node& n) {
         makeDirectory(n.path("cfgs"));
         n.writeConfig("SquishCfg " + n.path("cfgs") + "\n");
       },
       {"-Czamp.cfg"}, 2, {"Can't open squish.cfg! (" + path("cfgs") + "): "},
       {"Can't open squish.cfg! ("}, {}},
      {"personal area cannot be made",
       [](Node& n) {
         writeTextFile(n.path("blocker"), "a file where a directory should be");
         n.writeConfig("ZampArea " + n.path("blocker/me") + "\n");
         addMessages(n.path("sq"), AREA_TYPE_SQUISH, {toJohn("More")});
       },
       {"-Czamp.cfg"}, 2, {"Error opening local area (" + path("blocker/me") + ")!: "},
       {"Error opening local area ("}, {moved}},
      {"unknown values are named once",
       [](Node& n) {
         n.writeConfig("Mode Mvoe\nAttributes ps\n");
         addMessages(n.path("net"), AREA_TYPE_MSGDIR, {toJohn("Copied all the same")});
       },
       {"-Czamp.cfg"}, 1,
       {"Unknown value for MODE: Mvoe! Using Copy.\nUnknown value for ATTRIBUTES: ps! Using (none).\n"},
       {"Unknown value for MODE: Mvoe! Using Copy.", moved + "NET!"}, {}},
      {"an area cannot be opened",
       [](Node& n) {
         addMessages(n.path("sq"), AREA_TYPE_SQUISH, {toJohn("Lost header")});
         writeTextFile(n.path("sq.sqd"), std::string(300, 'x'));  // no base header
         addMessages(n.path("net"), AREA_TYPE_MSGDIR, {toJohn("Still copied")});
       },
       {"-Czamp.cfg"}, 3, {"Error opening " + path("sq") + "! (message API returned NULL-handle): "},
       {"Error opening " + path("sq") + "!", moved + "NET!"}, {moved + "SQ!"}},
      {"log is a directory",
       [](Node& n) {
         n.writeConfig("Log " + n.path("logdir") + "\n");
         makeDirectory(n.path("logdir"));
       },
       {"-Czamp.cfg"}, 3, {"Can't open logfile! (" + path("logdir") + "): "}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup(*this);
    size_t before = logSize();
    RunResult r = zamp(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
    for (const std::string& e : c.errs) EXPECT_TRUE(contains(r.err, e)) << e << "\n" << r.err;
    std::string log = newLog(before);
    for (const std::string& l : c.logged) EXPECT_TRUE(contains(log, l)) << l << "\n" << log;
    for (const std::string& l : c.absent) EXPECT_FALSE(contains(log, l)) << l << "\n" << log;
    // An unknown value is named once, and every line of standard error is
    // in the log too when there is one.
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    writeConfig("");
  }
}

// The setup check finds every kind of problem, naming it, with exit status
// 1; a sound node gets its all-clear.
TEST_F(Node, SetupCheckNeverGivesAFalseAllClear) {
  RunResult sound = runProgramIn("zampmsg", dir.path(), {"areas", "-C", "zamp.cfg"});
  EXPECT_EQ(sound.exitStatus, 0) << sound.out << sound.err;
  EXPECT_TRUE(contains(sound.out, "\nNo problems found.\n")) << sound.out;

  const std::string longPath = path(std::string(80, 'p'));
  struct Case {
    const char* what;
    std::function<void(Node&)> setup;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"wrong SquishCfg", [](Node& n) { n.writeConfig("SquishCfg /etc/fido/squish.cfg\n"); },
       "Can't open squish.cfg! (/etc/fido/squish.cfg): " + std::string(std::strerror(ENOENT))},
      {"squish.cfg is a directory",
       [](Node& n) {
         makeDirectory(n.path("cfgs"));
         n.writeConfig("SquishCfg " + n.path("cfgs") + "\n");
       },
       "Can't open squish.cfg! (" + path("cfgs") + "): "},
      {"areas.bbs is a directory",
       [](Node& n) {
         makeDirectory(n.path("bbs"));
         n.writeConfig("AreasBbs " + n.path("bbs") + "\n");
       },
       "Can't open areas.bbs file! (" + path("bbs") + "): "},
      {"area path over 79 characters",
       [longPath](Node& n) { n.writeConfig("EchoArea LONG " + longPath + " -$\n"); },
       "Path of area LONG longer than 79 characters, area ignored"},
      {"area path with a blank",
       [](Node& n) { n.writeConfig("EchoArea BLANK " + n.path("my area") + " -$ 2:250/1\n"); },
       "Unexpected word \"area\" in the line of area BLANK (a path with a blank?)!"},
      {"misspelt ZampType", [](Node& n) { n.writeConfig("ZampType Squsih\n"); },
       "Unknown value for ZAMPTYPE: Squsih! Using *.MSG."},
      {"misspelt Mode", [](Node& n) { n.writeConfig("Mode Mvoe\n"); },
       "Unknown value for MODE: Mvoe! Using Copy."},
      {"lower-case Attributes", [](Node& n) { n.writeConfig("Attributes ps\n"); },
       "Unknown value for ATTRIBUTES: ps! Using (none)."},
      {"unknown keyword", [](Node& n) { n.writeConfig("Nmae \"J. Doe\"\n"); },
       "Unknown keyword: NMAE!"},
      {"log directory missing",
       [](Node& n) { n.writeConfig("Log " + n.path("nolog/zamp.log") + "\n"); },
       "the log " + path("nolog/zamp.log") + ": its directory " + path("nolog") + " does not exist"},
      {"log is a directory",
       [](Node& n) {
         makeDirectory(n.path("logdir"));
         n.writeConfig("Log " + n.path("logdir") + "\n");
       },
       "the log " + path("logdir") + ": it is a directory"},
      {"state directory missing",
       [](Node& n) { n.writeConfig("StateDir " + n.path("nostate") + "\n"); },
       "the state directory " + path("nostate") + " does not exist"},
      {"no areas",
       [](Node& n) {
         writeTextFile(n.path("empty.cfg"), "");
         n.writeConfig("SquishCfg " + n.path("empty.cfg") + "\n");
       },
       "no areas: a run scans nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup(*this);
    RunResult r = runProgramIn("zampmsg", dir.path(), {"areas", "-C", "zamp.cfg"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "No problems found.")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  " + c.problem)) << c.problem << "\n" << r.out;
    writeConfig("");
  }
}

#ifndef _WIN32
// The node's user, who may not write the configuration's directory (root
// runs the programs as nobody; a test run by another user is that user).
constexpr uid_t kNodeUser = 65534;

// Root needs setpriv, and the node's user must reach the built programs
// (every directory above them searchable by others).
bool canRunAsNodeUser() {
  if (geteuid() != 0) return true;
  if (!fs::exists("/usr/bin/setpriv")) return false;
  for (fs::path p = fs::path(builtProgram("zamp")).parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path()) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

RunResult runAsNodeUser(const std::string& program, const std::string& cwd,
                        const std::vector<std::string>& args) {
  if (geteuid() != 0) return runProgramIn(program, cwd, args);
  RunResult result;
  TempDir streams;
  ProcessIo io{"", streams.file("out"), streams.file("err")};
  std::vector<std::string> all = {"--reuid=" + std::to_string(kNodeUser),
                                  "--regid=" + std::to_string(kNodeUser), "--clear-groups",
                                  builtProgram(program)};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess child;
  if (!child.start("/usr/bin/setpriv", all, cwd, {}, io)) {
    ADD_FAILURE() << "cannot start setpriv";
    return result;
  }
  result.exitStatus = child.wait();
  result.out = readTextFile(io.out);
  result.err = readTextFile(io.err);
  return result;
}

// Gives the tree to the node's user (when running as root), the
// configuration's directory excepted, which stays read-only to it.
void handOver(const std::string& root, const std::string& readOnly) {
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  if (geteuid() != 0) {
    chmod(readOnly.c_str(), 0555);
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().string().rfind(readOnly, 0) == 0) continue;
    EXPECT_EQ(lchown(entry.path().c_str(), kNodeUser, kNodeUser), 0) << entry.path();
  }
  EXPECT_EQ(chown(root.c_str(), kNodeUser, kNodeUser), 0);
  chmod(readOnly.c_str(), 0755);  // root's, so read-only to the node's user
}

// zamp run as the node's user keeps its state where it can write it: by
// default beside the personal area, or in StateDir; never beside the
// configuration in a directory it may only read.
TEST(StateLocation, NodeUserWithReadOnlyConfigurationDirectory) {
  if (!canRunAsNodeUser()) GTEST_SKIP() << "no other user to run the programs as";
  ApiInitInfo info{};
  apiInit(&info);
  TempDir node;
  const std::string etc = node.file("etc"), spool = node.file("spool");
  makeDirectory(etc);
  makeDirectory(spool);
  makeDirectory(node.file("state"));
  TestMessage m = toJohn("JAM mail");
  ASSERT_TRUE(addMessages(spool + "/jam", AREA_TYPE_JAM, {m}));
  writeTextFile(etc + "/zamp.cfg", "Name \"John Doe\"\nEchoArea JAM " + spool + "/jam -b Jam\n" +
                                       "ZampArea " + spool + "/me\nZampType Squish\n");
  writeTextFile(etc + "/state.cfg", "Name \"John Doe\"\nEchoArea JAM " + spool + "/jam -b Jam\n" +
                                        "ZampArea " + spool + "/me\nZampType Squish\nStateDir " +
                                        node.file("state") + "\n");
  // A damaged memory in each place is rewritten by the run: proof that the
  // run reads and writes its state there.
  writeTextFile(spool + "/zamp.jamcheck", "damaged");
  writeTextFile(node.file("state") + "/state.jamcheck", "damaged");
  handOver(node.path(), etc);

  RunResult r = runAsNodeUser("zamp", spool, {"-C", etc + "/zamp.cfg"});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_FALSE(contains(r.err, "Can't write")) << r.err;
  EXPECT_EQ(getLe32(readFileBytes(spool + "/zamp.jamcheck").data()), 0x4D434A5Au);
  RunResult check = runAsNodeUser("zampmsg", spool, {"areas", "-C", etc + "/zamp.cfg"});
  EXPECT_TRUE(contains(check.out, "State:          " + spool + "\n")) << check.out;
  EXPECT_FALSE(contains(check.out, "state directory")) << check.out;

  r = runAsNodeUser("zamp", spool, {"-C", etc + "/state.cfg"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;  // copied by the first run
  EXPECT_FALSE(contains(r.err, "Can't write")) << r.err;
  EXPECT_EQ(getLe32(readFileBytes(node.file("state") + "/state.jamcheck").data()), 0x4D434A5Au);
  for (const auto& entry : fs::directory_iterator(etc)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "zamp.cfg" || name == "state.cfg") << name;
  }

  // A StateDir it may not write is a problem for the setup check.
  writeTextFile(node.file("bad.cfg"), readTextFile(etc + "/zamp.cfg") + "StateDir " + etc + "\n");
  check = runAsNodeUser("zampmsg", spool, {"areas", "-C", node.file("bad.cfg")});
  EXPECT_EQ(check.exitStatus, 1) << check.out;
  EXPECT_TRUE(contains(check.out, "the state directory " + etc + " cannot be written: ")) << check.out;
  chmod(etc.c_str(), 0755);
}

// An area the node's user may not read is told from one that is not there,
// by zamp and by zampmsg.
TEST(Reasons, NotAllowedIsNotMissing) {
  if (!canRunAsNodeUser()) GTEST_SKIP() << "no other user to run the programs as";
  ApiInitInfo info{};
  apiInit(&info);
  TempDir node;
  const std::string etc = node.file("etc");
  makeDirectory(etc);
  ASSERT_TRUE(addMessages(node.file("closed"), AREA_TYPE_SQUISH, {toJohn("Hidden")}));
  ASSERT_TRUE(addMessages(node.file("closednet"), AREA_TYPE_MSGDIR, {toJohn("Hidden")}));
  writeTextFile(etc + "/zamp.cfg", "Name \"John Doe\"\nEchoArea CLOSED " + node.file("closed") +
                                       " -$\nEchoArea CLOSEDNET " + node.file("closednet") +
                                       "\nEchoArea GONE " + node.file("gone") +
                                       " -$\nZampArea " + node.file("me") + "\n");
  handOver(node.path(), etc);
  chmod(node.file("closed.sqi").c_str(), 0);
  chmod(node.file("closed.sqd").c_str(), 0);
  chmod(node.file("closednet").c_str(), 0);

  const std::string denied = std::strerror(EACCES);
  RunResult r = runAsNodeUser("zamp", node.path(), {"-C", etc + "/zamp.cfg"});
  EXPECT_EQ(r.exitStatus, 3) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "Error opening " + node.file("closed") + ".sqi! (" + denied + ")"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "Error opening " + node.file("closednet") +
                                  "! (message API returned NULL-handle): " + denied))
      << r.err;
  EXPECT_TRUE(contains(r.out, "GONE") && contains(r.out, "Empty area...")) << r.out;

  RunResult list = runAsNodeUser("zampmsg", node.path(), {"list", node.file("closed")});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_TRUE(contains(list.err, denied)) << list.err;
  list = runAsNodeUser("zampmsg", node.path(), {"list", node.file("gone")});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_FALSE(contains(list.err, denied)) << list.err;
  EXPECT_TRUE(contains(list.err, "neither a *.MSG directory nor a Squish base")) << list.err;
}
#endif

}  // namespace
