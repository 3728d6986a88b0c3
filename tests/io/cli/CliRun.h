// Running the built pxcolor binary from a test: its exit code and what it
// printed, and the pictures it read and wrote.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IoTestSupport.h"

namespace pxtest {

struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs pxcolor with `args` in `folder`, standard output and error to files.
inline ToolResult RunPxcolor(const ScratchFolder& folder, const std::vector<std::string>& args) {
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
    ::waitpid(child, &status, 0);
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

}  // namespace pxtest
