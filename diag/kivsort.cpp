// Descending quicksort of scores that carries a parallel table of names along.
#include "kivsort.h"

#include <cstring>

namespace {
constexpr size_t kNameBytes = 256;
}

extern "C" {

// The bound equals the buffers' size on purpose: names move whole, zero-padded, and both copies
// that may come from an over-long name are terminated by hand.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-truncation"
#endif
void swap(int* a, int* b, char* nameA, char* nameB) {
    const int value = *a;
    *a = *b;
    *b = value;
    char scratch[kNameBytes];
    strncpy(scratch, nameA, kNameBytes);
    scratch[kNameBytes - 1] = '\0';
    strncpy(nameA, nameB, kNameBytes);
    nameA[kNameBytes - 1] = '\0';  // a name that fills the buffer comes without its terminator
    strncpy(nameB, scratch, kNameBytes);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Hoare's partition around the middle entry, largest values first.
void sort(int* values, char** names, int left, int right) {
    if (left >= right) return;
    const int pivot = values[(left + right) / 2];
    int i = left - 1;
    int j = right + 1;
    for (;;) {
        do {
            ++i;
        } while (values[i] > pivot);
        do {
            --j;
        } while (values[j] < pivot);
        if (i >= j) break;
        swap(&values[i], &values[j], names[i], names[j]);
    }
    sort(values, names, left, i - 1);
    sort(values, names, j + 1, right);
}

}  // extern "C"
