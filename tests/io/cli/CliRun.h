// Running the built pxcolor binary from a test: its exit code and what it
// printed, and the pictures it read and wrote; the case rows and steps the
// subcommand tests share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "IoTestSupport.h"

namespace pxtest {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs pxcolor with `args` in `folder`, standard output and error to files;
// `peakKilobytes`, when given, receives the most memory the run held.
inline ToolResult RunPxcolor(const ScratchFolder& folder, const std::vector<std::string>& args,
                             long* peakKilobytes = nullptr) {
    const std::string outPath = folder.File(".stdout");
    const std::string errPath = folder.File(".stderr");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PXCOLOR_BINARY));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(PXCOLOR_BINARY, argv.data());
        ::_exit(121);
    }
    ToolResult result;
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (peakKilobytes != nullptr) *peakKilobytes = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    const std::vector<uint8_t> out = ReadBytes(outPath);
    const std::vector<uint8_t> err = ReadBytes(errPath);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

inline pxio::Picture LoadTestPicture(const std::string& path) {
    pxio::Picture picture;
    const pxio::Status status = pxio::ReadPicture(path, pxio::LoadOptions{}, picture, nullptr);
    EXPECT_TRUE(status.ok()) << path << ": " << status.message();
    return picture;
}

inline void SaveTestPicture(const std::string& path, const pxio::Picture& picture) {
    pxio::FileFormat format = pxio::FileFormat::Png;
    ASSERT_TRUE(pxio::FormatFromPath(path, &format));
    ASSERT_TRUE(pxio::WritePictureFile(path, format, picture, pxio::SaveOptions{}).ok());
}

// Files in the folder that a run may have left (everything but the inputs).
inline std::vector<std::string> FilesBesides(const ScratchFolder& folder, const std::vector<std::string>& inputs) {
    std::vector<std::string> left;
    for (const std::string& name : folder.Entries()) {
        if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) left.push_back(name);
    }
    return left;
}

// ---- Steps the subcommand tests share -----------------------------------------------

// Writes files some rows of a case table read (a table file, say) into the folder
// before the run.
using WriteInputs = void (*)(const ScratchFolder& folder);

// Rows of the case tables of the subcommand tests.
struct RunCase {
    const char* name;
    std::vector<std::string> args;  // subcommand and options
    bool changes = true;            // whether builtin:sample surely comes out different
    WriteInputs inputs = nullptr;
};

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "gray.png" is an 8-bit gray input; without an input builtin:sample
    const char* line;               // the whole line after "pxcolor: "
    int exitCode = 4;
    WriteInputs inputs = nullptr;
};

struct OneRowCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<uint8_t> in;    // red, green, blue of each pixel of a one-row picture
    std::vector<uint8_t> want;  // the same after the run
    WriteInputs inputs = nullptr;
};

inline void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const OneRowCase& c, std::ostream* out) { *out << c.name; }

// The test name of a row.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Runs `subcommand` (with its options) on the built-in picture `input` at `size`
// into "out.png", and converts the same picture unchanged into "original.png";
// both come back read.
inline void RunBesideOriginal(const ScratchFolder& folder, const std::vector<std::string>& subcommand,
                              const std::string& input, const std::string& size, pxio::Picture& original,
                              pxio::Picture& out) {
    ASSERT_EQ(RunPxcolor(folder, {"convert", "--size", size, input, "original.png"}).exitCode, 0);
    std::vector<std::string> args = subcommand;
    args.insert(args.end(), {"--size", size, input, "out.png"});
    const ToolResult result = RunPxcolor(folder, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    original = LoadTestPicture(folder.File("original.png"));
    out = LoadTestPicture(folder.File("out.png"));
}

// Runs `subcommand` (with its options) on builtin:sample and builtin:sample16 at
// 48 x 36: each run writes an RGB picture of that size and depth, different
// from the plain conversion when `changes`.
inline void ExpectWritesAtBothDepths(const ScratchFolder& folder, const std::vector<std::string>& subcommand,
                                     bool changes) {
    for (const std::string input : {"builtin:sample", "builtin:sample16"}) {
        SCOPED_TRACE(input);
        pxio::Picture original, out;
        ASSERT_NO_FATAL_FAILURE(RunBesideOriginal(folder, subcommand, input, "48x36", original, out));
        EXPECT_EQ(out.width, 48);
        EXPECT_EQ(out.height, 36);
        EXPECT_EQ(out.kind, pxio::PictureKind::Rgb);
        EXPECT_EQ(out.bitsPerSample, original.bitsPerSample);
        if (changes) {
            EXPECT_NE(out.pixels, original.pixels);
        }
    }
}

// Saves `gray`, made a black 20 x 10 8-bit gray picture, as "gray.png" in the folder.
inline void SaveGrayInput(const ScratchFolder& folder, pxio::Picture& gray) {
    ASSERT_TRUE(pxio::AllocatePicture(gray, 20, 10, pxio::PictureKind::Gray, 8).ok());
    SaveTestPicture(folder.File("gray.png"), gray);
}

// Runs `args` into "out.png"; without an input of their own ("gray.png" or a
// builtin: picture) on builtin:sample at 32 x 24.
inline ToolResult RunOnSampleUnlessGiven(const ScratchFolder& folder, std::vector<std::string> args) {
    if (std::none_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "gray.png" || a.rfind("builtin:", 0) == 0; })) {
        args.insert(args.end(), {"--size", "32x24", "builtin:sample"});
    }
    args.push_back("out.png");
    return RunPxcolor(folder, args);
}

// A refused run: its exit code, the one line "pxcolor: `line`" on standard
// error and nothing on standard output.
inline void ExpectRefusal(const ToolResult& result, int exitCode, const std::string& line) {
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.err, "pxcolor: " + line + "\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// A refused run whose standard error is one line, "pxcolor: ..." holding
// `fragment`.
inline void ExpectOneLineHolding(const ToolResult& result, int exitCode, const std::string& fragment) {
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.err.rfind("pxcolor: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Saves the 8-bit `samples` as the one-row picture `name` of `kind` (one sample
// a pixel for gray, three for RGB).
inline void SaveRowPicture(const ScratchFolder& folder, const std::string& name, const std::vector<uint8_t>& samples,
                           pxio::PictureKind kind = pxio::PictureKind::Rgb) {
    const size_t perPixel = kind == pxio::PictureKind::Gray ? 1 : 3;
    ASSERT_EQ(samples.size() % perPixel, 0u);
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, static_cast<int32_t>(samples.size() / perPixel), 1, kind, 8).ok());
    std::copy(samples.begin(), samples.end(), picture.Row(0));
    SaveTestPicture(folder.File(name), picture);
}

// Runs `subcommand` (with its options) from "in.png" into "out.png", which it
// must write; `out` receives it read back.
inline void RunFromInPng(const ScratchFolder& folder, const std::vector<std::string>& subcommand, pxio::Picture& out) {
    std::vector<std::string> args = subcommand;
    args.insert(args.end(), {"in.png", "out.png"});
    const ToolResult result = RunPxcolor(folder, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    out = LoadTestPicture(folder.File("out.png"));
}

// Saves the samples `in` (red, green, blue of each pixel) as the one-row 8-bit
// picture "in.png", runs `args` from it into "out.png" and expects `want`.
inline void ExpectOneRowRun(const ScratchFolder& folder, const std::vector<std::string>& subcommand,
                            const std::vector<uint8_t>& in, const std::vector<uint8_t>& want) {
    ASSERT_EQ(in.size(), want.size());
    ASSERT_NO_FATAL_FAILURE(SaveRowPicture(folder, "in.png", in));
    pxio::Picture out;
    ASSERT_NO_FATAL_FAILURE(RunFromInPng(folder, subcommand, out));
    ASSERT_EQ(out.pixels.size(), want.size());
    EXPECT_EQ(out.pixels, want);
}

// Saves the 16-bit samples `in` as the one-row picture "in.png" of `kind` (one
// sample a pixel for gray, three for RGB), runs `subcommand` from it into
// "out.png" and expects a 16-bit picture of `outKind` holding `want`.
inline void ExpectSixteenBitRowRun(const ScratchFolder& folder, const std::vector<std::string>& subcommand,
                                   pxio::PictureKind kind, const std::vector<uint16_t>& in, pxio::PictureKind outKind,
                                   const std::vector<uint16_t>& want) {
    const size_t perPixel = kind == pxio::PictureKind::Gray ? 1 : 3;
    ASSERT_EQ(in.size() % perPixel, 0u);
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, static_cast<int32_t>(in.size() / perPixel), 1, kind, 16).ok());
    for (size_t i = 0; i < in.size(); ++i) PutWord(picture.Row(0) + 2 * i, in[i]);
    SaveTestPicture(folder.File("in.png"), picture);
    pxio::Picture out;
    ASSERT_NO_FATAL_FAILURE(RunFromInPng(folder, subcommand, out));
    ASSERT_EQ(out.kind, outKind);
    ASSERT_EQ(out.bitsPerSample, 16);
    ASSERT_EQ(out.pixels.size(), 2 * want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(GetWord(out.Row(0) + 2 * i), want[i]) << i;
}

struct HelpText {
    const char* command;
    const char* text;
};

// The help of each command succeeds and holds its text.
inline void ExpectHelpTexts(std::initializer_list<HelpText> texts) {
    ScratchFolder folder;
    for (const HelpText& c : texts) {
        const ToolResult result = RunPxcolor(folder, {c.command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << c.command;
        EXPECT_NE(result.out.find(c.text), std::string::npos) << c.command << ": " << c.text << "\n" << result.out;
    }
}

// The gallery at 64 x 48 writes each of the tiles at that width.
inline void ExpectGalleryTiles(std::initializer_list<const char*> tiles) {
    ScratchFolder folder;
    const ToolResult result = RunPxcolor(folder, {"gallery", "--size", "64x48", "-q", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* name : tiles) {
        EXPECT_EQ(LoadTestPicture(folder.File(std::string("sheet/") + name)).width, 64) << name;
    }
}

// ---- Suites the subcommand tests share ------------------------------------------------
// A test file instantiates them with its own rows under its own prefix:
//   INSTANTIATE_TEST_SUITE_P(Hue, SubcommandRun, ::testing::Values(RunCase{...}, ...), CaseName<RunCase>);
// their tests are in SubcommandSuitesTest.cpp.

// Each row writes its picture at both depths (ExpectWritesAtBothDepths).
class SubcommandRun : public ::testing::TestWithParam<RunCase> {};

// Each row is refused (ExpectRefusal) and leaves the folder as it was: with
// "gray.png" and the row's inputs only.
class SubcommandRefused : public ::testing::TestWithParam<RefusedCase> {};

// Each row's one-row picture comes out as worked out by hand (ExpectOneRowRun).
class OneRowRun : public ::testing::TestWithParam<OneRowCase> {};

}  // namespace pxtest
