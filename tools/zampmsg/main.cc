// zampmsg: command line, help text and dispatch to the verbs.
#include <cstdio>
#include <cstring>
#include <string>

#include "src/api.h"
#include "src/squish/format.h"
#include "tools/zampmsg/zampmsg.h"

namespace {

// The adjacent literals join into one string. Its last line names the licence file of the
// platform, so each branch of the #ifdef carries its own closing semicolon.
const char kUsage[] =
    "Usage: zampmsg [--squish | --jam | --msg] COMMAND ARGUMENTS...\n"
    "\n"
    "Lists, shows, writes and checks the message areas that zamp works on.\n"
    "\n"
    "Commands:\n"
    "  list AREA [--raw] [--charset NAME]\n"
    "                   one line per message: number, uid, from, to, subject,\n"
    "                   date and flags (pvt, rcvd, sent, local, ...)\n"
    "  show AREA N [--raw] [--charset NAME]\n"
    "                   message number N: header, control information (kludge\n"
    "                   lines, SOH shown as ^A) and text\n"
    "                   Text is shown in UTF-8, decoded by the message's CHRS\n"
    "                   kludge or, without one, by --charset NAME (default\n"
    "                   CP437); --raw shows the stored bytes undecoded. Control\n"
    "                   characters are shown as ^X or \\xNN.\n"
    "  post AREA --from NAME --to NAME --subject TEXT [--text-file FILE]\n"
    "       [--area-tag TAG] [--kludge TEXT]... [--private]\n"
    "                   writes a new message dated now; FILE \"-\" is standard\n"
    "                   input, no FILE gives an empty text; --area-tag adds the\n"
    "                   AREA:TAG control line and writes echomail; each --kludge\n"
    "                   and each line of FILE that starts with ^A (the byte 1)\n"
    "                   is stored as a control line (\"CHRS: CP866 2\"). A missing\n"
    "                   area is created: name it with --squish, --jam or --msg,\n"
    "                   or end its name in \".sqd\" (Squish), \".jhr\" (JAM) or\n"
    "                   \"/\" (*.MSG).\n"
    "  check AREA [--strict]\n"
    "                   walks the area's files read-only and reports every\n"
    "                   inconsistency (Squish: base header, message and free\n"
    "                   chains, index against frames, counts, hashes, uids;\n"
    "                   JAM: base header, index records against headers,\n"
    "                   subfields, texts, recipient CRCs, activeMsgs;\n"
    "                   *.MSG: file names, sizes, header strings, high-water\n"
    "                   message). In a JAM base, index CRCs and an activeMsgs\n"
    "                   that other mail programs write wrong are warnings\n"
    "                   (exit status 0) unless --strict\n"
    "  repair AREA      Squish: rebuilds a damaged base from its frames: every\n"
    "                   whole message is kept with its uid, the chains and the\n"
    "                   index are made anew; the old files are kept as\n"
    "                   AREA.sqd.bak and AREA.sqi.bak. JAM: sets every index\n"
    "                   CRC to its recipient's, cuts a partial index record,\n"
    "                   sets activeMsgs (under the lock), then checks the base\n"
    "  hash NAME        the name hash kept in a Squish index, in hex and decimal\n"
    "  areas [-C zamp.cfg] [-F echotoss.log]\n"
    "                   reads zamp's configuration, squish.cfg and areas.bbs and\n"
    "                   shows what a run would use: names, personal area, every\n"
    "                   area (type, path, exists, readable, writable, messages,\n"
    "                   scanned or not) and the problems to fix (exit status 1)\n"
    "\n"
    "AREA is a Squish base (path with or without \".sqd\"), a JAM base (path with\n"
    "or without \".jhr\") or a *.MSG directory. A directory is taken as *.MSG, a\n"
    "path whose BASE.sqd exists as Squish, one whose BASE.jhr exists as JAM.\n"
    "\n"
    "Options:\n"
    "  --squish         AREA is a Squish base\n"
    "  --jam            AREA is a JAM base\n"
    "  --msg            AREA is a *.MSG directory\n"
    "  -h, --help, /?   this text\n"
    "  --version        the version\n"
    "Options may also be written --name=VALUE; \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 success, 1 damage found or an operation failed, 2 usage error.\n"
    "\n"
#ifdef _WIN32
    "Free software under the MIT licence; see the file LICENSE.txt.\n";
#else
    "Free software under the MIT licence; see the file LICENSE.\n";
#endif

// The format must take exactly one %s, for arg; a fixed message is passed as "%s" with the text as
// arg. The return value is the exit status, so main can return the call directly.
int usageError(const char* format, const char* arg) {
  std::fputs("zampmsg: ", stderr);
  std::fprintf(stderr, format, arg);
  std::fputs("\nTry 'zampmsg --help' for more information.\n", stderr);
  return EXIT_USAGE;
}

// One option that takes a value. The member pointers let a single piece of code in main fill
// whichever Options fields the row names. The given flag detects a repeated option and tells an
// empty value from an absent one.
struct ValueOption {
  const char* name;
  char shortName;  // "-C FILE" / "-CFILE", or 0
  std::string Options::*value;
  bool Options::*given;
  // May name several verbs separated by blanks; ownedBy takes the list apart.
  const char* verb;  // the verb it belongs to
};

// A new option with a value needs its fields in Options and a row here; parsing, the check for
// repeats and the check against the verb then follow from the row.
const ValueOption kValueOptions[] = {
    {"from", 0, &Options::from, &Options::haveFrom, "post"},
    {"to", 0, &Options::to, &Options::haveTo, "post"},
    {"subject", 0, &Options::subject, &Options::haveSubject, "post"},
    {"text-file", 0, &Options::textFile, &Options::haveTextFile, "post"},
    {"area-tag", 0, &Options::areaTag, &Options::haveAreaTag, "post"},
    {"config", 'C', &Options::config, &Options::haveConfig, "areas"},
    {"echotoss", 'F', &Options::echotoss, &Options::haveEchotoss, "areas"},
    {"charset", 0, &Options::charset, &Options::haveCharset, "list show"},
};

// True when `verb` is one of the blank-separated names in `owners`.
bool ownedBy(const char* owners, const char* verb) {
  // Blanks around both strings make the search match whole names only: " list show " contains "
  // show " but not " sho ".
  std::string list = std::string(" ") + owners + " ";
  return list.find(std::string(" ") + verb + " ") != std::string::npos;
}

// A command and the function that runs it. main compares the number of arguments with argCount
// before the call, so a verb may index opt.args up to that count without checking.
struct Verb {
  const char* name;
  size_t argCount;  // positional arguments after the verb
  int (*run)(const Options&);
};

// Works on the name alone and opens no area.
int runHash(const Options& opt) {
  uint32_t h = hashName(opt.args[0].c_str());
  std::printf("0x%08X %u\n", h, h);
  return EXIT_OK;
}

// The counts are exact, not minimums: one argument too many is a usage error as well.
const Verb kVerbs[] = {
    {"list", 1, runList},   {"show", 2, runShow}, {"post", 1, runPost},
    {"check", 1, runCheck}, {"repair", 1, runRepair}, {"hash", 1, runHash},
    {"areas", 0, runAreas},
};

}  // namespace

// Goes through the whole command line first, collecting options and positional arguments in any
// order. Only then does it look up the verb, check the number of arguments and check that each
// verb-bound option belongs to the verb. The message API is started after all of these have
// passed, so a usage error reaches no area.
int main(int argc, char** argv) {
  Options opt;
  std::vector<std::string> positional;
  bool squish = false, jam = false, msg = false;
  // The first option given for each verb-bound option, checked once the verb is known.
  std::vector<std::pair<const char*, const char*>> verbOptions;  // (argument, verb)
  bool optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // "/?" is the help of Windows programs.
    if (!optionsEnded && std::strcmp(arg, "/?") == 0) {
      std::fputs(kUsage, stdout);
      return EXIT_OK;
    }
    // A lone "-" and an empty argument are positional, and so is everything after "--". The "-" in
    // "--text-file -" does not get here, because the option takes it as its value.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      positional.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
        std::strcmp(arg, "-?") == 0) {
      // Help ends the run at once, so mistakes later on the line go unnoticed, while an earlier
      // one has already been reported.
      std::fputs(kUsage, stdout);
      return EXIT_OK;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::puts("zampmsg 2.2");
      return EXIT_OK;
    }
    if (std::strcmp(arg, "--squish") == 0) {
      squish = true;
      continue;
    }
    if (std::strcmp(arg, "--jam") == 0) {
      jam = true;
      continue;
    }
    if (std::strcmp(arg, "--msg") == 0) {
      msg = true;
      continue;
    }
    if (std::strcmp(arg, "--raw") == 0) {
      // Flags without a value may be repeated without harm; only the options in kValueOptions are
      // refused the second time.
      opt.raw = true;
      verbOptions.emplace_back(arg, "list show");
      continue;
    }
    if (std::strcmp(arg, "--private") == 0) {
      opt.privateFlag = true;
      verbOptions.emplace_back(arg, "post");
      continue;
    }
    if (std::strcmp(arg, "--strict") == 0) {
      opt.strict = true;
      verbOptions.emplace_back(arg, "check");
      continue;
    }
    // Repeatable: each one is a control line.
    if (std::strncmp(arg, "--kludge", 8) == 0 && (arg[8] == '\0' || arg[8] == '=')) {
      // The value starts at index 9, after the nine characters of "--kludge=". A longer name such
      // as --kludges fails the test above and ends as an unknown option.
      if (arg[8] == '=') {
        opt.kludges.push_back(arg + 9);
      } else if (i + 1 < argc) {
        // Takes the next argument whatever it starts with, and the increment keeps the loop from
        // reading it again as an option.
        opt.kludges.push_back(argv[++i]);
      } else {
        return usageError("option '%s' needs a value", arg);
      }
      verbOptions.emplace_back(arg, "post");
      continue;
    }
    // Both branches below fill these three, one for short and one for long options, so the code
    // after them treats the two forms alike.
    const ValueOption* found = nullptr;
    std::string value;
    bool inlineValue = false;
    if (arg[1] != '-') {
      // "-C FILE" or "-CFILE"
      for (const ValueOption& v : kValueOptions) {
        if (v.shortName != 0 && arg[1] == v.shortName) found = &v;
      }
      if (!found) return usageError("unknown option '%s'", arg);
      // Everything after the letter is the value, an equals sign included: "-C=x" gives "=x".
      if (arg[2] != '\0') {
        value = arg + 2;
        inlineValue = true;
      }
    } else {
      std::string name = arg + 2;
      // Only the first equals sign splits name and value, so "--subject=a=b" gives the subject
      // "a=b". The name must then match in full; abbreviations are not accepted.
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        inlineValue = true;
      }
      for (const ValueOption& v : kValueOptions) {
        if (name == v.name) found = &v;
      }
      if (!found) return usageError("unknown option '%s'", arg);
    }
    // An inline value counts even when it is empty: "--subject=" sets an empty subject and does
    // not use up the next argument.
    if (!inlineValue) {
      if (i + 1 >= argc) return usageError("option '%s' needs a value", arg);
      value = argv[++i];
    }
    // Checked before the value is stored, so a second one does not silently replace the first.
    if (opt.*(found->given)) return usageError("option '--%s' given twice", found->name);
    opt.*(found->value) = value;
    opt.*(found->given) = true;
    // Keeps the pointer into argv, which stays valid for the whole run.
    verbOptions.emplace_back(arg, found->verb);
  }

  if (int(squish) + int(jam) + int(msg) > 1) {
    return usageError("%s", "--squish, --jam and --msg exclude each other");
  }
  // 0 means that no type was forced on the command line.
  opt.forcedType = squish ? AREA_TYPE_SQUISH : jam ? AREA_TYPE_JAM : msg ? AREA_TYPE_MSGDIR : 0;
  if (positional.empty()) return usageError("%s", "no command given");

  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (positional[0] == v.name) verb = &v;
  }
  if (!verb) return usageError("unknown command '%s'", positional[0].c_str());
  // The verb itself is dropped, so args[0] is the verb's first argument.
  opt.args.assign(positional.begin() + 1, positional.end());
  if (opt.args.size() < verb->argCount) {
    return usageError("'%s' needs more arguments", verb->name);
  }
  if (opt.args.size() > verb->argCount) {
    // The index argCount is the first argument too many: "list A B" leaves A and B, list takes
    // one, and B is named.
    return usageError("unexpected argument '%s'", opt.args[verb->argCount].c_str());
  }
  for (const auto& [option, owner] : verbOptions) {
    // Done here and not while parsing, because the verb may follow its options, as in "--raw list
    // AREA".
    if (!ownedBy(owner, verb->name)) {
      std::string owners = owner;
      size_t blank;
      while ((blank = owners.find(' ')) != std::string::npos) owners.replace(blank, 1, "' and '");
      std::string text = std::string("option '") + option + "' belongs to '" + owners + "'";
      return usageError("%s", text.c_str());
    }
  }

  ApiInitInfo info{};
  // The verbs run between apiInit and apiShutdown, and the value they return becomes the exit
  // status.
  apiInit(&info);
  int status = verb->run(opt);
  apiShutdown();
  std::fflush(stdout);
  return status;
}
