/* Ranks integer scores largest first, keeping a parallel table of names with them. Each name
 * buffer is at least 256 bytes and writable; names move by copying their contents. */
#ifndef KIV_KIVSORT_H
#define KIV_KIVSORT_H

#include "kiv_export.h"

KIV_EXTERN_C_BEGIN

/* Sorts entries left..right (inclusive) into descending order of values. */
KIV_EXPORT void sort(int* values, char** names, int left, int right);
/* Exchanges *a and *b and the contents of the two name buffers (cut to 255 characters). */
KIV_EXPORT void swap(int* a, int* b, char* nameA, char* nameB);

KIV_EXTERN_C_END

#endif
