/*
 * pxcolor: arithmetic: sums and weighted sums of bitmaps, math functions and math/logic with a constant.
 */
#ifndef PXCOLOR_ARITHMETIC_H
#define PXCOLOR_ARITHMETIC_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_ARITHMETIC_H */
