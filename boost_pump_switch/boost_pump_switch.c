/*
 * boost_pump_switch.c - the boost pump toggle switch.
 *
 * A click plays a short click through FSSound.dll and sends the boost pump
 * toggle event.  The switch keeps no position of its own: the host picks
 * the lever picture from the variable boost_pump at every update.  Its
 * name, width and variable come from its section of facts/gauges.ini
 * (gauge_facts.h, written by the build).
 */
#include "gauge_facts.h"
#include "gauge_frame.h"
#include "fssound.h"

#define SWITCH_HELP_ID 43796
#define SOUND_CLICK 0x3000u

static void GAUGE_CALL boost_pump_switch_install(void *resource_module);
static void GAUGE_CALL boost_pump_switch_kill(void);
static int32_t GAUGE_CALL boost_pump_switch_click(PIXPOINT *position, uint32_t flags);

/*
 * The click sound's state, four words kept together in this order in a
 * section of their own.
 */
#define CLICK_STATE __attribute__((section(".data$click"), used))

CLICK_STATE static int32_t click_sound_loaded = 0; /* last sound_load result; 0: none */
CLICK_STATE static uint32_t click_sound = 0;       /* the library's handle */
CLICK_STATE static uint32_t click_sound_id = SOUND_CLICK;
CLICK_STATE static void *click_sound_module = 0;   /* handle given to the last install */

static GAUGEHDR switch_gauge;
static ELEMENT_STATIC_IMAGE switch_background;
static ELEMENT_ICON switch_lever;

static ELEMENT_HEADER *switch_elements[] = {&switch_background.head, 0};
static ELEMENT_HEADER *switch_background_next[] = {&switch_lever.head, 0};

static ELEMENT_STATIC_IMAGE switch_background = {
    .head = {
        .kind = ELEMENT_TYPE_STATIC_IMAGE,
        .resource_id = BMP_BACKGROUND,
        .gauge = &switch_gauge,
        .next_list = switch_background_next,
        .image_flags = IMAGE_USE_TRANSPARENCY,
    },
};

/* Lever down (0x2000) and up (0x2003), chosen by the host from boost_pump. */
static ELEMENT_ICON switch_lever = {
    .head = {
        .kind = ELEMENT_TYPE_ICON,
        .resource_id = BMP_ICON_FIRST,
        .gauge = &switch_gauge,
        .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE,
    },
    .source_var = {.id = VAR_BOOST_PUMP},
    .callback = 0,
    .picture_count = 2,
};

static MOUSERECT switch_mouse_table[] = {
    {
        .kind = MOUSE_RECT_PARENT,
        .box = {0, 0, 0, 0},
        .cursor = CURSOR_NONE,
        .help_id = SWITCH_HELP_ID,
    },
    { /* switch_click_area: the whole switch but its last, black row */
        .kind = MOUSE_RECT_CHILD,
        .box = {.left = 0, .top = 0, .width = 30, .height = 50},
        .cursor = CURSOR_HAND,
        .mouse_flags = MOUSE_LEFTSINGLE,
        .handler = boost_pump_switch_click,
    },
    {.kind = MOUSE_RECT_END_PARENT, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
    {.kind = MOUSE_RECT_EOL, .box = {0, 0, 0, 0}, .cursor = CURSOR_NONE},
};

static GAUGEHDR switch_gauge = {
    .key = GAUGEHDR_KEY,
    .name = GAUGE_NAME,
    .elements = switch_elements,
    .query = gauge_std_query,
    .install = boost_pump_switch_install,
    .initialize = gauge_std_initialize,
    .update = gauge_std_update,
    .generate = gauge_std_generate,
    .draw = gauge_std_draw,
    .kill = boost_pump_switch_kill,
    .width_mm = GAUGE_WIDTH_MM,
};

GAUGE_MODULE(switch_gauge);

static void GAUGE_CALL boost_pump_switch_install(void *resource_module)
{
    gauge_mouse_install(&switch_gauge, switch_mouse_table, resource_module);
    click_sound_module = resource_module;
    click_sound_loaded = sound_load(&click_sound, click_sound_id, resource_module);
}

/* The sound is released whether or not it loaded; its state is kept. */
static void GAUGE_CALL boost_pump_switch_kill(void)
{
    gauge_mouse_kill(&switch_gauge, switch_mouse_table);
    sound_release(&click_sound);
}

/*
 * Play the click; if the play fails, load it again once and play again only
 * when the reload says exactly 1.  A sound that failed to load is not tried
 * again before the next install.  The event goes out whatever the sound did.
 */
static int32_t GAUGE_CALL boost_pump_switch_click(PIXPOINT *position, uint32_t flags)
{
    (void)position;
    (void)flags;
    if (click_sound_loaded != 0 && sound_play(click_sound, 0) == 0) {
        click_sound_loaded = sound_load(&click_sound, click_sound_id, click_sound_module);
        if (click_sound_loaded == 1)
            sound_play(click_sound, 0);
    }
    PANEL->trigger_key_event(KEY_FUEL_PUMP_TOGGLE, 0);
    return 0;
}
