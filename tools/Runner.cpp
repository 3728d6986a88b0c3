// Running one operation from INPUT to OUTPUT, and describing a picture.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Takes a command from its options to a saved picture. RunOperation turns one operation into a
// step, and RunSteps judges options, formats and names before a picture is opened. Then RunFile
// handles a single file, or RunBatch shares many among threads that call RunFile for each.
// CallOperation cuts large pixel-wise work into bands, so that progress and a signal get their
// turn in between. Errors travel up as an optional Failure, empty on success, and Report turns
// them into a printed line and an exit code. RunInfo goes its own way: it loads a description and
// prints it.
Failure Prefixed(const std::string& command, Failure failure) {
    failure.message = command + ": " + failure.message;
    return failure;
}

// The same name stands for both standard streams, so the caller has to say which side it means.
std::string Shown(const std::string& name, bool output) {
    if (name != kStandardStream) return name;
    return output ? "standard output" : "standard input";
}

// Compares device and inode instead of the names, so ./a.png, a.png and a link to it count as one
// file. If either cannot be looked up the answer is false, as for an output that does not exist
// yet.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// What a failure status means for this run, beyond its name.
std::string StatusDetail(int32_t status, const Operation& operation, const BitmapDescriptor& bitmap, const Args& args) {
    // An invalid parameter is explained from the arguments and the picture, since the status alone
    // does not say which value was wrong.
    return status == StatusInvalidParameter ? ExplainInvalidParameter(operation, bitmap, args) : ExplainStatus(status);
}

std::string DescribeBitmap(const BitmapDescriptor& bitmap) {
    const int32_t bits = bitmap.bitsPerPixel;
    const std::string depth = std::to_string(bits) + " bits per pixel";
    // Gray is tested before the palette case below, because an 8-bit picture with a gray palette
    // would otherwise be described as a palette one.
    if (bitmap.order == OrderGray || IsGrayscaleBitmap(&bitmap) != 0) {
        if (bits == 8) return depth + ", gray (levels through its gray palette)";
        std::string text = depth + ", gray";
        // A highBit of -1 marks a picture without a stated range of significant bits, so nothing
        // is printed about it.
        if (bitmap.highBit != -1) {
            text += ", significant bits " + std::to_string(bitmap.lowBit) + " to " + std::to_string(bitmap.highBit);
        }
        return text;
    }
    if (bits <= 8) return depth + ", palette";
    if (bits == 16) return depth + ", 5-5-5 color";
    const std::string order = bitmap.order == OrderRgb ? "red first" : "blue first";
    // 48 bits are three samples of 16 and 64 are four; the other depths that get here have 8 bits
    // per sample.
    const int32_t sample = bits == 48 || bits == 64 ? 16 : 8;
    const std::string fourth = bits == 32 || bits == 64 ? ", with a fourth (alpha) sample" : "";
    return depth + ", color, " + std::to_string(sample) + " bits per sample, " + order + fourth;
}

// What info describes: a file from its header alone (its pixels are never
// decoded), or a built-in picture as any run makes it.
std::optional<Failure> LoadDescription(const std::string& file, const InputOptions& input, pxio::ImageFile& image,
                                       std::string& source) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    if (file.rfind("builtin:", 0) == 0) return LoadInput(file, input, image, &source);
    pxio::LoadOptions load;
    load.maxPixels = input.maxPixels;
    load.page = input.page;
    load.headerOnly = true;
    const bool stream = file == kStandardStream;
    const pxio::Status status =
        stream ? pxio::LoadImageStream(STDIN_FILENO, load, image) : pxio::LoadImageFile(file, load, image);
    if (!status.ok()) return Failure{kExitFile, Shown(file, false) + ": " + status.message()};
    source = std::string(pxio::FormatName(image.format)) + (stream ? " file from standard input" : " file");
    return std::nullopt;
}

std::optional<Failure> ParseFormat(const std::string& text, std::optional<pxio::FileFormat>& format) {
    // No --format is not an error: the result stays empty, and the name or the input decides
    // later.
    if (text.empty()) return std::nullopt;
    static const std::pair<const char*, pxio::FileFormat> kNames[] = {{"png", pxio::FileFormat::Png},
                                                                      {"jpeg", pxio::FileFormat::Jpeg},
                                                                      {"jpg", pxio::FileFormat::Jpeg},
                                                                      {"tiff", pxio::FileFormat::Tiff},
                                                                      {"tif", pxio::FileFormat::Tiff}};
    for (const auto& [name, value] : kNames) {
        // The comparison is exact, so PNG in capitals is refused.
        if (text == name) {
            format = value;
            return std::nullopt;
        }
    }
    return Failure{kExitUsage, "--format: '" + text + "' is not one of png, jpeg, tiff"};
}

// The output's format when it is known before the input is read: --format,
// else the name's extension. Standard output, and with `inputsFormat` a name
// without a known extension, take the input's (left empty here).
std::optional<Failure> FixedFormat(const std::string& output, const std::optional<pxio::FileFormat>& chosen,
                                   bool inputsFormat, std::optional<pxio::FileFormat>& format) {
    // Start from --format, which stands when the output is a stream or its name has no known
    // extension.
    format = chosen;
    if (output == kStandardStream) return std::nullopt;
    pxio::FileFormat named;
    const bool known = pxio::FormatFromPath(output, &named);
    // A name and --format that disagree are refused instead of one winning: --format jpeg with
    // out.png would give a file whose name misstates its content.
    if (chosen && known && named != *chosen) {
        return Failure{kExitUsage, std::string("--format ") + pxio::FormatName(*chosen) + " does not match the name '" +
                                       output + "', a " + pxio::FormatName(named) + " name"};
    }
    if (known) format = named;
    // Left empty for a batch file with an unknown extension, for which RunFile uses the format of
    // the input it has loaded. A single output gets the error below instead.
    if (format || inputsFormat) return std::nullopt;
    return Failure{kExitUsage, "cannot tell the format of '" + output + "': name it .png, .jpg, .jpeg, .tif or .tiff"};
}

// An existing output that a save would refuse, refused before any work.
std::optional<Failure> CheckOutput(const std::string& output, bool force) {
    const pxio::Status status = pxio::CheckOutputFile(output, force);
    if (status.ok()) return std::nullopt;
    // The hint depends on the exact wording of pxio's message, as it does after a save in RunFile.
    // If that wording changes, both comparisons must follow.
    const bool readOnly = status.message() == "is not writable";
    return Failure{kExitFile, output + ": " + status.message() + (readOnly ? " (--force replaces it)" : "")};
}

// DIR/<name> for each input of a batch, refusing what cannot be one.
std::optional<Failure> BatchOutputs(const RunOptions& options, std::vector<std::string>& outputs) {
    if (options.inputs.empty()) return Failure{kExitUsage, "--output-dir needs input files after it (FILE...)"};
    std::map<std::string, std::string> byName;
    // back() needs a folder name that is not empty, which RunSteps checks before calling. "out"
    // becomes "out/", while "/" stays as it is.
    const std::string folder = options.outputDir.back() == '/' ? options.outputDir : options.outputDir + "/";
    for (const std::string& input : options.inputs) {
        if (input == kStandardStream || input.rfind("builtin:", 0) == 0) {
            return Failure{kExitUsage, "'" + input + "' has no file name to write in --output-dir: give files"};
        }
        // Folders of the input are dropped: a/b.png gives b.png. A name ending in a slash gives an
        // empty one, refused below with the two dot names, which are folders.
        const size_t slash = input.find_last_of('/');
        const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") {
            return Failure{kExitUsage, "'" + input + "' is not a file name"};
        }
        // emplace keeps the first input under a name, so the message can show both: a/x.png and
        // b/x.png would each become x.png in the folder. The same input given twice is refused
        // too.
        if (const auto [at, added] = byName.emplace(name, input); !added) {
            return Failure{kExitUsage,
                           "'" + at->second + "' and '" + input + "' would both be written to " + folder + name};
        }
        // Appended in input order, because RunSteps and RunBatch pair inputs[i] with outputs[i].
        outputs.push_back(folder + name);
    }
    return std::nullopt;
}

// The line of a batch's failed file: it names the file.
std::string FileLine(const std::string& input, const std::string& output, const std::string& message) {
    // Messages from loading and saving may begin with a file name already; a second one is not put
    // in front of them.
    const bool named = message.rfind(input + ":", 0) == 0 || message.rfind(output + ":", 0) == 0;
    return named ? message : input + ": " + message;
}

// Loads INPUT, runs the steps and saves to OUTPUT (none for a measurement)
// in `format`, else the input's. Progress and cancelling through `progress`.
std::optional<Failure> RunFile(const std::string& command, const std::vector<Step>& steps, const std::string& input,
                               const std::string& output, std::optional<pxio::FileFormat> format,
                               const RunOptions& options, ProgressScope& progress) {
    // A batch's notes name their file.
    const std::string about = options.outputDir.empty() ? std::string() : input + ": ";
    pxio::ImageFile image;
    if (auto failure = LoadInput(input, options.in, image)) return failure;
    for (const std::string& note : image.notes) Note(about + note, options.quiet);
    // A measurement counts as one when it is the sole step. RunSteps applies the same test to
    // decide whether an output is needed, so the two must agree.
    const bool measures = steps.size() == 1 && steps.front().operation->measures;
    // A plain conversion has no steps and thus nothing that a region could limit.
    if (!steps.empty()) {
        if (auto failure = ApplyRegion(options.region, options.in, image.bitmap.get(), command)) return failure;
    }
    const int32_t count = static_cast<int32_t>(steps.size());
    for (int32_t i = 0; i < count; ++i) {
        const Operation& operation = *steps[i].operation;
        // One operation names itself; the steps of a chain are named by their place.
        const std::string label = command == operation.name
                                      ? command
                                      : command + ": step " + std::to_string(i + 1) + " (" + operation.name + ")";
        // A copy, because resolving writes into the arguments while the steps are shared by all
        // threads of a batch, and the next file may have another depth.
        Args args = steps[i].args;
        // Sample values are judged against the picture's depth, as the step finds it.
        ResolveArgs(operation, *image.bitmap, args);
        // RunOperation checks ranges once without a picture; this time limits that depend on the
        // picture can be judged as well.
        if (auto failure = CheckRanges(operation, args, image.bitmap.get())) return Prefixed(label, *failure);
        // Gives the step its share of the bar: with the second of two steps half done, Overall
        // yields (1 * 100 + 50) / 2 = 75.
        progress.SetStep(i, count);
        const int32_t status = CallOperation(operation, image.bitmap.get(), args, progress);
        // Asked before the status is looked at, because a signal makes the status callback and
        // CallOperation answer with a failure status, which would be reported as an error of the
        // operation. A step that still finished counts as cancelled too.
        if (Interrupted()) return Failure{kExitCancelled, command + ": cancelled"};
        if (status != StatusSuccess) {
            std::string line = label + ": " + DescribeStatus(status);
            // Explained with the resolved arguments, the ones the call was given.
            const std::string detail = StatusDetail(status, operation, *image.bitmap, args);
            if (!detail.empty()) line += ": " + detail;
            return Failure{kExitOperation, line};
        }
        // Operations on small pictures may report nothing of their own.
        progress.Update(progress.Overall(100));
    }
    // A measurement has no output, so it ends before a format is chosen.
    if (measures) return std::nullopt;
    // Catches a signal that came during loading when there are no steps, since the check in the
    // loop did not run then.
    if (Interrupted()) return Failure{kExitCancelled, command + ": cancelled"};

    const pxio::FileFormat written = format ? *format : image.format;
    pxio::SaveOptions save;
    // RunSteps has tried these options for formats known in advance. Where the format comes from
    // the input, this is the first time they are judged.
    if (const pxio::Status set = pxio::SetCompression(options.compression, options.subsampling, written, save);
        !set.ok()) {
        return Failure{kExitUsage, command + ": " + set.message()};
    }
    save.jpegQuality = options.quality;
    // Saving gets the same question to ask, so a signal can end a long write as well.
    save.cancelled = Interrupted;
    save.replaceReadOnly = options.force;
    std::vector<std::string> notes;
    const pxio::Status saved =
        output == kStandardStream
            ? pxio::SaveImageStreamFrom(STDOUT_FILENO, written, *image.bitmap, image, save, &notes)
            : pxio::SaveImageFileAs(output, written, *image.bitmap, image, save, &notes);
    if (!saved.ok()) {
        // A save ended by a signal also comes back as not ok, so cancelling is ruled out before
        // the message is taken for a file error.
        if (Interrupted()) return Failure{kExitCancelled, command + ": cancelled"};
        const bool readOnly = saved.message() == "is not writable";
        return Failure{kExitFile,
                       Shown(output, true) + ": " + saved.message() + (readOnly ? " (--force replaces it)" : "")};
    }
    // Notes on the save are printed after it succeeded; a failed one gives its error line alone.
    for (const std::string& note : notes) Note(about + note, options.quiet);
    return std::nullopt;
}

// The files of a batch, `options.jobs` at a time, each job on a thread of
// its own with its own library settings. Every file is tried; a failed one
// says so in one line and leaves no output.
int RunBatch(const std::string& command, const std::vector<Step>& steps, const std::vector<std::string>& inputs,
             const std::vector<std::string>& outputs, const std::vector<std::optional<pxio::FileFormat>>& formats,
             const RunOptions& options) {
    struct stat folder {};
    if (::stat(options.outputDir.c_str(), &folder) != 0) {
        // Makes the last folder of the path alone: for a/b, a must exist. The mode is narrowed by
        // the process's umask.
        if (::mkdir(options.outputDir.c_str(), 0777) != 0) {
            return Report({kExitFile, options.outputDir + ": cannot make the folder: " + std::strerror(errno)});
        }
    } else if (!S_ISDIR(folder.st_mode)) {
        return Report({kExitFile, options.outputDir + ": is not a folder"});
    }
    const size_t files = inputs.size();
    // At least one job and no more than there are files: 8 jobs for 3 files become 3. BatchOutputs
    // refuses an empty list, so the upper bound is 1 or more, as clamp requires.
    const int32_t jobs =
        static_cast<int32_t>(std::clamp<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), 1, files));
    // One slot for each file, written by the thread that took its index and read after the threads
    // are joined, which is why it needs no lock.
    std::vector<std::optional<Failure>> failures(files);
    std::atomic<size_t> next{0};
    // Must outlive the threads, which draw through it; they are joined before this function
    // returns.
    BatchProgress batch(command, static_cast<int32_t>(files), jobs, options.quiet);
    auto work = [&](int32_t job) {
        // The atomic increment gives an index to one job alone, and a job that finishes early
        // takes the next file. After a signal no further file is started.
        for (size_t i = next++; i < files && !Interrupted(); i = next++) {
            // An exception that left a thread's function would end the whole program. Here it
            // becomes the failure of one file and the job goes on.
            try {
                failures[i] = CheckOutput(outputs[i], options.force);
                if (!failures[i]) {
                    // The scope lasts for one file and takes its status callback away before
                    // FileDone resets the job's percentage.
                    ProgressScope progress(batch, job);
                    failures[i] = RunFile(command, steps, inputs[i], outputs[i], formats[i], options, progress);
                }
            } catch (const std::exception& error) {
                failures[i] = Failure{kExitInternal, std::string("internal error: ") + error.what()};
            }
            // Cancelled files stay silent here, as one line after the join speaks for the whole
            // batch.
            if (failures[i] && failures[i]->exitCode != kExitCancelled) {
                PrintLine("pxcolor: " + FileLine(inputs[i], outputs[i], failures[i]->message));
            }
            // Failed files count as done too, otherwise the bar could not reach its end.
            batch.FileDone(job);
        }
    };
    std::vector<std::thread> threads;
    // A single job runs on the calling thread below and keeps the library settings already in
    // force.
    if (jobs > 1) {
        for (int32_t job = 0; job < jobs; ++job) {
            try {
                threads.emplace_back([&work, &options, job] {
                    SetThreadCount(options.jobThreads);
                    work(job);
                });
            } catch (const std::system_error&) {
                break;  // the jobs started do the rest
            }
        }
    }
    // Reached with one job, or when not even the first thread could be started: the files are then
    // done here, one after another.
    if (threads.empty()) work(0);
    for (std::thread& thread : threads) thread.join();

    if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
    size_t failed = 0;
    int exitCode = kExitSuccess;
    // The first failure in the order of the inputs sets the exit code, whichever file failed first
    // in time, so the result does not depend on how the threads ran.
    for (const std::optional<Failure>& failure : failures) {
        if (!failure) continue;
        if (failed++ == 0) exitCode = failure->exitCode;
    }
    if (failed == 0) return kExitSuccess;
    Report({exitCode, command + ": " + std::to_string(failed) + " of " + std::to_string(files) + " files failed"});
    return exitCode;
}

// Stored row of display row y.
int32_t StoredRowOf(const BitmapDescriptor& bitmap, int32_t y) {
    // In a bottom-up picture of 100 rows, display row 0 is stored row 99. Regions are given in
    // display rows, while pixel memory is reached by stored rows, so CallOperation converts
    // between them.
    return bitmap.viewPerspective == ViewBottomLeft ? bitmap.height - 1 - y : y;
}

}  // namespace

// Runs a pixel-wise operation in bands of about bandPixels pixels by setting the region to one
// band after another; other operations get a single call. The picture's region is overwritten on
// the way and put back at the end, also after a failed or interrupted band. Bands that are already
// done stay changed when a later one fails, so after any status but success the picture is to be
// dropped, as RunFile does.
int32_t CallOperation(const Operation& operation, BitmapDescriptor* bitmap, const Args& args, ProgressScope& progress,
                      int64_t bandPixels) {
    // Palette and gray pictures of 8 bits or fewer change through their
    // palette, and 16-bit gray ones may change depth: one call each.
    PxRect bounds{};
    // The last test also fills in the bounds used below. If they cannot be had, the operation is
    // called once and reports its own status.
    if (!operation.pixelwise || bitmap->bitsPerPixel < 24 || GetRegionBounds(bitmap, 0, &bounds) != StatusSuccess) {
        return operation.call(bitmap, args);
    }
    const int32_t width = bounds.right - bounds.left;
    const int32_t rows = bounds.bottom - bounds.top;
    // With 1000000 pixels to a band, a width of 4000 gives 250 rows. A picture wider than a band
    // would give 0 rows and is raised to 1, and the inner max keeps an empty width from dividing
    // by zero.
    const int32_t bandRows = static_cast<int32_t>(
        std::clamp<int64_t>(bandPixels / std::max<int32_t>(width, 1), 1, std::numeric_limits<int32_t>::max()));
    if (rows <= bandRows) return operation.call(bitmap, args);
    // Rounded up so that the last, shorter band counts: 1000 rows in bands of 300 make 4.
    const int32_t count = (rows + bandRows - 1) / bandRows;

    // A region that is not its whole bounding rectangle (an ellipse, a mask):
    // each band runs on its rectangle and the pixels outside the region get
    // their bytes back, which for a pixel-wise operation is what one call
    // leaves. (Setting a mask region for each band would scan the whole
    // picture each time.)
    const bool hadRegion = BitmapHasRegion(bitmap) != 0;
    uint32_t area = 0;
    GetRegionArea(bitmap, &area);
    // A region that fills its bounds has exactly width times rows pixels and needs no restoring.
    // The product is taken in 64 bits, where a large picture does not overflow.
    const bool shaped = hadRegion && area != static_cast<uint64_t>(width) * static_cast<uint64_t>(rows);
    // A whole number, since depths below 24 bits have returned already.
    const size_t pixelBytes = static_cast<size_t>(bitmap->bitsPerPixel / 8);
    const size_t lineBytes = static_cast<size_t>(bitmap->bytesPerLine);
    std::vector<uint8_t> inside;  // the region's pixels within its bounds, one byte each
    std::vector<uint8_t> saved;   // a band's stored rows before the call
    if (shaped) {
        inside.resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
        // Room for one band, reused by the next, so the extra memory does not grow to a copy of
        // the picture.
        saved.resize(static_cast<size_t>(bandRows) * lineBytes);
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* flags = inside.data() + static_cast<size_t>(y) * width;
            for (int32_t x = 0; x < width; ++x) {
                // Read before the loop below, because setting the first band's rectangle replaces
                // the region being asked about. The point is given as row, then column.
                flags[x] = IsPointInRegion(bitmap, bounds.top + y, bounds.left + x) != 0 ? 255 : 0;
            }
        }
    }

    int32_t status = StatusSuccess;
    for (int32_t i = 0; i < count && status == StatusSuccess; ++i) {
        // The status only has to differ from success: RunFile asks Interrupted first and reports a
        // cancelled run.
        if (Interrupted()) {
            status = StatusFailure;
            break;
        }
        const int32_t top = bounds.top + i * bandRows;
        // The last band ends with the region: for rows 0 to 1000 in bands of 300 it covers 900 to
        // 1000.
        const int32_t bottom = std::min(top + bandRows, bounds.bottom);
        // The library reports 0 to 100 for each call. With the band set, half of the second of
        // four bands counts as (1 * 100 + 50) / 4 = 37 percent of the step.
        progress.SetBand(i, count);
        for (int32_t y = top; shaped && y < bottom; ++y) {
            // Has to come before the call, which changes these rows. They are kept in display
            // order, the order in which they are read back below.
            GetBitmapRow(bitmap, saved.data() + static_cast<size_t>(y - top) * lineBytes, StoredRowOf(*bitmap, y),
                         static_cast<uint32_t>(lineBytes));
        }
        const PxRect rect{bounds.left, top, bounds.right, bottom};
        status = SetBitmapRegionRect(bitmap, &rect);
        if (status == StatusSuccess) status = operation.call(bitmap, args);
        // Runs whatever the status is, so that a call that failed halfway leaves no change outside
        // the region either.
        for (int32_t y = top; shaped && y < bottom; ++y) {
            const uint8_t* flags = inside.data() + static_cast<size_t>(y - bounds.top) * width;
            const uint8_t* before = saved.data() + static_cast<size_t>(y - top) * lineBytes;
            uint8_t* row =
                static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(StoredRowOf(*bitmap, y)) * lineBytes;
            for (int32_t x = 0; x < width; ++x) {
                if (flags[x] != 0) continue;
                // Flags count from the left edge of the bounds, stored rows from the left edge of
                // the picture; bounds.left makes up the difference.
                const size_t at = static_cast<size_t>(bounds.left + x) * pixelBytes;
                std::memcpy(row + at, before + at, pixelBytes);
            }
        }
        if (status == StatusSuccess) progress.Update(progress.Overall(100));
    }
    // One band again, so that later percentages are not squeezed into the last band's share.
    progress.SetBand(0, 1);

    // The user's region as it was.
    if (!hadRegion) {
        // The bands have left a rectangle behind, and without this the next step would change the
        // last band alone.
        ClearBitmapRegion(bitmap);
    } else if (!shaped) {
        // The region filled its bounds, so this rectangle holds the same pixels, whatever kind of
        // region it was.
        SetBitmapRegionRect(bitmap, &bounds);
    } else {
        pxio::BitmapPtr mask = pxio::NewBitmapRecord();
        // Starts as zeros and is written within the bounds alone, so columns outside them stay 0
        // in each row put into the mask.
        std::vector<uint8_t> row(static_cast<size_t>(bitmap->width));
        if (mask && AllocateBitmap(mask.get(), PX_BITMAP_RECORD_SIZE, 0, bitmap->width, bitmap->height, 8, OrderGray,
                                   nullptr, ViewTopLeft, nullptr, 0) == StatusSuccess) {
            for (int32_t y = 0; y < rows; ++y) {
                std::copy_n(inside.data() + static_cast<size_t>(y) * width, width, row.data() + bounds.left);
                // The mask is made top-down, so its stored rows are the display rows in which the
                // flags were collected.
                PutBitmapRow(mask.get(), row.data(), bounds.top + y, static_cast<uint32_t>(row.size()));
            }
            SetBitmapRegionMask(bitmap, mask.get());
        }
    }
    return status;
}

// No operation means a plain conversion: the step list stays empty and RunFile just loads and
// saves. Ranges are checked here without a picture, so that a plainly wrong value is refused
// before a file is read, and again in RunFile with one.
int RunOperation(const Operation* operation, const std::map<std::string, std::string>& typed,
                 const RunOptions& options) {
    const std::string command = operation != nullptr ? operation->name : "convert";
    std::vector<Step> steps;
    if (operation != nullptr) {
        Step& step = steps.emplace_back();
        step.operation = operation;
        if (auto failure = ParseArgs(*operation, typed, step.args)) return Report(Prefixed(command, *failure));
        if (auto failure = CheckRanges(*operation, step.args, nullptr)) return Report(Prefixed(command, *failure));
    }
    return RunSteps(command, steps, options);
}

// Refuses what can be told from options and names first, then installs the signal handler and
// starts the work. The order matters to the user: a mistyped option costs no loading time, and
// Ctrl-C acts in its usual way until the work begins.
int RunSteps(const std::string& command, const std::vector<Step>& steps, const RunOptions& options) {
    if (auto failure = CheckRegionOptions(options.region)) return Report(Prefixed(command, *failure));
    // A measurement writes nothing.
    const bool measures = steps.size() == 1 && steps.front().operation->measures;
    std::optional<pxio::FileFormat> chosen;
    if (auto failure = ParseFormat(options.format, chosen)) return Report(Prefixed(command, *failure));
    // JPEG quality is checked whatever the format, except for a measurement, which saves nothing.
    if (!measures && (options.quality < 1 || options.quality > 100)) {
        return Report({kExitUsage, command + ": --quality must be 1 to 100"});
    }
    // A single input becomes a list of one, so the checks below serve both kinds of run.
    const std::vector<std::string> inputs =
        options.outputDir.empty() ? std::vector<std::string>{options.input} : options.inputs;
    std::vector<std::string> outputs;
    if (!options.outputDir.empty()) {
        if (auto failure = BatchOutputs(options, outputs)) return Report(Prefixed(command, *failure));
    } else if (!measures) {
        outputs.push_back(options.output);
    }
    // What can be told before any picture is read.
    std::vector<std::optional<pxio::FileFormat>> formats(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        // A batch may leave a format open for its input to decide; a single named output may not.
        if (auto failure = FixedFormat(outputs[i], chosen, !options.outputDir.empty(), formats[i])) {
            return Report(Prefixed(command, *failure));
        }
        if (formats[i]) {
            // A trial whose result is dropped: it finds compression options that do not suit the
            // format, and RunFile sets them again for the real save.
            pxio::SaveOptions save;
            if (const pxio::Status set =
                    pxio::SetCompression(options.compression, options.subsampling, *formats[i], save);
                !set.ok()) {
                return Report({kExitUsage, command + ": " + set.message()});
            }
        }
        if (inputs[i] != kStandardStream && outputs[i] != kStandardStream && SameFile(inputs[i], outputs[i])) {
            return Report({kExitUsage, command + ": " +
                                           (options.outputDir.empty()
                                                ? std::string("OUTPUT must not be the INPUT file")
                                                : "'" + outputs[i] + "' would be the input file '" + inputs[i] + "'") +
                                           " (the input is never changed)"});
        }
    }
    // The first output is enough to look at, since those of a batch begin with their folder and a
    // single run has one at most.
    if (!outputs.empty() && outputs.front() == kStandardStream && ::isatty(STDOUT_FILENO) != 0) {
        return Report({kExitUsage, command + ": standard output is a terminal: send it to a file or a pipe"});
    }
    // The list has a first element here: a single run puts one in, and BatchOutputs has refused an
    // empty batch.
    if (inputs.front() == kStandardStream) {
        if (::isatty(STDIN_FILENO) != 0) {
            return Report({kExitUsage, command + ": standard input is a terminal: send a picture into it"});
        }
        if (options.region.mask == kStandardStream) {
            return Report({kExitUsage, command + ": standard input is read once: INPUT and --mask cannot both be -"});
        }
    }
    InstallInterruptHandler();

    if (options.outputDir.empty()) {
        const std::string output = measures ? std::string() : outputs.front();
        // A batch makes this check for each file in its own job, where a refusal stops that file
        // and not the others.
        if (!measures && output != kStandardStream) {
            if (auto failure = CheckOutput(output, options.force)) return Report(*failure);
        }
        ProgressScope progress(command, options.quiet);
        // The list of formats is empty for a measurement, so front() must not be reached then.
        const auto failure = RunFile(command, steps, inputs.front(), output, measures ? std::nullopt : formats.front(),
                                     options, progress);
        // The bar may still be on screen here. PrintLine moves it below the error line, and the
        // end of `progress` wipes it.
        return failure ? Report(*failure) : kExitSuccess;
    }
    return RunBatch(command, steps, inputs, outputs, formats, options);
}

// Everything that can fail is done before the first line is printed, so a failed run leaves
// standard output empty.
int RunInfo(const std::string& file, const InputOptions& input, const RegionOptions& region) {
    if (auto failure = CheckRegionOptions(region)) return Report(Prefixed("info", *failure));
    pxio::ImageFile image;
    std::string source;
    if (auto failure = LoadDescription(file, input, image, source)) return Report(*failure);
    if (auto failure = ApplyRegion(region, input, image.bitmap.get(), "info")) return Report(*failure);
    const BitmapDescriptor& bitmap = *image.bitmap;
    std::printf("file:     %s\n", file.c_str());
    std::printf("source:   %s (%s)\n", source.c_str(), image.fileKind.c_str());
    // Both sides are widened before they are multiplied: 70000 x 70000 is 4900000000, more than 32
    // bits hold.
    std::printf("size:     %d x %d (%llu pixels)\n", bitmap.width, bitmap.height,
                static_cast<unsigned long long>(bitmap.width) * static_cast<unsigned long long>(bitmap.height));
    std::printf("bitmap:   %s\n", DescribeBitmap(bitmap).c_str());
    if (bitmap.bitsPerPixel <= 8 && bitmap.colorCount > 0) {
        std::printf("palette:  %u entries\n", bitmap.colorCount);
    } else {
        std::printf("palette:  none\n");
    }
    if (image.iccProfile.empty()) {
        std::printf("profile:  none\n");
    } else {
        // An ICC header keeps its color space as four characters at offset 16, such as 'RGB ' with
        // its trailing space. A profile shorter than 20 bytes does not reach the end of them and
        // shows a question mark.
        const std::string space = image.iccProfile.size() >= 20
                                      ? std::string(reinterpret_cast<const char*>(image.iccProfile.data()) + 16, 4)
                                      : std::string("?");
        std::printf("profile:  ICC, %zu bytes, color space '%s'\n", image.iccProfile.size(), space.c_str());
    }
    for (const std::string& line : pxio::DescribeImageFile(image)) std::printf("%s\n", line.c_str());
    if (BitmapHasRegion(&bitmap) != 0) {
        PxRect bounds{};
        uint32_t area = 0;
        GetRegionBounds(&bitmap, 0, &bounds);
        GetRegionArea(&bitmap, &area);
        // Right and bottom lie one past the last pixel, so a plain difference is the size: columns
        // 10 to 30 are 20 wide. The pixel count can be smaller than width times height when the
        // region is not a rectangle.
        std::printf("region:   %d,%d,%d,%d (x, y, width, height of its bounds), %u pixels\n", bounds.left, bounds.top,
                    bounds.right - bounds.left, bounds.bottom - bounds.top, area);
    } else {
        std::printf("region:   none (the whole picture)\n");
    }
    return kExitSuccess;
}

}  // namespace pxcli
