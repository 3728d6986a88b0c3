// The color planes subcommands, which read or write several pictures and so
// stand outside the operation table: separate (one picture into a gray
// file per plane) and merge (gray planes into one picture), and the strip of
// planes the gallery shows.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {

// A color space of separate and merge: its name, the library's mode and the
// names of its planes in their order.
struct PlanesMode {
    const char* name;
    int32_t mode;
    std::vector<const char*> planes;
};
// Every mode, in the order of the help.
const std::vector<PlanesMode>& PlanesModes();

// The plane records of one separation (up to four), released at the end.
struct Planes {
    BitmapDescriptor records[4];
    BitmapDescriptor* pointers[4];
    Planes() {
        std::memset(records, 0, sizeof records);
        for (int32_t k = 0; k < 4; ++k) pointers[k] = &records[k];
    }
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;
    ~Planes() {
        for (BitmapDescriptor& record : records) {
            if (record.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&record);
        }
    }
};

// The modes by name, with their planes, for --help.
extern const char* const kPlanesModesHelp;

// pxcolor separate --mode NAME INPUT OUTPUT_PREFIX: writes
// OUTPUT_PREFIX-<plane>.<ext> for each plane (ext from OUTPUT_PREFIX when it
// names a format, else png).
int RunSeparate(const std::string& mode, const std::string& input, const std::string& prefix,
                const InputOptions& options, bool quiet);
// pxcolor merge --mode NAME PLANE... OUTPUT.
int RunMerge(const std::string& mode, const std::vector<std::string>& planes, const std::string& output,
             const InputOptions& options, bool quiet);

// The planes of a gallery strip: the HSV planes of `picture` side by side
// (a gap between them), as a new gray bitmap; null when it cannot be made.
pxio::BitmapPtr SeparationStrip(const BitmapDescriptor& picture, std::string& caption);

}  // namespace pxcli
