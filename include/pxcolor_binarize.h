/*
 * pxcolor: binarization: black and white by a threshold from the histogram or from each pixel's neighbourhood.
 */
#ifndef PXCOLOR_BINARIZE_H
#define PXCOLOR_BINARIZE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_BINARIZE_H */
