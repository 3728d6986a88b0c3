/*
 * pxcolor: color image-processing operations on in-memory bitmaps.
 * Umbrella header: includes every public header of the library.
 */
#ifndef PXCOLOR_H
#define PXCOLOR_H

#include "pxcolor_adaptive.h"
#include "pxcolor_arithmetic.h"
#include "pxcolor_basic.h"
#include "pxcolor_binarize.h"
#include "pxcolor_colorspace.h"
#include "pxcolor_correction.h"
#include "pxcolor_effects.h"
#include "pxcolor_equalize.h"
#include "pxcolor_hue.h"
#include "pxcolor_mixer.h"
#include "pxcolor_planes.h"
#include "pxcolor_platform.h"
#include "pxcolor_replace.h"
#include "pxcolor_segment.h"
#include "pxcolor_threshold.h"
#include "pxcolor_tone.h"
#include "pxcolor_types.h"

#endif /* PXCOLOR_H */
