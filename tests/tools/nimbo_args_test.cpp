// The nimbo tool as a user meets it: every verb refuses bad arguments with
// exit status 2 and a message that names the argument, failures exit 1 and
// say what failed in words, and every error number has a name and a meaning.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tools/nimbo/error_text.h"

// Starts the nimbo executable as a child process and compares its exit status, standard output and
// standard error with what a user at a shell should get. runNimbo does the spawning and returns an
// Outcome; k_badCalls feeds the failing calls to one test and tells another which verbs have a
// row. listedVerbs takes the verb names from the program's own help, so the table and the README
// are held against the program itself. Tests that store settings or scripts pass them from call to
// call through a temporary folder, so their calls must stay in order.
extern char** environ;

namespace {

// What one run of the tool left behind. The status stays at -1 when the temporary files cannot be
// made, the spawn fails or a signal ends the process, and as no test expects -1, such a run shows
// up as a failed comparison.
struct Outcome {
    int status = -1;  // exit status, or -1 when the process did not exit
    std::string out;
    std::string err;
};

// Reads in binary so that NUL bytes and line ends reach the comparison unchanged. A file that
// cannot be opened gives the empty string rather than an error, so a caller that needs the content
// must check for that itself.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs nimbo with args (and extra NAME=VALUE environment entries), standard
// input from input (a path, /dev/null by default).
Outcome runNimbo(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::string& input = "/dev/null")
{
    // mkstemp writes the chosen name over the six X characters, so these must be writable arrays
    // and not pointers to literals. Output goes to files rather than pipes: a pipe would fill up
    // and block the child, because nothing is read until the child has ended.
    char outPath[] = "/tmp/nimbo-test-out-XXXXXX";
    char errPath[] = "/tmp/nimbo-test-err-XXXXXX";
    int outFd = mkstemp(outPath);
    int errFd = mkstemp(errPath);
    Outcome run;
    // Status is still -1 here, which fails the caller's check.
    if (outFd < 0 || errFd < 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in the order added, before the program starts: descriptor 0
    // becomes the input file, 1 and 2 the two temporary files. The test's own standard streams are
    // not touched.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // The first argument is by custom the program's own path, so the caller's args begin at
    // argv[1]. The strings are copied because posix_spawn wants pointers to non-const characters.
    std::vector<std::string> all{NIMBO_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not grow or change from here until the
    // spawn; a reallocation would leave the pointers dangling.
    for (std::string& a : all)
        argv.push_back(a.data());
    // The end of the array is marked by a null pointer, as no count is passed along.
    argv.push_back(nullptr);
    // The caller's entries go in front of the inherited ones. With XDG_CONFIG_HOME=/dev/null given
    // and the same name already set in the test's environment, both are passed on and the child's
    // lookup meets /dev/null first.
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e != nullptr; ++e)
        envStrings.push_back(*e);  // the first entry of a name wins
    // Built only after envStrings is complete, for the same reason as argv: the pointers lead into
    // its strings.
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns 0 on success and an error number otherwise. Waiting here makes the call
    // synchronous, so both output files are complete when they are read below. WEXITSTATUS means
    // something only after WIFEXITED, hence a child ended by a signal keeps -1.
    if (posix_spawn(&pid, NIMBO_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
            run.status = WEXITSTATUS(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    // These are the parent's copies of the descriptors; the child had its own. The files are read
    // again by path, which starts at their beginning whatever offset the child's writing left.
    close(outFd);
    close(errFd);
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    // Removed only after both have been read, since readAll opens them by name.
    unlink(outPath);
    unlink(errPath);
    return run;
}

// Puts a call into a failure message. The quotes keep an empty argument visible: the args text, ""
// and /tmp/x.png show as nimbo 'text' '' '/tmp/x.png'.
std::string show(const std::vector<std::string>& args)
{
    std::string text = "nimbo";
    for (const std::string& a : args)
        text += " '" + a + "'";
    return text;
}

// A macro and not a constant, because rows paste it to neighbouring literals: "decoding " SAMPLE
// becomes one string at compile time.
#define SAMPLE "testdata/net/hello.txt"  // tests run in the source folder

// One bad call of a verb: its arguments, the exit status it must give and a
// text its standard error must hold (the argument it refuses, or the path
// that failed). A verb gets a row for each argument it checks. The rows are
// plain constants: a table of strings and vectors built at start-up took
// minutes to compile.
struct BadCall {
    // Slots a row does not fill are null. A row may use all eight, as the form row with --size 0x5
    // does, so code that walks the array must go by its size and not look for a null at the end.
    std::array<const char*, 8> args;
    // Either 2, for a call refused because of its arguments, or 1, for a well-formed call that
    // failed while running. A 1 also makes the test look for the error number and name in the
    // message.
    int status;
    // Matched as a plain substring of standard error, with case and quotes counting. For status 1
    // it also picks the line on which the error number must stand, so it should be text from that
    // same line.
    const char* names;
    const char* env = nullptr;  // one NAME=VALUE entry, or none

    // Skips null slots but keeps empty strings: the row with text, "" and /tmp/x.png gives three
    // arguments, and the empty one is just what that row is about.
    std::vector<std::string> argList() const
    {
        std::vector<std::string> list;
        for (const char* a : args)
            if (a != nullptr)
                list.emplace_back(a);
        return list;
    }
    // runNimbo puts this entry ahead of the inherited environment, so it overrides a value set
    // there.
    std::vector<std::string> envList() const
    {
        return env != nullptr ? std::vector<std::string>{env} : std::vector<std::string>{};
    }
};

// The first argument of a row counts as its verb, and each verb that nimbo help lists needs at
// least one row. Rows run several at a time in no fixed order, so none may rely on what another
// leaves behind. A row such as jpeg x.jpg --scale 3 expects 2, the refusal of the option, and not
// the 1 of a file that cannot be opened: it also pins down that options are checked before the
// input. The expected texts are parts of messages, so rewording a message in the tool means
// changing its rows here.
constexpr BadCall k_badCalls[] = {
    {{"frobnicate"}, 2, "'frobnicate': nimbo help lists the verbs"},
    {{"help", "frobnicate"}, 2, "'frobnicate': nimbo help lists the verbs"},
    {{"version", "extra"}, 2, "'extra'"},
    {{"error"}, 2, "error numbers"},
    {{"error", "abc"}, 2, "NUMBER 'abc'"},
    {{"error", "99999999999"}, 2, "NUMBER '99999999999'"},
    {{"cat"}, 2, "URLs or paths"},
    {{"cat", "--user", "nocolon", "about:blank"}, 2, "NAME:PASSWORD"},
    {{"cat", "--user"}, 2, "NAME:PASSWORD"},
    {{"cat", "--bogus", "about:blank"}, 2, "'--bogus'"},
    {{"cat", "/nonexistent/missing.txt"}, 1, "/nonexistent/missing.txt: no such file"},
    {{"cat", "about:nothing-here"}, 1, "about:nothing-here"},
    {{"cookies", "extra"}, 2, "'extra'"},
    {{"md5"}, 2, "one input"},
    {{"md5", "/nonexistent/missing.bin"}, 1, "/nonexistent/missing.bin: no such file"},
    {{"md5", "testdata"}, 1, "testdata: it is a folder"},
    {{"md5", "file://root/nonexistent/missing.bin"}, 1, "cannot open file://root/nonexistent/missing.bin"},
    {{"decode", "utf-8"}, 2, "one input"},
    {{"decode", "99", SAMPLE}, 2, "CHARSET '99'"},
    {{"decode", "klingon", SAMPLE}, 2, "'klingon'"},
    {{"decode", "Fl,bogus", SAMPLE}, 2, "'bogus'"},
    {{"decode", "utf-8", "/nonexistent/missing.txt"}, 1, "/nonexistent/missing.txt"},
    {{"decode", "Fl", "/nonexistent/missing.txt"}, 1, "/nonexistent/missing.txt"},
    {{"decode", "Fl", SAMPLE}, 1, "decoding through Fl"},
    {{"decode", "gzip,A85", SAMPLE}, 1, "decoding through gzip,A85"},
    {{"decode", "utf-8", "testdata"}, 1, "testdata: it is a folder"},
    {{"pdfdump"}, 2, "takes a PDF file"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "x"}, 2, "OBJ 'x'"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "--stream"}, 2, "--stream takes"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "3", "--all"}, 2, "--all prints every object"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "--bogus"}, 2, "'--bogus'"},
    {{"pdfdump", "/nonexistent/missing.pdf"}, 1, "/nonexistent/missing.pdf: no such file"},
    {{"pdfdump", "testdata/pdf/xref-stream.pdf"}, 1, "PDF 1.5 cross-reference streams are not read"},
    {{"pdfdump", "testdata/pdf/rc4-128-both.pdf"}, 1, "Err_pdfPasswordNeeded"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "99"}, 1, "object 99"},
    {{"pdfdump", "testdata/pdf/classic.pdf", "8", "--stream"}, 1, "Err_pdfBadStreamKind"},
    {{"settings"}, 2, "operation"},
    {{"settings", "frob", "Core", "Zoom"}, 2, "'frob'"},
    {{"settings", "set-int", "Core", "Zoom"}, 2, "set-int takes"},
    {{"settings", "set-int", "Core", "Zoom", "abc"}, 2, "VALUE 'abc'"},
    {{"settings", "set-int", "Core", "Zoom", "99999999999"}, 2, "VALUE '99999999999'"},
    {{"settings", "get-int", "Core", "Zoom", "x"}, 2, "DEFAULT 'x'"},
    {{"settings", "get-string", "Core", "Zoom", "x"}, 2, "get-string takes"},
    // A configuration folder that cannot be made (its parent is a file).
    {{"settings", "set-int", "Core", "Zoom", "5"}, 1, "writing Core.Zoom", "XDG_CONFIG_HOME=/dev/null"},
    {{"settings", "set-string", "Core", "Home", "x"}, 1, "writing Core.Home", "XDG_CONFIG_HOME=/dev/null"},
    {{"settings", "get-int", "Core", "Zoom"}, 1, "settings file", "XDG_CONFIG_HOME=/dev/null"},
    {{"settings", "get-int", "Core", "NoSuchSetting"}, 1, "Core.NoSuchSetting: error 19 (common: Err_notFound)",
     "XDG_CONFIG_HOME=/tmp/nimbo-args-no-settings"},
    {{"engine", "--bogus"}, 2, "'--bogus'"},
    {{"load"}, 2, "URL or path"},
    {{"load", "--bogus", SAMPLE}, 2, "'--bogus'"},
    {{"load", SAMPLE, "second"}, 2, "'second'"},
    {{"load", "/nonexistent/missing.html"}, 1, "cannot open /nonexistent/missing.html: no such file"},
    {{"load", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"dump"}, 2, "one URL or path"},
    {{"dump", "/nonexistent/missing.html"}, 1, "/nonexistent/missing.html"},
    {{"htmltokens"}, 2, "one URL or path"},
    {{"htmltokens", "--charset"}, 2, "--charset needs"},
    {{"htmltokens", "--charset", "klingon", SAMPLE}, 2, "'klingon'"},
    {{"htmltokens", "--charset", "99", SAMPLE}, 2, "'99'"},
    {{"htmltokens", "/nonexistent/missing.html"}, 1, "/nonexistent/missing.html: no such file"},
    {{"tls"}, 2, "HOST"},
    {{"tls", "127.0.0.1", "abc"}, 2, "PORT 'abc'"},
    {{"tls", "127.0.0.1", "70000"}, 2, "PORT '70000'"},
    {{"tls", "127.0.0.1", "--timeout", "0"}, 2, "--timeout '0'"},
    {{"tls", "127.0.0.1", "--timeout"}, 2, "--timeout needs"},
    {{"tls", "127.0.0.1", "--bogus"}, 2, "'--bogus'"},
    {{"tls", "127.0.0.1", "1", "2"}, 2, "'2'"},
    // Nothing listens on port 1 of the loopback address.
    {{"tls", "127.0.0.1", "1"}, 1, "connecting to 127.0.0.1 port 1"},
    {{"tls", "127.0.0.1", "1", "--ca", "/nonexistent/ca.pem"}, 1, "/nonexistent/ca.pem"},
    {{"fonts", "--style", "abc"}, 2, "--style 'abc'"},
    {{"fonts", "--style"}, 2, "--style needs"},
    {{"fonts", "--text"}, 2, "--text needs"},
    {{"fonts", "--bogus"}, 2, "'--bogus'"},
    {{"text"}, 2, "STRING"},
    {{"text", "", "/tmp/x.png"}, 2, "STRING is empty"},
    {{"text", "hi", "/nonexistent/dir/out.png"}, 1, "cannot write /nonexistent/dir/out.png: no such folder"},
    {{"text", "hi", "testdata"}, 1, "cannot write testdata: it is a folder"},
    {{"text", "hi", "/proc/nimbo-out.png"}, 1, "cannot write /proc/nimbo-out.png: the folder takes no new files"},
    {{"gfxdemo"}, 2, "OUT.png"},
    {{"gfxdemo", "/tmp/x.png", "abc"}, 2, "LEVEL 'abc'"},
    {{"gfxdemo", "/tmp/x.png", "7"}, 2, "LEVEL '7'"},
    {{"gfxdemo", "/nonexistent/dir/out.png"}, 1, "cannot write /nonexistent/dir/out.png: no such folder"},
    {{"renderlist"}, 2, "OUT.png"},
    {{"renderlist", "/nonexistent/dir/out.png"}, 1, "cannot write /nonexistent/dir/out.png: no such folder"},
    {{"renderlist", "testdata"}, 1, "cannot write testdata: it is a folder"},
    {{"jpeg"}, 2, "JPEG file"},
    {{"jpeg", "x.jpg", "--scale", "3"}, 2, "--scale '3'"},
    {{"jpeg", "x.jpg", "--scale", "abc"}, 2, "--scale 'abc'"},
    {{"jpeg", "x.jpg", "--window", "-5"}, 2, "--window '-5'"},
    {{"jpeg", "x.jpg", "-o"}, 2, "-o needs"},
    {{"jpeg", "/nonexistent/missing.jpg"}, 1, "/nonexistent/missing.jpg: no such file"},
    {{"jpeg", SAMPLE}, 1, "decoding " SAMPLE},
    {{"jpeg", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"jpeg", "file://root/nonexistent/missing.jpg"}, 1, "cannot open file://root/nonexistent/missing.jpg"},
    {{"cfb"}, 2, "give a compound file"},
    {{"cfb", "x.doc", "--frob"}, 2, "unknown option '--frob'"},
    {{"cfb", "x.doc", "--hex"}, 2, "--hex needs a STREAM"},
    {{"cfb", "x.doc", "Workbook", "--md5"}, 2, "--md5 lists the directory"},
    {{"cfb", "x.doc", "A", "B"}, 2, "not also 'B'"},
    {{"cfb", "/nonexistent/missing.doc"}, 1, "/nonexistent/missing.doc: no such file"},
    {{"cfb", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"cfb", SAMPLE}, 1, "reading " SAMPLE ": error 3595"},
    {{"cfb", "testdata/office/sample.xls", "NoSuch"}, 1, "no stream NoSuch"},
    {{"doctext"}, 2, "give a Word document"},
    {{"doctext", "x.doc", "--frob"}, 2, "unknown option '--frob'"},
    {{"doctext", "x.doc", "y.doc"}, 2, "not also 'y.doc'"},
    {{"doctext", "/nonexistent/missing.doc"}, 1, "/nonexistent/missing.doc: no such file"},
    {{"doctext", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"doctext", SAMPLE}, 1, "reading " SAMPLE ": error 3595"},
    {{"doctext", "testdata/office/sample.xls"}, 1, "reading testdata/office/sample.xls: error 3586"},
    {{"xlscells"}, 2, "give an Excel workbook"},
    {{"xlscells", "x.xls", "--frob"}, 2, "unknown option '--frob'"},
    {{"xlscells", "x.xls", "S", "y"}, 2, "not also 'y'"},
    {{"xlscells", "/nonexistent/missing.xls"}, 1, "/nonexistent/missing.xls: no such file"},
    {{"xlscells", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"xlscells", "testdata/office/sample.doc"}, 1, "reading testdata/office/sample.doc: error 13825"},
    {{"xlscells", "testdata/office/sample.xls", "nosuchsheet"}, 2, "no worksheet 'nosuchsheet'"},
    {{"layout"}, 2, "URL or path"},
    {{"layout", SAMPLE, "--width", "abc"}, 2, "--width 'abc'"},
    {{"layout", SAMPLE, "--width", "0"}, 2, "--width '0'"},
    {{"layout", SAMPLE, "--width"}, 2, "--width needs"},
    {{"layout", SAMPLE, "--bogus"}, 2, "'--bogus'"},
    {{"layout", SAMPLE, "second"}, 2, "'second'"},
    {{"layout", "/nonexistent/missing.html"}, 1, "/nonexistent/missing.html"},
    {{"layout", SAMPLE, "--reflow"}, 2, "--reflow needs"},
    {{"layout", SAMPLE, "--reflow", "-1"}, 2, "--reflow '-1'"},
    {{"render"}, 2, "give the URL or path"},
    {{"render", SAMPLE}, 2, "give -o OUT.png"},
    {{"render", SAMPLE, "--frob", "-o", "/tmp/x.png"}, 2, "unknown option '--frob'"},
    {{"render", SAMPLE, "second", "-o", "/tmp/x.png"}, 2, "'second'"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--script"}, 2, "--script needs a value"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--thumbs"}, 2, "--thumbs needs a value"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--zoom", "0"}, 2, "--zoom '0'"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--page", "x"}, 2, "--page 'x'"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--size", "20000x20000"}, 2, "--size '20000x20000'"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--full-page", "--continuous"}, 2, "--full-page"},
    {{"render", "/nonexistent/missing.html", "-o", "/tmp/x.png"}, 1,
     "cannot open /nonexistent/missing.html: no such file or folder"},
    {{"render", "testdata", "-o", "/tmp/x.png"}, 1, "cannot open testdata: it is a folder"},
    {{"render", SAMPLE, "-o", "/nonexistent/dir/x.png"}, 1, "cannot write /nonexistent/dir/x.png: no such folder"},
    {{"render", SAMPLE, "-o", "testdata"}, 1, "cannot write testdata: it is a folder"},
    {{"render", SAMPLE, "-o", "/proc/nimbo-render.png"}, 1, "cannot write /proc/nimbo-render.png"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--script", "/nonexistent/steps.txt"}, 1, "/nonexistent/steps.txt"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--script", "testdata/net/hello.txt"}, 2, "is not a step"},
    // A folder under a file cannot be made.
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--thumbs", SAMPLE "/thumbs"}, 1,
     "cannot make the folder " SAMPLE "/thumbs"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--full-page", "--thumbs", "/proc/nimbo-thumbs"}, 1,
     "cannot make the folder /proc/nimbo-thumbs"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--continuous", "--page", "2"}, 2, "--continuous"},
    {{"render", SAMPLE, "-o", "/tmp/x.png", "--continuous", "--reflow"}, 2, "two reflow modes"},
    {{"click"}, 2, "X Y to tap"},
    {{"click", SAMPLE, "10"}, 2, "X Y to tap"},
    {{"click", SAMPLE, "x", "5"}, 2, "X 'x'"},
    {{"click", SAMPLE, "5", "99999999"}, 2, "Y '99999999'"},
    {{"click", SAMPLE, "1", "2", "3"}, 2, "'3'"},
    {{"click", SAMPLE, "1", "2", "--size", "0x5"}, 2, "--size"},
    {{"click", "/nonexistent/missing.html", "1", "1"}, 1, "/nonexistent/missing.html"},
    {{"image"}, 2, "give the FILE-OR-URL"},
    {{"image", SAMPLE, "--scale", "0"}, 2, "--scale '0' is not a whole number from 1 to 64"},
    {{"image", SAMPLE, "--scale"}, 2, "--scale needs a value"},
    {{"image", SAMPLE, "--frob"}, 2, "unknown option '--frob'"},
    {{"image", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"image", SAMPLE}, 1, "decoding " SAMPLE},
    {{"image", "testdata/image/gif/three-frames.gif", "-o", "testdata"}, 1, "cannot write testdata: it is a folder"},
    {{"form"}, 2, "URL or path"},
    {{"form", SAMPLE}, 2, "--script FILE"},
    {{"form", SAMPLE, "--script", "/tmp/x.txt"}, 2, "-o OUT.png"},
    {{"form", SAMPLE, "--script"}, 2, "--script needs"},
    {{"form", SAMPLE, "--size", "0x5", "--script", "a", "-o", "b.png"}, 2, "--size '0x5'"},
    {{"form", SAMPLE, "--bogus"}, 2, "'--bogus'"},
    {{"form", SAMPLE, "second"}, 2, "'second'"},
    {{"form", SAMPLE, "--script", "/nonexistent/steps.txt", "-o", "/tmp/x.png"}, 1, "/nonexistent/steps.txt"},
    {{"form", SAMPLE, "--script", SAMPLE, "-o", "/tmp/x.png"}, 2, "line 1"},
    {{"focus"}, 2, "URL or path"},
    {{"focus", SAMPLE}, 2, "--steps"},
    {{"focus", SAMPLE, "--steps"}, 2, "--steps needs"},
    {{"focus", SAMPLE, "--steps", "tab jump"}, 2, "'jump' is not a step"},
    {{"focus", SAMPLE, "--steps", "tap:5"}, 2, "'tap:5' is not a step"},
    {{"focus", SAMPLE, "--steps", "press:1:99999999"}, 2, "is not a step"},
    {{"focus", SAMPLE, "--steps", ", ,"}, 2, "is not a step"},
    {{"focus", SAMPLE, "--steps", "tab", "--size", "0x5"}, 2, "--size '0x5'"},
    {{"focus", SAMPLE, "--steps", "tab", "--bogus"}, 2, "'--bogus'"},
    {{"focus", SAMPLE, "second", "--steps", "tab"}, 2, "'second'"},
    {{"focus", SAMPLE, "--steps", "key:70000"}, 2, "'key:70000' is not a step"},
    {{"focus", SAMPLE, "--steps", "key:x"}, 2, "'key:x' is not a step"},
    {{"focus", SAMPLE, "--steps", "tab", "--continuous"}, 2, "--continuous needs --size"},
    {{"focus", "/nonexistent/missing.html", "--steps", "tab"}, 1, "/nonexistent/missing.html"},
    {{"form", SAMPLE, "--script", "a", "-o", "b.png", "--request"}, 2, "--request needs"},
    {{"image", "/nonexistent/missing.png"}, 1, "/nonexistent/missing.png"},
    {{"image", "--frames", "/tmp"}, 2, "--frames takes DIR and ANIMATION.gif"},
    {{"image", "--frames", "/tmp/nimbo-frames-args", "/nonexistent/missing.gif"}, 1, "/nonexistent/missing.gif"},
    {{"cat", "-v"}, 2, "URLs or paths"},
    {{"jstokens"}, 2, "script FILE"},
    {{"jstokens", "/nonexistent/missing.js"}, 1, "/nonexistent/missing.js: no such file"},
    {{"jstokens", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"jstokens", "file://root/nonexistent/missing.js"}, 1, "cannot open file://root/nonexistent/missing.js"},
    {{"jsparse"}, 2, "script FILE"},
    {{"jsparse", "a.js", "b.js"}, 2, "script FILE"},
    {{"jsparse", "/nonexistent/missing.js"}, 1, "/nonexistent/missing.js: no such file"},
    {{"jsparse", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"js"}, 2, "script FILEs"},
    {{"js", "--timeout", "0", "a.js"}, 2, "S '0' is not a whole number"},
    {{"js", "--stress", "x", "a.js"}, 2, "N 'x' is not a whole number"},
    {{"js", "--bogus", "a.js"}, 2, "unknown option '--bogus'"},
    {{"js", "/nonexistent/missing.js"}, 1, "/nonexistent/missing.js: no such file"},
    {{"js", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"js", "file://root/nonexistent/missing.js"}, 1, "cannot open file://root/nonexistent/missing.js"},
    {{"jsdis"}, 2, "script FILE"},
    {{"jsdis", "--quiet"}, 2, "script FILE"},
    {{"jsdis", "a.js", "b.js"}, 2, "script FILE"},
    {{"jsdis", "/nonexistent/missing.js"}, 1, "/nonexistent/missing.js: no such file"},
    {{"jsdis", "testdata"}, 1, "cannot open testdata: it is a folder"},
    {{"cat", "--timeout", "0", "about:blank"}, 2, "--timeout '0'"},
    {{"cat", "--timeout"}, 2, "--timeout needs SECONDS"},
    {{"error", "--script"}, 2, "error numbers"},
    {{"form", "/nonexistent/missing.html", "--script", "testdata/forms/forms-steps.txt", "-o", "/tmp/x.png"}, 1,
     "cannot open /nonexistent/missing.html: no such file"},
    {{"click", "testdata", "1", "1"}, 1, "cannot open testdata: it is a folder"},
};

// Works in two phases: the threads only run processes and store their outcomes, then the main
// thread does all the checking. That keeps the failure messages in table order, whichever call
// finished first.
TEST(NimboBadArguments, EveryCallFailsWithItsStatusAndNamesTheArgument)
{
    // The calls are independent processes: a few run at once.
    constexpr std::size_t k_calls = std::size(k_badCalls);
    // Sized in full before any thread starts. Each thread then writes to elements of its own and
    // the vector never reallocates, so the outcomes need no lock.
    std::vector<Outcome> outcomes(k_calls);
    // The index of the next row to hand out, shared by all the runners.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> runners;
    for (int i = 0; i < 6; ++i)
        runners.emplace_back([&] {
            // The post-increment is atomic, so no two threads get the same row. A thread stops at
            // the first index past the table; with six threads the counter therefore ends at
            // k_calls + 6, and the comparison must be "less than", not "unequal".
            for (std::size_t n; (n = next++) < k_calls;)
                outcomes[n] = runNimbo(k_badCalls[n].argList(), k_badCalls[n].envList());
        });
    // Joining makes the stored outcomes visible to this thread, and a thread object destroyed
    // while still joinable would end the test program.
    for (std::thread& runner : runners)
        runner.join();
    // The checks are EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
    for (std::size_t n = 0; n < k_calls; ++n) {
        const BadCall& call = k_badCalls[n];
        const std::vector<std::string> args = call.argList();
        const std::string names = call.names;
        const Outcome& run = outcomes[n];
        EXPECT_EQ(run.status, call.status) << show(args) << "\n" << run.err;
        EXPECT_NE(run.err.find(names), std::string::npos)
            << show(args) << ": standard error does not hold \"" << names << "\":\n" << run.err;
        // Errors are told in words: the number, its module and its name,
        // on the line that names what failed.
        if (call.status == 1 && names.find("cannot make the folder") == std::string::npos) {
            // Cuts out the line that holds names. With "one\ntwo x: error 5\nthree" and the name
            // x, the newline after x is at 18, so the text up to there is kept; the next statement
            // drops what stands before the last remaining newline and leaves "two x: error 5".
            // When no newline follows, find gives npos and substr takes all the rest.
            std::string line = run.err.substr(0, run.err.find('\n', run.err.find(names)));
            line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
            // Together these two ask for a form like "Core.NoSuchSetting: error 19 (common:
            // Err_notFound)". Looking at the single line keeps an error number on some other line
            // from satisfying the check.
            EXPECT_NE(line.find(": error "), std::string::npos) << show(args) << "\n" << run.err;
            EXPECT_NE(line.find(": Err_"), std::string::npos) << show(args) << "\n" << run.err;
        }
    }
}

// The verbs "nimbo help" lists, each a row's first word.
std::set<std::string> listedVerbs()
{
    // The checks in this helper must be EXPECT: ASSERT returns without a value and does not
    // compile in a function that returns one. After a failed help call the set is likely to be
    // short or empty, and the callers' own comparisons then fail as well.
    Outcome help = runNimbo({"help"});
    EXPECT_EQ(help.status, 0);
    std::set<std::string> verbs;
    std::istringstream lines(help.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Exactly two leading spaces mark a row with a verb. Headings start at the margin and
        // continued descriptions are indented deeper, so both are passed over. From "  cat URL"
        // the first space after position 2 is at 5, and 5 - 2 = 3 characters give "cat"; a verb
        // alone on its line is taken to the end of the line.
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ')
            verbs.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    return verbs;
}

// Ties the table to the program: a verb added to the tool fails here until it has a bad-argument
// row and answers -h. The reverse is not checked, so the row for the unknown verb frobnicate does
// no harm.
TEST(NimboBadArguments, EveryVerbHasARowAndAnswersHelp)
{
    std::set<std::string> covered;
    for (const BadCall& call : k_badCalls)
        covered.insert(call.args[0]);
    std::set<std::string> verbs = listedVerbs();
    // Guards the loop below, which would pass without checking anything if the help text changed
    // its form and no verb were recognised.
    EXPECT_GE(verbs.size(), 10u);
    for (const std::string& verb : verbs) {
        EXPECT_TRUE(covered.count(verb) != 0) << "no bad-argument row for nimbo " << verb;
        Outcome run = runNimbo({verb, "-h"});
        EXPECT_EQ(run.status, 0) << verb << " -h";
        // Help that was asked for belongs on standard output with status 0. The usage heading must
        // be followed directly by a line that starts with the verb, after two spaces.
        EXPECT_NE(run.out.find("usage:\n  " + verb), std::string::npos) << verb << " -h\n" << run.out;
    }
    // The two ways of asking for a verb's help, cat --help and help cat, must print the same text
    // to the byte.
    Outcome help = runNimbo({"cat", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, runNimbo({"help", "cat"}).out);
    // Without a verb the call itself is wrong, so the usage goes to standard error and the status
    // is 2, unlike the help asked for above.
    Outcome bare = runNimbo({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("usage: nimbo VERB"), std::string::npos);
}

// The README's verb table has a row for every verb nimbo help lists, and
// none for a verb that is gone.
TEST(NimboBadArguments, TheReadmeListsEveryVerb)
{
    // Collects the first cell of each table row that opens with a backquoted word. In "| `cat` |"
    // the name starts at 3 and the closing quote is at 6, which gives the 3 characters of cat. The
    // file is opened by relative path, and one that cannot be read gives no rows and fails the
    // comparison.
    std::set<std::string> rows;
    std::istringstream lines(readAll("README.md"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| `", 0) == 0 && line.find("` |") != std::string::npos)
            rows.insert(line.substr(3, line.find("` |") - 3));
    }
    // Comparing whole sets catches both directions at once, a verb with no row and a row with no
    // verb. A verb listed twice in the README goes unnoticed, because a set drops duplicates.
    EXPECT_EQ(rows, listedVerbs());
}

// Gathers the column where each description starts and expects a single one. The set makes the
// number of different columns its size, so neither the width nor the number of rows is fixed here.
TEST(NimboBadArguments, HelpColumnsLineUp)
{
    Outcome help = runNimbo({"help"});
    std::istringstream lines(help.out);
    std::string line;
    std::set<std::size_t> columns;
    while (std::getline(lines, line)) {
        // Unlike listedVerbs this lets deeper indents through, since a description on a line of
        // its own must line up too.
        if (line.size() < 3 || line[0] != ' ' || line[1] != ' ')
            continue;
        // The description starts after the widest form, or on a line of its own.
        std::size_t gap = line.find("  ", 2);
        // In "  cat URL   prints" the double space is found at 9 and the description at 12. A line
        // of twelve spaces and then text has its double space at 2 and its text again at 12, so
        // both give the same column. A line with no double space has no description and is left
        // out.
        if (gap != std::string::npos)
            columns.insert(line.find_first_not_of(' ', gap));
    }
    // Expecting exactly 1 also fails when no description was found at all.
    EXPECT_EQ(columns.size(), 1u) << help.out;
}

// A number setting read as text is refused, not printed as the bytes of the number.
TEST(NimboSettings, ANumberIsNotReadAsText)
{
    char folder[] = "/tmp/nimbo-settings-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Each call below gets this same folder, so a value stored by one process is read back by the
    // next. It also keeps the test away from the settings of the user who runs it. The set calls
    // must come before the reads that depend on them.
    std::vector<std::string> env{std::string("XDG_CONFIG_HOME=") + folder};
    // The lowest value of a 32-bit signed integer: a reader that takes the digits first and
    // negates them afterwards overflows on exactly this one.
    EXPECT_EQ(runNimbo({"settings", "set-int", "Core", "Zoom", "-2147483648"}, env).status, 0);
    Outcome get = runNimbo({"settings", "get-int", "Core", "Zoom"}, env);
    EXPECT_EQ(get.out, "-2147483648\n");
    // Reads the number stored above as text. Status 2 puts a wrong type with the bad calls, and
    // the empty standard output shows that nothing was printed before the refusal.
    Outcome text = runNimbo({"settings", "get-string", "Core", "Zoom"}, env);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("Core.Zoom holds a number"), std::string::npos) << text.err;
    EXPECT_EQ(runNimbo({"settings", "set-string", "Core", "Home", "abc"}, env).status, 0);
    // The same mismatch the other way round: text read as a number.
    Outcome number = runNimbo({"settings", "get-int", "Core", "Home"}, env);
    EXPECT_EQ(number.status, 2);
    EXPECT_NE(number.err.find("Core.Home holds text"), std::string::npos) << number.err;
    // A setting that does not exist is a failure, status 1 with an error number, and not a type
    // mismatch with status 2.
    Outcome missing = runNimbo({"settings", "get-string", "Core", "Missing"}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Core.Missing: error 19 (common: Err_notFound)"), std::string::npos) << missing.err;
    // rmdir takes only an empty folder, and the calls above stored their settings in this one.
    std::system((std::string("rm -rf ") + folder).c_str());
}

// decode reads charset names, numbers, standard input and URLs alike, and
// streams: a NUL byte no longer ends the text.
TEST(NimboDecode, NamesNumbersStandardInputAndUrls)
{
    // A text in Shift_JIS and the same text in UTF-8, taken from the test data of an installed
    // Python 3.11. The test needs both files on the machine.
    const std::string sjis = "/usr/lib/python3.11/test/cjkencodings/shift_jis.txt";
    const std::string utf8 = "/usr/lib/python3.11/test/cjkencodings/shift_jis-utf8.txt";
    const std::string expected = readAll(utf8);
    // readAll gives the empty string for a file it cannot open. Stopping here reports that cause
    // once instead of a mismatch for each call below.
    ASSERT_FALSE(expected.empty());
    // The same bytes decoded four ways: by the charset's name, by an alias, by its number, and
    // through a file URL with the name in another case. All must give identical output, so a
    // difference points at how the arguments are read and not at the decoder.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", "shift_jis", sjis}, {"decode", "SJIS", sjis}, {"decode", "31", sjis},
          {"decode", "Shift_JIS", "file://root" + sjis}}) {
        Outcome run = runNimbo(args);
        EXPECT_EQ(run.status, 0) << show(args) << run.err;
        EXPECT_EQ(run.out, expected) << show(args);
    }
    // The input "-" stands for standard input, which runNimbo opens from the third parameter.
    Outcome piped = runNimbo({"decode", "shift_jis", "-"}, {}, sjis);
    EXPECT_EQ(piped.out, expected);

    char path[] = "/tmp/nimbo-decode-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The array has five bytes with the terminator the compiler adds; the write below passes 4 so
    // that only the NUL in the middle reaches the file.
    const char bytes[] = "a\0b\xE9";  // ISO-8859-1: a NUL b e-acute
    ASSERT_EQ(write(fd, bytes, 4), 4);
    close(fd);
    Outcome latin = runNimbo({"decode", "latin1", path});
    // E9 becomes two bytes in UTF-8: 0xC0 | (0xE9 >> 6) is C3 and 0x80 | (0xE9 & 0x3F) is A9, so
    // four bytes in give five out. The explicit length is needed because a string made from the
    // bare literal would end at the NUL.
    EXPECT_EQ(latin.out, std::string("a\0b\xC3\xA9", 5));
    unlink(path);

    Outcome list = runNimbo({"decode", "--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Shift_JIS"), std::string::npos);
    EXPECT_NE(list.out.find("UTF-8"), std::string::npos);
}

// md5 reads its input in windows: the digest of standard input, and of a file
// larger than any one window, are md5sum's.
TEST(NimboMd5, StreamsFilesAndStandardInput)
{
    char path[] = "/tmp/nimbo-md5-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, '\0');
    // i * 7 alone repeats after 256 bytes, so all 4096-byte stretches would be equal. Adding i /
    // 4096 shifts each stretch by one more: byte 0 is 0 and byte 4096 is 1. A window that is
    // skipped, repeated or read out of order within the block therefore changes the digest.
    for (std::size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<char>(i * 7 + i / 4096);
    // Five blocks of 1 MiB make a file of 5 MiB. A short write would leave another size than
    // intended, so the full count is asserted.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    close(fd);
    std::string expected;
    // The system's md5sum serves as the reference, so no digest is written into the test.
    if (FILE* p = popen((std::string("md5sum ") + path).c_str(), "r")) {
        // Room for the 32 hexadecimal digits and a zero that the initialiser leaves in place,
        // which lets the array be assigned as a C string.
        char digest[33] = {};
        if (std::fread(digest, 1, 32, p) == 32)
            expected = digest;
        pclose(p);
    }
    // Without md5sum the reference stays empty; this stops the test there and does not blame nimbo
    // for it.
    ASSERT_EQ(expected.size(), 32u);
    Outcome file = runNimbo({"md5", path});
    EXPECT_EQ(file.status, 0) << file.err;
    // The line has md5sum's own layout, the digest, two spaces and the name. For standard input
    // the name is "-".
    EXPECT_EQ(file.out, expected + "  " + path + "\n");
    Outcome piped = runNimbo({"md5", "-"}, {}, path);
    EXPECT_EQ(piped.out, expected + "  -\n");
    unlink(path);
}

// Every line of the one error table: a name of its own and a meaning, as
// nimbo error and every error message show them, and a module for its block.
TEST(NimboErrorTable, EveryNumberHasANameAMeaningAndAModule)
{
    // One entry of errors.def as the compiler sees it, kept apart from Error_describe so that the
    // lookup can be compared with its source.
    struct Line {
        unsigned block, code;
        const char* name;
        const char* meaning;
    };
    // Each NIMBO_ERROR entry in errors.def expands to one initialiser here, with #name turning the
    // identifier into a string. The macro must be defined before the include and is undefined
    // after it, so that the same table can be expanded differently elsewhere. An entry added to
    // the table is thus tested with no change here.
    const Line lines[] = {
#define NIMBO_ERROR(block, code, name, meaning) {block, code, #name, meaning},
#include "platform/errors.def"
#undef NIMBO_ERROR
    };
    std::set<std::string> names;
    for (const Line& line : lines) {
        // The block is the high part and the code the low byte: block 3 and code 12 make 3 * 256 +
        // 12 = 780.
        ErrorNumber number = line.block * 256 + line.code;
        const char* name = nullptr;
        const char* meaning = nullptr;
        // ASSERT and not EXPECT, because after a failed lookup name and meaning may still be null,
        // and the std::string built from name below must not get a null pointer.
        ASSERT_TRUE(Error_describe(number, &name, &meaning)) << number;
        EXPECT_STREQ(name, line.name);
        // A search backwards from position 0 can match only at the start, so this tests for the
        // prefix and nothing later in the name.
        EXPECT_EQ(std::string(name).rfind("Err_", 0), 0u) << name;
        EXPECT_TRUE(names.insert(name).second) << name << " appears twice";
        EXPECT_GT(std::string(meaning).size(), 3u) << name << " has no meaning";
        // Modules are named by block, so a new block in the table needs a name there as well, or
        // the first number in it fails here.
        EXPECT_NE(NimboError_module(number), nullptr)
            << "block " << line.block << " (" << name << ") has no module name in tools/nimbo/error_text.cpp";
        std::string text = NimboError_text(number);
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find(meaning), std::string::npos) << text;
    }
    // 0x3100 is block 49 with code 0, a number the table must not define. Should it ever be
    // assigned, this test and the verb's test below need another unknown number.
    EXPECT_FALSE(Error_describe(0x3100, nullptr, nullptr));
    EXPECT_NE(NimboError_text(0x3100).find("not a known error number"), std::string::npos);
}

TEST(NimboErrorTable, TheErrorVerbPrintsAnEntry)
{
    // Numbers are taken in decimal and in hexadecimal: 0x323 is 803, block 3 with code 35. Several
    // in one call give a line each, in the order asked.
    Outcome known = runNimbo({"error", "780", "0x323"});
    EXPECT_EQ(known.status, 0) << known.err;
    EXPECT_EQ(known.out, NimboError_text(780) + "\n" + NimboError_text(0x323) + "\n");
    EXPECT_NE(known.out.find("780 (files and streams: Err_vfsCannotOpen) cannot be opened"), std::string::npos);
    // The argument is a well-formed number, so this is not a bad call with status 2; that no entry
    // exists for it gives status 1.
    Outcome unknown = runNimbo({"error", "0x3100"});
    EXPECT_EQ(unknown.status, 1);
    // 0 stands for success and has an answer of its own, with status 0.
    Outcome none = runNimbo({"error", "0"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "0 no error\n");
    // The script engine numbers its errors apart: 1 is the engine's "out of
    // memory" and the script's "not defined", and each answer says which.
    Outcome one = runNimbo({"error", "1"});
    EXPECT_NE(one.out.find("1 (common: Err_outOfMemory)"), std::string::npos) << one.out;
    // The answer for the engine's number also points to the command that explains the script's
    // number 1.
    EXPECT_NE(one.out.find("nimbo error --script 1"), std::string::npos) << one.out;
    // One unknown number among known ones makes the status 1, but the known ones are still
    // explained and the line for 300 keeps its place.
    Outcome script = runNimbo({"error", "--script", "1", "147", "300"});
    EXPECT_EQ(script.status, 1);
    EXPECT_EQ(script.out, "1 (script: JsError_notDefined) a name that is not defined\n"
                          "147 (script: JsError_uncaughtException) an uncaught exception\n"
                          "300 (script) not a known script error number\n");
}

// nimbo js names the line of a failure: an uncaught exception the statement
// that threw it (also through a finally block and a native's callback), a
// reported error its own line; what the script printed before stays.
TEST(NimboJs, AFailureNamesItsLineAndErrorNumber)
{
    // A script that must fail, with everything it should print. The test puts the path and a colon
    // before err, so err starts with the number of the failing line, counted from 1 in source.
    struct Case {
        const char* source;
        // What the script printed before it failed; it must not be lost when the run ends with an
        // error.
        const char* out;  // standard output
        const char* err;  // the report line after "FILE:"
    };
    const Case cases[] = {
        {"print(1);\nfunction f() {\n  throw 'x';\n}\nf();\n", "1\n", "3: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown \"x\"\n"},
        {"try {\n  throw 5;\n} finally {\n  print('f');\n}\n", "f\n", "2: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown 5\n"},
        {"var e = 0;\ntry { throw 1; } catch (x) { e = x; }\n[2, 1].sort(function (a, b) {\n  throw e;\n});\n", "",
         "4: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown 1\n"},
        // An exception whose string form itself runs a try and catch: the
        // value reported is the one thrown, not the one caught meanwhile.
        {"var o = {toString: function () { try { throw 1; } catch (e) {} return 'o'; }};\n\nthrow o;\n", "",
         "3: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown an object of class Object\n"},
        {"throw null;\n", "", "1: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown null\n"},
        {"throw 'custom';\n", "", "1: error 147 (script: JsError_uncaughtException) an uncaught exception: thrown \"custom\"\n"},
        // apply and call on an object that is not a function report 8.
        {"function F() {}\nF.prototype = Function.prototype;\nvar o = new F;\no.call();\n", "",
         "4: error 8 (script: JsError_incompatibleClass) a method called on an object of another class\n"},
        // A join longer than a string can be is out of memory, named as such.
        {"var a = [];\na.length = 1100000;\nvar sep = 'x';\nfor (var i = 0; i < 10; i++) sep += sep;\nprint(a.join(sep).length);\n",
         "", "5: error 137 (script: JsError_outOfMemory) out of memory\n"},
        // An error reported inside valueOf ends the run at once.
        {"var o = {valueOf: function () {\n  return missing;\n}};\nprint(o * 2);\nprint('after');\n", "",
         "2: error 1 (script: JsError_notDefined) a name that is not defined\n"},
    };
    // A folder of its own lets the script have the fixed name t.js, which mkstemp could not give,
    // as its random characters would end the name.
    char dir[] = "/tmp/nimbo-js-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/t.js";
    for (const Case& c : cases) {
        {
            // The inner block closes the file, and so flushes it, before nimbo opens it. Opening
            // it for output also empties it, so a shorter script leaves no rest of the one before.
            std::ofstream file(path, std::ios::binary);
            file << c.source;
        }
        Outcome run = runNimbo({"js", path});
        EXPECT_EQ(run.status, 1) << c.source;
        EXPECT_EQ(run.out, c.out) << c.source;
        // Compared whole and not searched, so a second report or any stray text on standard error
        // fails too.
        EXPECT_EQ(run.err, path + ":" + c.err) << c.source;
    }
    // Standard input and URLs are read as files are, and name themselves.
    Outcome piped = runNimbo({"js", "-"}, {}, path);
    EXPECT_EQ(piped.status, 1);
    // A script from standard input is reported under the name "-", just as it was given.
    EXPECT_EQ(piped.err, "-:2: error 1 (script: JsError_notDefined) a name that is not defined\n");
    // The report repeats the URL as typed and does not turn it into the plain path.
    Outcome url = runNimbo({"js", "file://root" + path});
    EXPECT_EQ(url.err, "file://root" + path + ":2: error 1 (script: JsError_notDefined) a name that is not defined\n");
    // The script goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
