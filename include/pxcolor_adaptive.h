/*
 * pxcolor: adaptive contrast: each sample pushed away from its neighbourhood's middle.
 */
#ifndef PXCOLOR_ADAPTIVE_H
#define PXCOLOR_ADAPTIVE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_ADAPTIVE_H */
