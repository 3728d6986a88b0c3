/*
 * pxcolor: color replacement: colors near chosen ones get their hue, saturation and brightness changed.
 */
#ifndef PXCOLOR_REPLACE_H
#define PXCOLOR_REPLACE_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_REPLACE_H */
