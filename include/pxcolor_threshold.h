/*
 * pxcolor: color threshold: channels of a color space kept, cleared or filled by range.
 */
#ifndef PXCOLOR_THRESHOLD_H
#define PXCOLOR_THRESHOLD_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_THRESHOLD_H */
