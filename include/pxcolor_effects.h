/*
 * pxcolor: color effects: selective color, color swapping, color balance and colored gray.
 */
#ifndef PXCOLOR_EFFECTS_H
#define PXCOLOR_EFFECTS_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_EFFECTS_H */
