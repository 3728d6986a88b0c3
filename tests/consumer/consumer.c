/*
 * A plain C program built only against the installed headers and library:
 * inverts a rectangle of a 24-bit bitmap and checks, byte for byte, that
 * nothing outside the rectangle changed. Runs once for each row order.
 */
#include <pxcolor.h>
#include <stdio.h>
#include <string.h>

enum { kWidth = 8, kHeight = 6, kRowBytes = kWidth * 3 };

/* The rectangle to invert, in display coordinates (right, bottom exclusive). */
static const PxRect kRect = {2, 1, 6, 4};

/* A distinct byte for every sample, so a shifted or swapped write shows. */
static uint8_t Sample(int row, int byteIndex) { return (uint8_t)(17 + 29 * row + 7 * byteIndex); }

static int Fail(const char* what, long have, long want) {
    fprintf(stderr, "consumer: %s: have %ld, want %ld\n", what, have, want);
    return 1;
}

/* The stored row that holds display row `row`. */
static int StoredRow(uint32_t viewPerspective, int row) {
    return viewPerspective == ViewBottomLeft ? kHeight - 1 - row : row;
}

static int CheckInvertRegion(uint32_t viewPerspective) {
    BitmapDescriptor bitmap;
    uint8_t buffer[kRowBytes];
    int32_t status;
    int row, column, channel, failures = 0;

    memset(&bitmap, 0, sizeof bitmap);
    status = AllocateBitmap(&bitmap, sizeof bitmap, 0, kWidth, kHeight, 24, OrderBgr, NULL, viewPerspective, NULL, 0);
    if (status != StatusSuccess) return Fail("AllocateBitmap status", status, StatusSuccess);
    if (bitmap.bytesPerLine < kRowBytes) return Fail("bytesPerLine", bitmap.bytesPerLine, kRowBytes);

    /* Stored rows are filled by display row so that the expectation below
     * reads in display terms whatever the row order. */
    for (row = 0; row < kHeight; ++row) {
        for (column = 0; column < kRowBytes; ++column) buffer[column] = Sample(row, column);
        status = PutBitmapRow(&bitmap, buffer, StoredRow(viewPerspective, row), kRowBytes);
        if (status != StatusSuccess) failures += Fail("PutBitmapRow status", status, StatusSuccess);
    }

    status = SetBitmapRegionRect(&bitmap, &kRect);
    if (status != StatusSuccess) failures += Fail("SetBitmapRegionRect status", status, StatusSuccess);
    if (!BitmapHasRegion(&bitmap)) failures += Fail("BitmapHasRegion", 0, 1);

    status = Px_InvertBitmap(&bitmap);
    if (status != StatusSuccess) failures += Fail("Px_InvertBitmap status", status, StatusSuccess);

    for (row = 0; row < kHeight; ++row) {
        memset(buffer, 0, sizeof buffer);
        status = GetBitmapRow(&bitmap, buffer, StoredRow(viewPerspective, row), kRowBytes);
        if (status != StatusSuccess) failures += Fail("GetBitmapRow status", status, StatusSuccess);
        for (column = 0; column < kWidth; ++column) {
            int inside = row >= kRect.top && row < kRect.bottom && column >= kRect.left && column < kRect.right;
            for (channel = 0; channel < 3; ++channel) {
                int index = column * 3 + channel;
                uint8_t want = inside ? (uint8_t)(255 - Sample(row, index)) : Sample(row, index);
                if (buffer[index] != want) {
                    fprintf(stderr, "consumer: view %u, row %d, column %d, byte %d: have %u, want %u (%s)\n",
                            viewPerspective, row, column, channel, buffer[index], want, inside ? "inside" : "outside");
                    ++failures;
                }
            }
        }
    }

    status = FreeBitmap(&bitmap);
    if (status != StatusSuccess) failures += Fail("FreeBitmap status", status, StatusSuccess);
    if (bitmap.imageData != NULL) failures += Fail("imageData after FreeBitmap", 1, 0);
    return failures;
}

int main(void) {
    int failures = 0;
    if (sizeof(BitmapDescriptor) != 168)
        failures += Fail("sizeof(BitmapDescriptor)", (long)sizeof(BitmapDescriptor), 168);
    failures += CheckInvertRegion(ViewTopLeft);
    failures += CheckInvertRegion(ViewBottomLeft);
    if (failures != 0) {
        fprintf(stderr, "consumer: %d failures\n", failures);
        return 1;
    }
    printf("consumer: region inverted, everything else unchanged (both row orders)\n");
    return 0;
}
