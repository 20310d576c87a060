/*
 * prop_control.c - the pull-to-feather propeller control knob.
 *
 * A ring knob, drawn as a needle on variable 129, turns with the propeller
 * lever.  Pointer input in the strip left of the knob sets the lever; a
 * click on the knob pulls it out (feathering) or pushes it back in.  While
 * it is out the gauge shows the pulled-out knob, ignores the strip and sends
 * the feather value at every update until variable 704 turns non-zero.
 */
#include "gauge_frame.h"

#define PROP_LEVER_MAX 16384
#define PROP_FEATHER_VALUE 0xFFFF1001u /* -61439 as a signed 32-bit value */
#define PROP_ZERO_ROW_FRACTION 0.65    /* row of lever 0, as a share of the height */

static void GAUGE_CALL prop_control_install(void *resource_module);
static void GAUGE_CALL prop_control_update(void);
static void GAUGE_CALL prop_control_kill(void);
static int32_t GAUGE_CALL prop_control_click(PIXPOINT *position, uint32_t flags);
static int32_t GAUGE_CALL prop_control_lever_pointer(PIXPOINT *position, uint32_t flags);
static FLOAT64 GAUGE_CALL prop_control_needle_value(MODULE_VAR *var);

/* 0: pushed in; 1: pulled out.  Kept across kill and install. */
static int32_t feather_pulled = 0;

static MODULE_VAR feather_check_var = {.id = 704};

static GAUGEHDR prop_gauge;
static ELEMENT_STATIC_IMAGE prop_background;
static ELEMENT_NEEDLE prop_knob;
static ELEMENT_ICON prop_pulled_knob;

static ELEMENT_HEADER *prop_elements[] = {&prop_background.head, 0};
static ELEMENT_HEADER *prop_background_next[] = {&prop_knob.head, 0};
static ELEMENT_HEADER *prop_knob_next[] = {&prop_pulled_knob.head, 0};

/* The index dot points down at lever 0 and up at full lever. */
static NONLINEARITY prop_knob_calibration[] = {
    {.pt = {.x = 80, .y = 160}, .value = 0.0},
    {.pt = {.x = 80, .y = 0}, .value = 16384.0},
};

static ELEMENT_STATIC_IMAGE prop_background = {
    .head = {
        .kind = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = BMP_BACKGROUND,
        .gauge = &prop_gauge,
        .next_list = prop_background_next,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

static ELEMENT_NEEDLE prop_knob = {
    .head = {
        .kind = ELEMENT_TYPE_NEEDLE,
        .resource_id = BMP_NEEDLE,
        .position = {.x = 83, .y = 80},
        .offset = {.x = 80, .y = 80},
        .gauge = &prop_gauge,
        .next_list = prop_knob_next,
        .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source_var = {.id = 129},
    .callback = prop_control_needle_value,
    .zero_words = {0, 0, 0},
    .host_numbers = {.x = 160, .y = 80},
    .calibration = prop_knob_calibration,
    .calibration_count = sizeof prop_knob_calibration / sizeof prop_knob_calibration[0],
    .max_degrees_per_update = 9.0,
};

static ELEMENT_ICON prop_pulled_knob = {
    .head = {
        .kind = ELEMENT_TYPE_ICON,
        .resource_id = BMP_ICON_FIRST,
        .gauge = &prop_gauge,
        .image_flags = IMAGE_HIDDEN | IMAGE_USE_ERASE | IMAGE_USE_TRANSPARENCY,
    },
    .source_var = {.id = 0},
    .callback = 0,
    .picture_count = 1,
};

static MOUSERECT prop_mouse_table[] = {
    {
        .kind = MOUSE_RECT_PARENT,
        .box = {0, 0, 0, 0},
        .cursor = CURSOR_NONE,
        .help_id = 43864,
    },
    { /* prop_feather_area: the lower middle of the knob */
        .kind = MOUSE_RECT_CHILD,
        .box = {.left = 65, .top = 60, .width = 35, .height = 60},
        .cursor = CURSOR_HAND,
        .mouse_flags = MOUSE_LEFTSINGLE,
        .handler = prop_control_click,
    },
    { /* prop_lever_area: the strip left of the knob */
        .kind = MOUSE_RECT_CHILD,
        .box = {.left = 5, .top = 20, .width = 50, .height = 120},
        .cursor = CURSOR_HAND,
        .mouse_flags = MOUSE_LEFTDRAG,
        .handler = prop_control_lever_pointer,
    },
    {.kind = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.kind = MOUSE_RECT_EOL, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

static GAUGEHDR prop_gauge = {
    .key = GAUGEHDR_KEY,
    .name = "Wexa_Prop_Control",
    .elements = prop_elements,
    .query = gauge_std_query,
    .install = prop_control_install,
    .initialize = gauge_std_initialize,
    .update = prop_control_update,
    .generate = gauge_std_generate,
    .draw = gauge_std_draw,
    .kill = prop_control_kill,
    .width_mm = 80,
};

GAUGE_MODULE(prop_gauge);

static void GAUGE_CALL prop_control_install(void *resource_module)
{
    gauge_mouse_install(&prop_gauge, prop_mouse_table, resource_module);
}

static void GAUGE_CALL prop_control_update(void)
{
    gauge_std_update();
    PANEL->lookup_var(&feather_check_var);
    FLOAT64 check = feather_check_var.value;
    /* Neither below nor above zero: +0.0, -0.0, or not a number. */
    if (feather_pulled == 1 && !(check < 0.0) && !(check > 0.0))
        PANEL->trigger_key_event(KEY_PROP_PITCH_SET, PROP_FEATHER_VALUE);
}

static void GAUGE_CALL prop_control_kill(void)
{
    gauge_mouse_kill(&prop_gauge, prop_mouse_table);
    PANEL->trigger_key_event(KEY_PROP_PITCH_SET, PROP_LEVER_MAX);
}

static int32_t GAUGE_CALL prop_control_click(PIXPOINT *position, uint32_t flags)
{
    (void)position;
    (void)flags;
    feather_pulled = feather_pulled == 0 ? 1 : 0;
    if (feather_pulled == 1) {
        element_show(&prop_pulled_knob.head);
        element_hide(&prop_knob.head);
    } else {
        element_show(&prop_knob.head);
        element_hide(&prop_pulled_knob.head);
    }
    return 0;
}

/*
 * The pointer row turned into a lever value: row zero_row gives 0, each row
 * above it adds 16384 / span.  Double precision throughout (SSE2), so row 0
 * of a 160-pixel background gives exactly 16384 whatever x87 precision the
 * host has set.
 *
 * (zero_row - y) * 16384 is formed in doubles, where it is exact and cannot
 * overflow for any 32-bit y, and the quotient is clamped before it becomes
 * an integer: for every y where 32-bit integer arithmetic would be exact the
 * result is the same, and a pointer far outside the strip gives 16384 above
 * and 0 below.
 */
static int32_t GAUGE_CALL prop_control_lever_pointer(PIXPOINT *position, uint32_t flags)
{
    (void)flags;
    if (feather_pulled != 0)
        return 0;

    int32_t height = prop_background.image->size.y;
    if (height == 0) /* no background loaded: nothing to measure against */
        return 0;

    FLOAT64 span = height * PROP_ZERO_ROW_FRACTION;
    int32_t zero_row = (int32_t)span;
    FLOAT64 rows_up = (FLOAT64)zero_row - (FLOAT64)position->y; /* |.| < 2^33 */
    FLOAT64 q = rows_up * PROP_LEVER_MAX / span;

    int32_t lever;
    if (q >= PROP_LEVER_MAX)
        lever = PROP_LEVER_MAX;
    else if (q <= 0.0)
        lever = 0;
    else
        lever = (int32_t)q;
    PANEL->trigger_key_event(KEY_PROP_PITCH_SET, (uint32_t)lever);
    return 0;
}

/* Capped above at full lever; anything else, even not a number, unchanged. */
static FLOAT64 GAUGE_CALL prop_control_needle_value(MODULE_VAR *var)
{
    FLOAT64 value = var->value;
    if (value > 16384.0)
        return 16384.0;
    return value;
}
