// Error lines, notes and the names of the library's statuses.
#include "tools/Cli.h"

namespace pxcli {

// Puts failures and notes on standard error through PrintLine, so they do not collide with the
// progress bar, and turns status numbers into words. Report also returns the exit code, which lets
// a caller print and leave in one statement; after SIGINT (2) a cancelled run gives 130.
// DescribeStatus names a status, and ExplainStatus adds a reason where it has one.
int Report(const Failure& failure) {
    PrintLine("pxcolor: " + failure.message);
    // A cancelled run says which signal stopped it.
    return failure.exitCode == kExitCancelled ? CancelledExitCode() : failure.exitCode;
}

// Quiet silences notes, while Report prints errors regardless.
void Note(const std::string& text, bool quiet) {
    if (!quiet) PrintLine("pxcolor: note: " + text);
}

// An empty answer means there is nothing to add to the name, so callers test for it before
// appending.
std::string ExplainStatus(int32_t status) {
    switch (status) {
        case StatusInvalidBitmapKind:
            return "this operation needs a color picture";
        case StatusGray32NotSupported:
            return "32-bit gray pictures are not supported";
        case StatusSignedNotSupported:
            return "pictures with signed samples are not supported";
        case StatusNoMemory:
            return "not enough memory for this picture";
        default:
            return std::string();
    }
}

std::string DescribeStatus(int32_t status) {
    const char* name = nullptr;
    switch (status) {
        case StatusSuccess:
            name = "success";
            break;
        case 0:
            name = "stopped";
            break;
        case StatusNoMemory:
            name = "out of memory";
            break;
        case StatusFailure:
            name = "failure";
            break;
        case StatusInvalidBitmapKind:
            name = "invalid bitmap kind";
            break;
        case StatusInvalidParameter:
            name = "invalid parameter";
            break;
        case StatusInvalidStructSize:
            name = "invalid structure size";
            break;
        case StatusNullPointer:
            name = "null pointer";
            break;
        case StatusSignedNotSupported:
            name = "signed samples not supported";
            break;
        case StatusGray32NotSupported:
            name = "32-bit gray not supported";
            break;
        default:
            // An unlisted status still shows its number, which is appended below in every case.
            name = "status";
            break;
    }
    return std::string(name) + " (" + std::to_string(status) + ")";
}

}  // namespace pxcli
