/*
 * pxcolor: correction: red-eye removal and target sampling.
 */
#ifndef PXCOLOR_CORRECTION_H
#define PXCOLOR_CORRECTION_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_CORRECTION_H */
