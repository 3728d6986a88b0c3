// Output files, streams, batches and chained steps through the built pxcolor
// binary: read-only outputs refused unless --force, symbolic links written
// through, "-" for standard input and output with the format told by the
// first bytes, --output-dir batches with -j jobs giving the bytes of one job,
// `run` chaining operations in one load and save, Ctrl-C stopping every job,
// and one table of refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "CliRun.h"
#include "IoTestSupport.h"

namespace {

using pxio::PictureKind;
using pxtest::RunPxcolor;
using pxtest::ScratchFolder;
using pxtest::ToolResult;

// Runs pxcolor with `input` as its standard input (never a terminal).
ToolResult RunWithStdin(const ScratchFolder& folder, const std::vector<std::string>& args,
                        const std::vector<uint8_t>& input) {
    // Fed from a folder of its own: the run's folder is checked for leftovers.
    ScratchFolder feed;
    // The bytes go through a real file and not a pipe, so nothing has to write while the child
    // reads, and input of any length is in place before the run starts.
    pxtest::WriteBytes(feed.File("stdin"), input);
    // The redirection is made in the test process itself, because the program started below
    // inherits descriptor 0. The duplicate keeps the test's own standard input so that it can be
    // put back; without it, later tests would go on reading the picture.
    const int saved = ::dup(STDIN_FILENO);
    // Opening the file afresh starts at offset 0, so each call feeds the whole input from its
    // first byte.
    const int in = ::open(feed.File("stdin").c_str(), O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::close(in);
    // The result is held in a variable so that descriptor 0 is restored before returning, whatever
    // the exit code was.
    ToolResult result = RunPxcolor(folder, args);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return result;
}

// Turns captured standard output back into a picture. A failed read is reported with EXPECT, since
// ASSERT needs a function returning void; the caller then still gets a picture and its own
// comparison runs too.
pxio::Picture Decode(const std::string& bytes) {
    pxio::Picture picture;
    // The length is passed beside the pointer because picture bytes contain zeros, which would end
    // a C string early.
    const pxio::Status status = pxio::ReadPictureFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                            bytes.size(), pxio::LoadOptions{}, picture, nullptr);
    EXPECT_TRUE(status.ok()) << status.message();
    return picture;
}

// Works out the expected result of invert without the binary: 0 becomes 255 and 200 becomes 55. It
// takes a copy, so the caller's samples stay as they were. It treats every sample alike and counts
// from 255, so it fits 8-bit pictures without alpha, such as the Rgb and Gray ones passed here.
std::vector<uint8_t> Inverted(std::vector<uint8_t> samples) {
    for (uint8_t& sample : samples) sample = static_cast<uint8_t>(255 - sample);
    return samples;
}

// ---- Output files -----------------------------------------------------------------------

TEST(OutputFileCli, ReadOnlyOutputRefusedUnlessForce) {
    ScratchFolder folder;
    // The input is noise while kept.png below holds a smooth picture, so the later pixel
    // comparison cannot pass on the old content of kept.png.
    const pxio::Picture in = pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12);
    pxtest::SaveTestPicture(folder.File("in.png"), in);
    pxtest::SaveTestPicture(folder.File("kept.png"), pxtest::SmoothPicture(PictureKind::Rgb, 16, 12));
    // The mode is changed only after the picture is saved, as the file must be writable until
    // then. 0444 leaves no write bit, not even the owner's.
    ASSERT_EQ(::chmod(folder.File("kept.png").c_str(), 0444), 0);
    // The raw bytes are kept, not the decoded pixels, so that even a rewrite with the same picture
    // in another encoding would be noticed after the refusal.
    const std::vector<uint8_t> before = pxtest::ReadBytes(folder.File("kept.png"));

    const ToolResult refused = RunPxcolor(folder, {"invert", "in.png", "kept.png"});
    pxtest::ExpectRefusal(refused, 3, "kept.png: is not writable (--force replaces it)");
    EXPECT_EQ(pxtest::ReadBytes(folder.File("kept.png")), before);

    // Same command and same files, with --force as the only difference, so the changed outcome is
    // due to that option.
    const ToolResult forced = RunPxcolor(folder, {"invert", "--force", "in.png", "kept.png"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("kept.png")).pixels, Inverted(in.pixels));
    // The replaced file's permissions stay.
    struct stat info {};
    ASSERT_EQ(::stat(folder.File("kept.png").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; only the permission bits are
    // compared.
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(pxtest::FilesBesides(folder, {"in.png", "kept.png"}), std::vector<std::string>{});
}

TEST(OutputFileCli, SymbolicLinksWrittenThroughToTheirTargets) {
    ScratchFolder folder;
    const pxio::Picture in = pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12);
    pxtest::SaveTestPicture(folder.File("in.png"), in);
    ASSERT_EQ(::mkdir(folder.File("real").c_str(), 0755), 0);
    pxtest::SaveTestPicture(folder.File("real/old.png"), pxtest::SmoothPicture(PictureKind::Rgb, 16, 12));
    // Relative links count from the link's folder; the second one's target is not there yet.
    ASSERT_EQ(::symlink("real/old.png", folder.File("link.png").c_str()), 0);
    // symlink does not ask for its target to exist, so this succeeds with no real/new.png. The run
    // below has to create that file in the folder real, not next to the link.
    ASSERT_EQ(::symlink("real/new.png", folder.File("dangling.png").c_str()), 0);

    for (const char* link : {"link.png", "dangling.png"}) {
        const ToolResult run = RunPxcolor(folder, {"invert", "in.png", link});
        ASSERT_EQ(run.exitCode, 0) << link << ": " << run.err;
        struct stat info {};
        // lstat describes the link itself, where stat would follow it to the target. This is what
        // catches an output that replaced the link with a plain file: the picture would read back
        // correctly, but S_ISLNK would be false.
        ASSERT_EQ(::lstat(folder.File(link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << link;
    }
    // The pictures are loaded by their real paths and not through the links, so the data must have
    // arrived in the targets.
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("real/old.png")).pixels, Inverted(in.pixels));
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("real/new.png")).pixels, Inverted(in.pixels));
    std::vector<std::string> real;
    for (const auto& entry : std::filesystem::directory_iterator(folder.File("real"))) {
        real.push_back(entry.path().filename());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // The exact list also shows that no temporary file stayed beside the targets.
    std::sort(real.begin(), real.end());
    EXPECT_EQ(real, (std::vector<std::string>{"new.png", "old.png"}));
    EXPECT_EQ(pxtest::FilesBesides(folder, {"in.png", "real", "link.png", "dangling.png"}), std::vector<std::string>{});
}

// ---- Standard input and output ----------------------------------------------------------

TEST(StreamCli, StandardInputToAFile) {
    ScratchFolder folder;
    const pxio::Picture in = pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12);
    pxtest::SaveTestPicture(folder.File("source.png"), in);
    const std::vector<uint8_t> bytes = pxtest::ReadBytes(folder.File("source.png"));
    // With the source file gone, standard input is the one place left from which the run can get
    // this picture.
    ASSERT_EQ(::unlink(folder.File("source.png").c_str()), 0);
    const ToolResult run = RunWithStdin(folder, {"invert", "-", "out.png"}, bytes);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.png")).pixels, Inverted(in.pixels));
    // The same bytes can be used again because each call of the helper writes and opens its own
    // feed file. This run covers a command that reports on the picture instead of writing one.
    const ToolResult info = RunWithStdin(folder, {"info", "-"}, bytes);
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("source:   PNG file from standard input"), std::string::npos) << info.out;
}

// A PNG file named .jpg is read as the PNG it is; standard output gets the
// input's format, or --format's.
TEST(StreamCli, FormatFromTheFirstBytesToStandardOutput) {
    ScratchFolder folder;
    const pxio::Picture in = pxtest::NoisePicture(PictureKind::Gray, 8, 16, 12);
    pxtest::SaveTestPicture(folder.File("in.png"), in);
    // Only the name changes, the content stays PNG. If the format came from the extension, the run
    // below would try to read it as JPEG or would write JPEG.
    ASSERT_EQ(::rename(folder.File("in.png").c_str(), folder.File("photo.jpg").c_str()), 0);

    const ToolResult png = RunPxcolor(folder, {"invert", "photo.jpg", "-"});
    ASSERT_EQ(png.exitCode, 0) << png.err;
    // The hex escape ends after 89 because P is not a hex digit, so the literal is the four bytes
    // with which every PNG file starts.
    EXPECT_EQ(png.out.substr(0, 4), "\x89PNG");
    EXPECT_EQ(Decode(png.out).pixels, Inverted(in.pixels));

    const ToolResult tiff = RunPxcolor(folder, {"invert", "--format", "tiff", "photo.jpg", "-"});
    ASSERT_EQ(tiff.exitCode, 0) << tiff.err;
    // TIFF has two byte orders, II and MM, and either is accepted. The length 4 is given because
    // both signatures hold a zero byte: built from the bare literal, the second would stop after
    // MM and never match four bytes.
    EXPECT_TRUE(tiff.out.substr(0, 4) == std::string("II*\0", 4) || tiff.out.substr(0, 4) == std::string("MM\0*", 4));
    EXPECT_EQ(Decode(tiff.out).pixels, Inverted(in.pixels));
    // Finding nothing besides the input also shows that "-" was not taken as the name of a file to
    // create.
    EXPECT_EQ(pxtest::FilesBesides(folder, {"photo.jpg"}), std::vector<std::string>{});
}

// ---- Chained steps ------------------------------------------------------------------------

TEST(ChainCli, StepsGiveTheBytesOfSeparateRuns) {
    ScratchFolder folder;
    pxtest::SaveTestPicture(folder.File("in.png"), pxtest::NoisePicture(PictureKind::Rgb, 8, 24, 16));
    // Each step is one argument holding the operation and its options, so the program has to split
    // it itself. The second step joins its value with an equals sign while the first uses a space,
    // which covers both spellings.
    const ToolResult chained =
        RunPxcolor(folder, {"run", "contrast --change 200", "change-hue --angle=300", "in.png", "chained.png"});
    ASSERT_EQ(chained.exitCode, 0) << chained.err;
    ASSERT_EQ(RunPxcolor(folder, {"contrast", "--change", "200", "in.png", "step1.png"}).exitCode, 0);
    ASSERT_EQ(RunPxcolor(folder, {"change-hue", "--angle", "300", "step1.png", "step2.png"}).exitCode, 0);
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("chained.png"));
    // Pixels can be compared exactly although one path stores a file between the steps: PNG is
    // lossless, so saving and loading step1.png does not alter the samples.
    EXPECT_EQ(out.pixels, pxtest::LoadTestPicture(folder.File("step2.png")).pixels);
    // Guards against an empty success: if the second step did nothing in both paths, the check
    // above would still pass, but this one would fail.
    EXPECT_NE(out.pixels, pxtest::LoadTestPicture(folder.File("step1.png")).pixels);
}

// ---- Batches ------------------------------------------------------------------------------

// Files of several kinds and formats, and one that is not a picture.
std::vector<std::string> MakeBatch(const ScratchFolder& folder) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string name = "rgb" + std::to_string(i) + ".png";
        pxtest::SaveTestPicture(folder.File(name), pxtest::NoisePicture(PictureKind::Rgb, 8, 160, 120, 11 + i));
        names.push_back(name);
    }
    pxtest::SaveTestPicture(folder.File("deep.tif"), pxtest::NoisePicture(PictureKind::Rgb, 16, 160, 120));
    pxtest::SaveTestPicture(folder.File("alpha.png"), pxtest::NoisePicture(PictureKind::Rgba, 8, 160, 120));
    pxtest::SaveTestPicture(folder.File("photo.jpg"), pxtest::SmoothPicture(PictureKind::Rgb, 160, 120));
    const std::string text = "not a picture\n";
    // The name ends in .png but the content is text, so the file is accepted as an argument and
    // fails only once it is read.
    pxtest::WriteBytes(folder.File("notes.png"), std::vector<uint8_t>(text.begin(), text.end()));
    pxtest::SaveTestPicture(folder.File("last.png"), pxtest::NoisePicture(PictureKind::Rgb, 8, 96, 64, 5));
    // The order matters: notes.png is seventh of eight and last.png comes after it, so the batch
    // must go on past a failure to write every good file. The three rgb files and these five make
    // the 8 in the summary the batch test expects.
    names.insert(names.end(), {"deep.tif", "alpha.png", "photo.jpg", "notes.png", "last.png"});
    return names;
}

// Returns the bare names of all entries in a subfolder, temporary ones included, in an order fit
// for comparing. The iterator throws when the folder does not exist, so a caller expecting an
// empty list also requires that the folder was made.
std::vector<std::string> Sorted(const ScratchFolder& folder, const std::string& sub) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.File(sub))) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Four jobs, each with its own library settings on its own thread, give the
// bytes of one job; the file that fails is named, the others are written.
TEST(BatchThreadCli, FourJobsGiveTheBytesOfOne) {
    ScratchFolder folder;
    const std::vector<std::string> files = MakeBatch(folder);
    // One list of file contents for each run: index 0 for one job, index 1 for four. Each is
    // filled in sorted name order, so equal positions mean the same file.
    std::vector<std::vector<uint8_t>> results[2];
    const char* const dirs[2] = {"one", "four"};
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> args = {"run",    "contrast --change 200", "change-hue --angle 300",
                                         "-j",     run == 0 ? "1" : "4",    "--output-dir",
                                         dirs[run]};
        args.insert(args.end(), files.begin(), files.end());
        const ToolResult result = RunPxcolor(folder, args);
        SCOPED_TRACE(dirs[run]);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        // The whole text is compared, so any extra line on standard error, such as progress, fails
        // the test, and so does a failure message that depends on the number of jobs.
        EXPECT_EQ(result.err,
                  "pxcolor: notes.png: not an image file that can be read (PNG, JPEG or TIFF)\n"
                  "pxcolor: run: 1 of 8 files failed\n");
        EXPECT_TRUE(result.out.empty());
        std::vector<std::string> written = files;
        // The find must succeed, since erasing the end iterator is undefined; MakeBatch puts
        // notes.png in the list.
        written.erase(std::find(written.begin(), written.end(), "notes.png"));
        std::sort(written.begin(), written.end());
        // Nothing of the failed file, and no temporary file left.
        EXPECT_EQ(Sorted(folder, dirs[run]), written);
        for (const std::string& name : written) {
            results[run].push_back(pxtest::ReadBytes(folder.File(std::string(dirs[run]) + "/" + name)));
        }
    }
    // Compares the encoded files byte for byte, not only their pixels, so a difference in
    // compression or metadata between one and four jobs would show as well.
    EXPECT_EQ(results[0], results[1]);
    // And a file of the batch as its own run writes.
    ASSERT_EQ(
        RunPxcolor(folder, {"run", "contrast --change 200", "change-hue --angle 300", "deep.tif", "deep-alone.tif"})
            .exitCode,
        0);
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("four/deep.tif")).pixels,
              pxtest::LoadTestPicture(folder.File("deep-alone.tif")).pixels);
    // The steps must really have changed the 16-bit picture; otherwise two untouched copies would
    // satisfy the check above.
    EXPECT_NE(pxtest::LoadTestPicture(folder.File("four/deep.tif")).pixels,
              pxtest::LoadTestPicture(folder.File("deep.tif")).pixels);
}

// On a terminal the batch has one progress line; Ctrl-C stops every job and
// leaves no output.
TEST(BatchThreadCli, CtrlCStopsEveryJob) {
    ScratchFolder folder;
    std::vector<std::string> args = {"run"};
    // Enough steps that no file is done before the signal comes.
    args.insert(args.end(), 400, "change-hue --angle 10");
    // Three jobs for three files leave no file waiting for a free job, so the signal has to reach
    // several jobs at work and not just one.
    args.insert(args.end(), {"-j", "3", "--output-dir", "out"});
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        pxtest::SaveTestPicture(folder.File(name), pxtest::SmoothPicture(PictureKind::Rgb, 1024, 768));
        args.push_back(name);
    }
    int terminal = -1;
    // The child gets a new pseudo-terminal as its standard input, output and error, so it behaves
    // as it would for a user at a screen. The parent holds the other end in terminal and reads
    // there what the child prints.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file arguments and "out" are relative, so the child must stand in the test folder.
        // It leaves through _exit on failure, so that a forked copy of the test program never
        // carries on with the tests. The codes 120 and 121 differ from the 130 expected below and
        // tell a failed chdir from a failed execv.
        if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
        std::vector<char*> argv{const_cast<char*>(PXCOLOR_BINARY)};
        // The loop goes by reference because argv keeps pointers into the strings of args;
        // pointers into loop copies would dangle by the time execv reads them.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(PXCOLOR_BINARY, argv.data());
        ::_exit(121);
    }
    std::string screen;
    // Adds at most 256 bytes of the child's output to screen and returns true if it got some.
    // Timeout, error and end of output all give false, so false alone does not mean that the child
    // is gone; waitpid decides that.
    auto readSome = [&](int milliseconds) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) <= 0) return false;
        char buffer[256];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) return false;
        screen.append(buffer, static_cast<size_t>(got));
        return true;
    };
    // A percent sign on the screen shows that the work has begun, which is when the signal is
    // worth sending. The limit keeps a run that never shows one from holding this wait forever;
    // the signal is then sent anyway and the checks below judge the result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (screen.find('%') == std::string::npos && std::chrono::steady_clock::now() < deadline) readSome(100);
    ::kill(child, SIGINT);
    int status = 0;
    // Keep reading so the child never blocks on a full terminal.
    while (::waitpid(child, &status, WNOHANG) != child) readSome(50);
    // Output written just before the exit can still lie in the terminal after waitpid has reported
    // the child. A timeout of 0 takes what is there without waiting, and the cancellation message
    // checked below may be part of it.
    while (readSome(0)) {
    }
    ::close(terminal);
    // The program must end by its own exit and not be killed by the signal, because only then is
    // there an exit code to check.
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    // 130 is the shell convention for an interrupted command: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130) << screen;
    EXPECT_NE(screen.find("of 3 files"), std::string::npos) << screen;
    EXPECT_NE(screen.find("run: cancelled"), std::string::npos) << screen;
    EXPECT_EQ(Sorted(folder, "out"), std::vector<std::string>{});
}

TEST(StreamsBatchHelp, NamesStreamsBatchesAndSteps) {
    // Each pair is a subcommand and a text its help must contain. The line break within
    // "Every\nstep" belongs to the expected text, so wrapping that help paragraph differently
    // breaks this check.
    pxtest::ExpectHelpTexts({{"invert", "pxcolor invert [OPTIONS] --output-dir DIR FILE..."},
                             {"invert", "- for standard output"},
                             {"invert", "-j,--jobs N"},
                             {"convert", "--force"},
                             {"convert", "symbolic link is written"},
                             {"run", "pxcolor run [OPTIONS] STEP... INPUT OUTPUT"},
                             {"run", "Every\nstep is checked"},
                             {"info", "- for standard input"}});
}

// ---- Refusals -------------------------------------------------------------------------------

struct BadInput {
    // Becomes part of the test's name, so it must be unique in the table and hold only characters
    // that GoogleTest allows there.
    const char* name;
    std::vector<std::string> args;  // "OUT" is out.png
    // In the table 2 goes with command lines that are wrong in themselves, and 3 with files or
    // streams that cannot be read or written as asked.
    int exitCode;
    const char* fragment;             // in the one line "pxcolor: ..."
    const char* stdinFile = nullptr;  // a file of the folder fed as standard input; none: empty
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it, a failing case would be printed as raw bytes.
void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

// Everything the test below puts into its folder. A file or folder added to that setup must be
// added here too, or each case would report it as a leftover.
const std::vector<std::string> kInputs = {"in.png", "alpha.png", "notes.txt", "ro.png", "dir.png", "a", "b"};

class StreamsBatchRefused : public ::testing::TestWithParam<BadInput> {};

TEST_P(StreamsBatchRefused, OneLineAndNothingWritten) {
    // Every case gets a fresh folder with the same content, so a case that wrongly writes
    // something cannot disturb the next one.
    const BadInput& c = GetParam();
    ScratchFolder folder;
    pxtest::SaveTestPicture(folder.File("in.png"), pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12));
    pxtest::SaveTestPicture(folder.File("alpha.png"), pxtest::NoisePicture(PictureKind::Rgba, 8, 16, 12));
    const std::string text = "not a picture\n";
    pxtest::WriteBytes(folder.File("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    pxtest::SaveTestPicture(folder.File("ro.png"), pxtest::SmoothPicture(PictureKind::Rgb, 16, 12));
    ASSERT_EQ(::chmod(folder.File("ro.png").c_str(), 0444), 0);
    const std::vector<uint8_t> readOnly = pxtest::ReadBytes(folder.File("ro.png"));
    // dir.png is a folder with a picture's name, for the case whose output is a folder. The
    // folders a and b each receive an x.png, so that two inputs of a batch can clash in their
    // output name.
    for (const char* sub : {"dir.png", "a", "b"}) ASSERT_EQ(::mkdir(folder.File(sub).c_str(), 0755), 0);
    pxtest::SaveTestPicture(folder.File("a/x.png"), pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12));
    pxtest::SaveTestPicture(folder.File("b/x.png"), pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 12));

    std::vector<std::string> args;
    // Only an argument that is exactly OUT is replaced; step strings and option values pass
    // unchanged.
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? "out.png" : arg);
    const std::vector<uint8_t> input =
        c.stdinFile != nullptr ? pxtest::ReadBytes(folder.File(c.stdinFile)) : std::vector<uint8_t>();
    // Standard input is redirected even for cases that do not name "-". Without a stdinFile it is
    // an empty file, so a program that reads it by mistake meets the end at once instead of
    // waiting for a keyboard.
    const ToolResult result = RunWithStdin(folder, args, input);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // rfind with position 0 can match only at the very start, so this tests a prefix and not just
    // that the text occurs somewhere.
    EXPECT_EQ(result.err.rfind("pxcolor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.fragment), std::string::npos) << result.err;
    // Exactly one line break means one message: a usage text or a second error after it would fail
    // here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out.size() << " bytes on standard output";
    // An output folder counts as a leftover too, so the batch cases with "d" must be refused
    // before that folder is created.
    EXPECT_EQ(pxtest::FilesBesides(folder, kInputs), std::vector<std::string>{});
    EXPECT_EQ(pxtest::ReadBytes(folder.File("ro.png")), readOnly);
}

// Where a step is wrong, the rest of the command line is mostly valid, so the message must come
// from that step; steps count from 1, hence "step 2" when a good contrast comes first.
// BatchOverItsInput uses "." as the output folder, where in.png would land on itself. A fragment
// need only occur in the message, so several rows give just the part that tells their refusal from
// others.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamsBatchRefused,
    ::testing::Values(
        // Steps: refused before anything is read, naming the step.
        BadInput{"StepUnknownOperation",
                 {"run", "contrast --change 200", "chnage-hue --angle 300", "in.png", "OUT"},
                 2,
                 "run: step 2: unknown operation 'chnage-hue': did you mean change-hue?"},
        BadInput{"StepUnknownOption",
                 {"run", "contrast --chnage 200", "in.png", "OUT"},
                 2,
                 "run: step 1 (contrast): unknown option --chnage: did you mean --change?"},
        BadInput{"StepValueOutOfRange",
                 {"run", "invert", "contrast --change 5000", "in.png", "OUT"},
                 2,
                 "run: step 2 (contrast): --change must be -1000 to 1000"},
        BadInput{"StepValueMissing", {"run", "contrast --change", "in.png", "OUT"}, 2, "--change needs a value"},
        BadInput{"StepWithAStrayWord", {"run", "contrast 200", "in.png", "OUT"}, 2, "unexpected argument '200'"},
        BadInput{"StepThatMeasures", {"run", "count-colors", "in.png", "OUT"}, 2, "cannot be a step"},
        BadInput{"NoSteps", {"run", "in.png", "OUT"}, 2, "run: no steps given"},
        BadInput{"BatchStepMisspelt",
                 {"run", "chnage-hue --angle 3", "--output-dir", "d", "in.png"},
                 2,
                 "run: step 1: unknown operation 'chnage-hue': did you mean change-hue?"},
        // Formats and streams.
        BadInput{"UnknownFormat",
                 {"invert", "--format", "gif", "in.png", "-"},
                 2,
                 "invert: --format: 'gif' is not one of png, jpeg, tiff"},
        BadInput{"FormatAgainstTheName",
                 {"invert", "--format", "jpeg", "in.png", "OUT"},
                 2,
                 "--format JPEG does not match the name 'out.png'"},
        BadInput{"StandardInputTwice", {"invert", "--mask", "-", "-", "OUT"}, 2, "standard input is read once"},
        BadInput{
            "StandardInputNotAPicture", {"invert", "-", "OUT"}, 3, "standard input: not an image file", "notes.txt"},
        BadInput{"StandardInputEmpty", {"invert", "-", "OUT"}, 3, "standard input: empty file"},
        BadInput{"AlphaToStandardOutputAsJpeg",
                 {"invert", "--format", "jpeg", "alpha.png", "-"},
                 3,
                 "standard output: JPEG cannot hold transparency"},
        // Output files.
        BadInput{"ReadOnlyOutput", {"invert", "in.png", "ro.png"}, 3, "ro.png: is not writable (--force replaces it)"},
        BadInput{"OutputIsAFolder", {"invert", "in.png", "dir.png"}, 3, "dir.png: is a folder, not a file"},
        // Batches.
        BadInput{"NoJobs", {"invert", "-j", "0", "--output-dir", "d", "in.png"}, 2, "invert: -j must be 1 to 256"},
        BadInput{"JobsWithoutABatch", {"invert", "-j", "2", "in.png", "OUT"}, 2, "it needs --output-dir"},
        BadInput{"BatchWithoutFiles", {"invert", "--output-dir", "d"}, 2, "FILE is missing"},
        BadInput{"BatchOfTheSameName",
                 {"invert", "--output-dir", "d", "a/x.png", "b/x.png"},
                 2,
                 "'a/x.png' and 'b/x.png' would both be written to d/x.png"},
        BadInput{"BatchFromStandardInput", {"invert", "--output-dir", "d", "-"}, 2, "'-' has no file name"},
        BadInput{"BatchOverItsInput", {"invert", "--output-dir", ".", "in.png"}, 2, "would be the input file"},
        BadInput{"BatchIntoAFile", {"invert", "--output-dir", "notes.txt", "in.png"}, 3, "notes.txt: is not a folder"}),
    pxtest::CaseName<BadInput>);

}  // namespace
