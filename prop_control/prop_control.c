/*
 * prop_control.c - the pull-to-feather propeller control knob.
 *
 * A ring knob, drawn as a needle on the variable prop_lever, turns with
 * the propeller lever.  Pointer input in the strip left of the knob sets
 * the lever; a click on the knob pulls it out (feathering) or pushes it
 * back in.  While it is out the gauge shows the pulled-out knob, ignores
 * the strip and sends the feather value at every update until
 * prop_feathered turns non-zero.
 * Its name, width and variable numbers come from its section of
 * facts/gauges.ini (gauge_facts.h, written by the build).
 */
#include "float64.h"
#include "gauge_facts.h"
#include "gauge_frame.h"

#define PROP_LEVER_MAX 16384
#define PROP_FEATHER_VALUE 0xFFFF1001u /* -61439 as a signed 32-bit value */
#define PROP_ZERO_ROW_FRACTION 0.65    /* row of lever 0, as a share of the height */

/* The two as doubles in memory, for the x87 arithmetic. */
static const FLOAT64 prop_lever_max = PROP_LEVER_MAX;
static const FLOAT64 prop_zero_row_fraction = PROP_ZERO_ROW_FRACTION;

static void GAUGE_CALL prop_control_install(void *resource_module);
static void GAUGE_CALL prop_control_update(void);
static void GAUGE_CALL prop_control_kill(void);
static int32_t GAUGE_CALL prop_control_click(PIXPOINT *position, uint32_t flags);
static int32_t GAUGE_CALL prop_control_lever_pointer(PIXPOINT *position, uint32_t flags);
static FLOAT64 GAUGE_CALL prop_control_needle_value(MODULE_VAR *var);

/* 0: pushed in; 1: pulled out.  Kept across kill and install. */
static int32_t feather_pulled = 0;

static MODULE_VAR feather_check_var = {.id = VAR_PROP_FEATHERED};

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
    .source_var = {.id = VAR_PROP_LEVER},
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
    .name = GAUGE_NAME,
    .elements = prop_elements,
    .query = gauge_std_query,
    .install = prop_control_install,
    .initialize = gauge_std_initialize,
    .update = prop_control_update,
    .generate = gauge_std_generate,
    .draw = gauge_std_draw,
    .kill = prop_control_kill,
    .width_mm = GAUGE_WIDTH_MM,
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
    /* Neither below nor above zero: +0.0, -0.0, or not a number. */
    if (feather_pulled == 1 && float64_zero_or_nan(&feather_check_var.value))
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

/* A 64-bit integer as two words: it needs only the 4-byte stack alignment
   that Win32 gives. */
typedef struct INT64_WORDS {
    uint32_t low;
    int32_t high;
} INT64_WORDS;

/* x87 control words: all exceptions masked, 53-bit precision, rounding to
   nearest for the arithmetic and toward zero for the two truncations. */
static const uint16_t x87_double_nearest = 0x027f;
static const uint16_t x87_double_chop = 0x0e7f;

/*
 * q = ((zero_row - y) * 16384) / span, truncated toward zero into 64 bits,
 * with span = height * 0.65 and zero_row = span truncated toward zero: the
 * lever arithmetic in double precision whatever x87 state the host has set.
 * The host's environment (control word, status flags, tags) is kept with
 * fnstenv and put back with fldenv before anything else happens, so the
 * host gets its control word exactly and none of our inexact flags.
 *
 * One asm block, because the compiler knows nothing of control words: it
 * could move C arithmetic across a separate fldcw, or give an integer
 * conversion a stack slot that makes it realign the 4-byte Win32 stack.
 * (zero_row - y) * 16384 is exact in doubles (|.| < 2^47), so the only
 * roundings are the two the arithmetic has in double precision: the
 * product h * 0.65 and the quotient.
 */
static inline __attribute__((always_inline)) INT64_WORDS
lever_quotient(const int32_t *height, const int32_t *y)
{
    struct {
        uint32_t host_env[7]; /* as fnstenv stores it */
        int32_t zero_row;
        INT64_WORDS q;
    } x87;
    __asm__ volatile(
        "fnstenv %[env]\n\t"
        "fldcw %[nearest]\n\t"
        "fildl %[height]\n\t"           /* h */
        "fmull %[fraction]\n\t"         /* span = h * 0.65 */
        "fld %%st(0)\n\t"
        "fldcw %[chop]\n\t"
        "fistpl %[zero_row]\n\t"        /* zero_row = trunc(span) */
        "fldcw %[nearest]\n\t"
        "fildl %[zero_row]\n\t"
        "fisubl %[y]\n\t"               /* zero_row - y, exact */
        "fmull %[lever_max]\n\t"        /* * 16384, exact */
        "fdivp %%st, %%st(1)\n\t"       /* q = ... / span */
        "fldcw %[chop]\n\t"
        "fistpll %[q]\n\t"              /* trunc(q); the stack is empty again */
        "fldenv %[env]"
        : [env] "=m"(x87.host_env), [zero_row] "=m"(x87.zero_row), [q] "=m"(x87.q)
        : [height] "m"(*height), [y] "m"(*y), [fraction] "m"(prop_zero_row_fraction),
          [lever_max] "m"(prop_lever_max), [nearest] "m"(x87_double_nearest),
          [chop] "m"(x87_double_chop)
        : "memory");
    return x87.q;
}

/*
 * The pointer row turned into a lever value: row zero_row gives 0, each row
 * above it adds 16384 / span, so row 0 of a 160-pixel background gives
 * exactly 16384 whatever precision and rounding the host has set.
 *
 * (zero_row - y) * 16384 is formed in doubles, where it is exact and cannot
 * overflow for any 32-bit y, and the quotient is truncated into 64 bits
 * before it is clamped: for every y where 32-bit integer arithmetic would be
 * exact the result is the same, and a pointer far outside the strip gives
 * 16384 above and 0 below.
 */
static int32_t GAUGE_CALL prop_control_lever_pointer(PIXPOINT *position, uint32_t flags)
{
    (void)flags;
    if (feather_pulled != 0)
        return 0;

    const int32_t *height = &prop_background.image->size.y;
    if (*height == 0) /* no background loaded: nothing to measure against */
        return 0;

    INT64_WORDS q = lever_quotient(height, &position->y);
    int32_t lever;
    if (q.high > 0 || (q.high == 0 && q.low > PROP_LEVER_MAX))
        lever = PROP_LEVER_MAX;
    else if (q.high < 0)
        lever = 0;
    else
        lever = (int32_t)q.low;
    PANEL->trigger_key_event(KEY_PROP_PITCH_SET, (uint32_t)lever);
    return 0;
}

/* Capped above at full lever; anything else, even not a number, unchanged.
   The test is on the bits, and the result is loaded from its extended form
   (float64_widened), so the only x87 work is one exact load: no rounding
   and no exception flag under any control word the host has set. */
static FLOAT64 GAUGE_CALL prop_control_needle_value(MODULE_VAR *var)
{
    const FLOAT64 *value = float64_above(&var->value, &prop_lever_max) ? &prop_lever_max : &var->value;
    FLOAT80 wide = float64_widened(value);
    FLOAT64 result;
    __asm__("fldt %[wide]" : "=t"(result) : [wide] "m"(wide));
    return result;
}
