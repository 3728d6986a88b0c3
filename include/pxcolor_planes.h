/*
 * pxcolor: color planes: a bitmap separated into the planes of a color space, and planes merged back.
 */
#ifndef PXCOLOR_PLANES_H
#define PXCOLOR_PLANES_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_PLANES_H */
