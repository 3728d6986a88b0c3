// The tests of the suites the subcommand tests share (CliRun.h): each file
// instantiates them with its own rows.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace pxtest {

TEST_P(SubcommandRun, WritesThePictureAtBothDepths) {
    const RunCase& c = GetParam();
    ScratchFolder folder;
    if (c.inputs != nullptr) c.inputs(folder);
    ExpectWritesAtBothDepths(folder, c.args, c.changes);
}

TEST_P(SubcommandRefused, AnswerExitCodeAndNoOutput) {
    const RefusedCase& c = GetParam();
    ScratchFolder folder;
    pxio::Picture gray;
    ASSERT_NO_FATAL_FAILURE(SaveGrayInput(folder, gray));
    if (c.inputs != nullptr) c.inputs(folder);
    const std::vector<std::string> inputs = folder.Entries();
    ExpectRefusal(RunOnSampleUnlessGiven(folder, c.args), c.exitCode, c.line);
    EXPECT_EQ(FilesBesides(folder, inputs), std::vector<std::string>{});
}

TEST_P(OneRowRun, ComesOutAsWorkedOut) {
    const OneRowCase& c = GetParam();
    ScratchFolder folder;
    if (c.inputs != nullptr) c.inputs(folder);
    ExpectOneRowRun(folder, c.args, c.in, c.want);
}

}  // namespace pxtest
