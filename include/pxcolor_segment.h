/*
 * pxcolor: segmentation: runs of similar pixels merged into segments and painted with their mean.
 */
#ifndef PXCOLOR_SEGMENT_H
#define PXCOLOR_SEGMENT_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_SEGMENT_H */
