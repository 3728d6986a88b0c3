/*
 * pxcolor: histogram equalization and the line profile.
 */
#ifndef PXCOLOR_EQUALIZE_H
#define PXCOLOR_EQUALIZE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_EQUALIZE_H */
