// The exports that hand their arguments to a utility operation unchanged and
// return its status.
#include "platform/Platform.h"

extern "C" {

// Nothing is tested here, so a null bitmap or a reversed range reaches the operation as given, and
// its status is the whole answer.
PX_API int32_t PX_CALL Px_IntensityDetectBitmap(BitmapDescriptor* bitmap, uint32_t low, uint32_t high, uint32_t inColor,
                                                uint32_t outColor, uint32_t channels) {
    return px::IntensityDetect(bitmap, low, high, inColor, outColor, channels);
}

// The levels record goes on by pointer, null included, without its size being read here.
PX_API int32_t PX_CALL Px_ColorLevelBitmap(BitmapDescriptor* bitmap, const PxColorLevels* levels) {
    return px::ColorLevel(bitmap, levels);
}

PX_API int32_t PX_CALL Px_AutoColorLevelBitmap(BitmapDescriptor* bitmap, uint32_t blackClip, uint32_t whiteClip,
                                               uint32_t mode) {
    return px::AutoColorLevel(bitmap, blackClip, whiteClip, mode);
}

// Three integers of one type follow the bitmap, so the compiler cannot notice two that are
// swapped; keep their order equal on both sides.
PX_API int32_t PX_CALL Px_LightControlBitmap(BitmapDescriptor* bitmap, int32_t shadows, int32_t midtones,
                                             int32_t highlights) {
    return px::LightControl(bitmap, shadows, midtones, highlights);
}

// The weights pass in red, green, blue order and are neither summed nor limited on the way.
PX_API int32_t PX_CALL Px_GrayScaleBitmapExt(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight,
                                             int32_t blueWeight) {
    return px::GrayScaleExt(bitmap, redWeight, greenWeight, blueWeight);
}

PX_API int32_t PX_CALL Px_ChangeBitmapIntensity(BitmapDescriptor* bitmap, int32_t change) {
    return px::ChangeIntensity(bitmap, change);
}

PX_API int32_t PX_CALL Px_InvertBitmap(BitmapDescriptor* bitmap) { return px::InvertColors(bitmap); }

}  // extern "C"
