/*
 * Holds one record of settings and counters per plug-in and side, returns null for an index out of
 * range, and resets them all on load and on request.
 */
#include "plugin_control.h"

#include <string.h>

static struct kivdouble_control controls[KIVDOUBLE_PLUGINS][2];

struct kivdouble_control* kivdouble_control_of(int plugin, int side) {
    if (plugin < 0 || plugin >= KIVDOUBLE_PLUGINS || side < 0 || side > 1) return 0;
    return &controls[plugin][side];
}

void kivdouble_reset(void) {
    memset(controls, 0, sizeof controls);
    for (int plugin = 0; plugin < KIVDOUBLE_PLUGINS; ++plugin) controls[plugin][KIVDOUBLE_ENCODER].streamSize = 64;
}

__attribute__((constructor)) static void startAccepting(void) { kivdouble_reset(); }
