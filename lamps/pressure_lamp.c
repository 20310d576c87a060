/*
 * pressure_lamp.c - a red pressure warning lamp: lit while the pressure the
 * host reports is below the threshold, dark at or above it.
 *
 * Display only: the background is the unlit lamp and the lit lamp is an
 * icon drawn over it; update shows or hides that icon.  Every other routine
 * is the frame's standard one.
 */
#include "float64.h"
#include "gauge_facts.h"
#include "gauge_frame.h"
#include "pressure_lamp.h"

const FLOAT64 psf_per_psi = PSF_PER_PSI;

static void GAUGE_CALL pressure_lamp_update(void);

static GAUGEHDR lamp_gauge;
static ELEMENT_STATIC_IMAGE lamp_background;
static ELEMENT_ICON lamp_lit_icon;

static FAILURE_RECORD lamp_lit_failures[] = {
    {.key = 20, .action = 3},
    {.key = 0, .action = 0},
};

static ELEMENT_HEADER *lamp_background_next[] = {&lamp_lit_icon.head, 0};
static ELEMENT_HEADER *lamp_elements[] = {&lamp_background.head, 0};

static ELEMENT_STATIC_IMAGE lamp_background = {
    .head = {
        .kind = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = BMP_BACKGROUND,
        .gauge = &lamp_gauge,
        .next_list = lamp_background_next,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

/* No variable and one picture: only IMAGE_HIDDEN decides what is seen. */
static ELEMENT_ICON lamp_lit_icon = {
    .head = {
        .kind = ELEMENT_TYPE_ICON,
        .resource_id = BMP_ICON_FIRST,
        .gauge = &lamp_gauge,
        .failures = lamp_lit_failures,
        .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_USE_BRIGHT,
    },
    .source_var = {.id = 0},
    .callback = 0,
    .picture_count = 1,
};

static GAUGEHDR lamp_gauge = {
    .key = GAUGEHDR_KEY,
    .name = lamp_gauge_name,
    .elements = lamp_elements,
    .query = gauge_std_query,
    .install = gauge_std_install,
    .initialize = gauge_std_initialize,
    .update = pressure_lamp_update,
    .generate = gauge_std_generate,
    .draw = gauge_std_draw,
    .kill = gauge_std_kill,
    .width_mm = GAUGE_WIDTH_MM,
};

GAUGE_MODULE(lamp_gauge);

/*
 * The lamp follows the latest value alone: dark when the pressure in psi
 * (value / psf_per_psi) is at or above the threshold.  Rounded division is
 * monotonic, and no double below a threshold in psf divides to its psi
 * (1152 and 8.0, say: the step between doubles at 1152, divided by 144, is
 * more than half the step at 8.0), so that is exactly value >=
 * lamp_threshold_psf (the tests go through the doubles on both sides of
 * each lamp's threshold).  That is decided on the bits
 * of the stored double: no x87 instruction, so the host's
 * precision, rounding and exception masks cannot change the answer.  A
 * value that does not compare (not a number) lights the lamp, as a missing
 * pressure should.
 */
static void GAUGE_CALL pressure_lamp_update(void)
{
    PANEL->lookup_var(&lamp_pressure_var);
    if (float64_at_least(&lamp_pressure_var.value, &lamp_threshold_psf))
        element_hide(&lamp_lit_icon.head);
    else
        element_show(&lamp_lit_icon.head);
}
