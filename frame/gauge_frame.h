/*
 * gauge_frame.h - what every gauge module shares: the module descriptor and
 * import table, the service pointer, the standard routines and the install
 * and kill steps of gauges with mouse areas.
 *
 * A gauge source file includes this, writes its records, and declares the
 * module in one line:
 *
 *     GAUGE_MODULE(my_gauge_header);
 */
#ifndef WEXA_GAUGE_FRAME_H
#define WEXA_GAUGE_FRAME_H

#include "gauge_host.h"

extern GAUGESIMPORT ImportTable;
extern GAUGESLINKAGE Linkage;

void GAUGE_CALL gauge_module_init(void);
void GAUGE_CALL gauge_module_deinit(void);

/*
 * The host's service table.  Read afresh from ImportTable at every call: the
 * host writes the pointer after load and may write it again, and nothing in
 * a module may keep an old copy.
 */
#define PANEL ((PANELS *)(*(void *volatile *)&ImportTable.entries[0].ptr))

/* The module descriptor and the import table, with `header` as the module's
   one gauge.  The library entry and module init/deinit come from the frame. */
#define GAUGE_MODULE(header)                                              \
    GAUGESIMPORT ImportTable = {{{IMPORT_ID_PANELS, 0}, {0, 0}}};         \
    GAUGESLINKAGE Linkage = {                                             \
        .module_id = GAUGESLINKAGE_ID,                                    \
        .module_init = gauge_module_init,                                 \
        .module_deinit = gauge_module_deinit,                             \
        .flags = 0,                                                       \
        .priority = 0,                                                    \
        .version = 0,                                                     \
        .gauge_table = {&(header), 0},                                    \
    }

/* The standard routines: each hands the first element to one service. */
uint32_t GAUGE_CALL gauge_std_query(void);
void GAUGE_CALL gauge_std_install(void *resource_module);
void GAUGE_CALL gauge_std_initialize(void);
void GAUGE_CALL gauge_std_update(void);
void GAUGE_CALL gauge_std_generate(uint32_t phase);
void GAUGE_CALL gauge_std_draw(void);
void GAUGE_CALL gauge_std_kill(void);

/*
 * Install and kill of a gauge with a mouse-area table.  A gauge's own steps
 * come after these, never between them.  Inlined into the gauge's own
 * install and kill: they are on the host's path at every panel load.
 */
static inline __attribute__((always_inline)) void
gauge_mouse_install(GAUGEHDR *gauge, MOUSERECT *table, void *resource_module)
{
    ELEMENT_STATIC_IMAGE *background = (ELEMENT_STATIC_IMAGE *)gauge->elements[0];

    PANEL->element_list_install(&background->head, resource_module);
    /* The loaded-image record exists only after element_list_install. */
    PANEL->mouse_list_install(table, gauge, &background->image->size);
    PANEL->mouse_list_register(table, gauge);
}

static inline __attribute__((always_inline)) void
gauge_mouse_kill(GAUGEHDR *gauge, MOUSERECT *table)
{
    PANEL->mouse_list_unregister(table, gauge);
    PANEL->element_list_kill(gauge->elements[0]);
}

/* Gauge code changes only IMAGE_HIDDEN, by read-modify-write of the whole
   flags word, so every other bit stays as built. */
static inline void element_show(ELEMENT_HEADER *element)
{
    element->image_flags &= ~IMAGE_HIDDEN;
}

static inline void element_hide(ELEMENT_HEADER *element)
{
    element->image_flags |= IMAGE_HIDDEN;
}

#endif /* WEXA_GAUGE_FRAME_H */
