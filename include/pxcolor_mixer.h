/*
 * pxcolor: channel mixer: each output channel a weighted sum of the input channels.
 */
#ifndef PXCOLOR_MIXER_H
#define PXCOLOR_MIXER_H

#include "pxcolor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PXCOLOR_MIXER_H */
