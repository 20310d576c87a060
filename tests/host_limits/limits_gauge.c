/* A gauge module that asks the host for more than a gauge ever needs, one
 * way per generate phase, for proving that the host's work per call and
 * memory per module are bounded.  Its background is 1024x1024, the largest
 * picture the bench loads; a needle sits over it. */
#include "gauge_frame.h"

__declspec(dllimport) uint32_t __stdcall sound_load(uint32_t *handle, uint32_t id, void *module);

#define BMP_LARGEST BMP_BACKGROUND /* 1024 x 1024 */
#define BMP_TOO_LARGE 0x1001 /* 1025 x 1024 */

#define SOUND_LARGEST 0x4000   /* 4 MiB */
#define SOUND_TOO_LARGE 0x4001 /* 4 MiB + 2 bytes */

enum {
    PHASE_PLOT_100_TIMES = 1,   /* one call: 100 frames of 1024 x 1024 */
    PHASE_RELOAD_PICTURES = 2,  /* forget the loaded picture, install again */
    PHASE_RELOAD_20_TIMES = 3,  /* the same, 20 times in one call */
    PHASE_PLOT_A_COPY = 4,      /* copy the installed background, plot the copy */
    PHASE_LOAD_TOO_LARGE = 5,   /* install an element whose picture is too large */
    PHASE_SOUND_TOO_LARGE = 6,  /* load a sound over the limit for one sound */
    PHASE_SOUND_AGAIN = 7,      /* load the largest sound into another handle */
};

extern GAUGEHDR limits_gauge;

static NONLINEARITY limits_calibration[] = {
    {.pt = {512, 600}, .value = 0.0},
    {.pt = {512, 400}, .value = 1.0},
};

static ELEMENT_NEEDLE limits_needle = {
    .head = {.kind = ELEMENT_TYPE_NEEDLE, .resource_id = BMP_NEEDLE, .position = {512, 512},
             .offset = {0, 2}, .gauge = &limits_gauge, .image_flags = IMAGE_USE_TRANSPARENCY},
    .source_var = {.id = 1},
    .calibration = limits_calibration,
    .calibration_count = 2,
};
static ELEMENT_HEADER *limits_needle_list[] = {&limits_needle.head, 0};

static ELEMENT_STATIC_IMAGE limits_background = {
    .head = {.kind = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = BMP_LARGEST, .gauge = &limits_gauge,
             .next_list = limits_needle_list},
};
static ELEMENT_HEADER *limits_elements[] = {&limits_background.head, 0};

static ELEMENT_STATIC_IMAGE limits_too_large = {
    .head = {.kind = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = BMP_TOO_LARGE, .gauge = &limits_gauge},
};

#define COPIES 32
static ELEMENT_STATIC_IMAGE limits_copies[COPIES];
static uint32_t copies_made;
#define SOUNDS 8
static uint32_t sound_handles[SOUNDS];
static uint32_t sounds_made;
static void *limits_module;

static void plot_100_times(void)
{
    for (int i = 0; i < 100; i++)
        PANEL->element_list_plot(&limits_background.head);
}

/* A click anywhere does the same as PHASE_PLOT_100_TIMES: on the live page,
   where clicks are what a user gives. */
static int32_t __stdcall limits_click(PIXPOINT *position, uint32_t flags)
{
    (void)position;
    (void)flags;
    plot_100_times();
    return 0;
}

static MOUSERECT limits_mouse_table[] = {
    {.kind = MOUSE_RECT_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.kind = MOUSE_RECT_CHILD, .box = {.left = 0, .top = 0, .width = 1024, .height = 1024}, .cursor = CURSOR_HAND,
     .mouse_flags = MOUSE_LEFTSINGLE, .handler = limits_click},
    {.kind = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.kind = MOUSE_RECT_EOL, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

static void __stdcall limits_install(void *resource_module)
{
    limits_module = resource_module;
    gauge_mouse_install(&limits_gauge, limits_mouse_table, resource_module);
}

static void __stdcall limits_kill(void)
{
    gauge_mouse_kill(&limits_gauge, limits_mouse_table);
}

static void reload_pictures(void)
{
    /* Zeroing the record pointer hides the old pictures from the host's
       release: only its per-module limit stops them piling up. */
    limits_background.image = 0;
    limits_needle.host_image = 0;
    PANEL->element_list_install(&limits_background.head, limits_module);
}

static void __stdcall limits_generate(uint32_t phase)
{
    switch (phase) {
    case PHASE_PLOT_100_TIMES:
        plot_100_times();
        break;
    case PHASE_RELOAD_PICTURES:
        reload_pictures();
        break;
    case PHASE_RELOAD_20_TIMES:
        for (int i = 0; i < 20; i++)
            reload_pictures();
        break;
    case PHASE_PLOT_A_COPY: {
        /* Word by word: no C library here for a struct copy to call. */
        volatile uint32_t *to = (volatile uint32_t *)&limits_copies[copies_made++ % COPIES];
        const volatile uint32_t *from = (const volatile uint32_t *)&limits_background;
        for (unsigned i = 0; i < sizeof limits_background / 4; i++)
            to[i] = from[i];
        PANEL->element_list_plot((ELEMENT_HEADER *)to);
        break;
    }
    case PHASE_LOAD_TOO_LARGE:
        PANEL->element_list_install(&limits_too_large.head, limits_module);
        break;
    case PHASE_SOUND_TOO_LARGE:
        sound_load(&sound_handles[0], SOUND_TOO_LARGE, limits_module);
        break;
    case PHASE_SOUND_AGAIN:
        sound_load(&sound_handles[sounds_made++ % SOUNDS], SOUND_LARGEST, limits_module);
        break;
    }
}

static char limits_name[] = "limits_gauge";

GAUGEHDR limits_gauge = {
    .key = GAUGEHDR_KEY,
    .name = limits_name,
    .elements = limits_elements,
    .query = gauge_std_query,
    .install = limits_install,
    .initialize = gauge_std_initialize,
    .update = gauge_std_update,
    .generate = limits_generate,
    .draw = gauge_std_draw,
    .kill = limits_kill,
    .width_mm = 100,
};

GAUGE_MODULE(limits_gauge);
