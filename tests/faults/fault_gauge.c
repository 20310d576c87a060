/* A gauge module that misbehaves on purpose, for proving that the bench
 * contains a module's faults.  Built once per fault (-DFAULT_...); in every
 * variant the fault sits in the gauge's update routine or in the value
 * callback that update reaches, and every other routine is standard. */
#include "gauge_frame.h"

#if defined(FAULT_UNKNOWN_IMPORT)
/* The sound library has no ordinal 3: the module must not load at all. */
__declspec(dllimport) uint32_t __stdcall sound_unknown(void);
#endif

extern GAUGEHDR fault_gauge;

static volatile uint32_t spin_count;
static volatile int32_t divisor; /* 0, and the compiler cannot know it */

static FLOAT64 __stdcall fault_needle_value(MODULE_VAR *var)
{
#if defined(FAULT_CALLBACK_READS_NULL)
    return *(volatile FLOAT64 *)0 + var->value;
#else
    return var->value;
#endif
}

static NONLINEARITY fault_calibration[] = {
    {.pt = {8, 16}, .value = 0.0},
    {.pt = {8, 0}, .value = 1.0},
};

static ELEMENT_NEEDLE fault_needle = {
    .head = {.kind = ELEMENT_TYPE_NEEDLE, .resource_id = BMP_NEEDLE, .position = {8, 8},
             .gauge = &fault_gauge, .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE},
    .source_var = {.id = 1},
    .callback = fault_needle_value,
    .calibration = fault_calibration,
    .calibration_count = 2,
    .max_degrees_per_update = 10.0,
};
static ELEMENT_HEADER *fault_needle_list[] = {&fault_needle.head, 0};

static ELEMENT_STATIC_IMAGE fault_background = {
    .head = {.kind = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = BMP_BACKGROUND, .gauge = &fault_gauge,
             .next_list = fault_needle_list, .image_flags = IMAGE_USE_TRANSPARENCY},
};
static ELEMENT_HEADER *fault_elements[] = {&fault_background.head, 0};

/* Each variant's misdeed.  noinline keeps it a routine of its own name. */
static void __attribute__((noinline)) __stdcall fault_update(void)
{
#if defined(FAULT_WRITES_ITS_CODE)
    *(volatile uint8_t *)(void *)fault_update = 0xc3;
#elif defined(FAULT_JUMPS_TO_NULL)
    ((void(__stdcall *)(void))(uintptr_t)spin_count)();
#elif defined(FAULT_LOOPS_FOREVER)
    for (;;)
        spin_count++;
#elif defined(FAULT_DIVIDES_BY_ZERO)
    spin_count = 1000 / divisor;
#elif defined(FAULT_SMASHES_ITS_STACK)
    /* Runs one word past its buffer onto its own return address, as a
       runaway copy would. */
    volatile uint32_t buffer[2] __attribute__((unused));
    for (volatile int i = 0; i < 3; i++)
        buffer[i] = 0x41414141u;
#elif defined(FAULT_LOSES_ITS_STACK)
    __asm__ volatile("xorl %%esp, %%esp\n\tpushl %%eax" ::: "memory");
#elif defined(FAULT_UNKNOWN_IMPORT)
    spin_count = sound_unknown();
#else
    PANEL->element_list_update(fault_elements[0]);
#endif
}

static char fault_name[] = "fault_gauge";

GAUGEHDR fault_gauge = {
    .key = GAUGEHDR_KEY,
    .name = fault_name,
    .elements = fault_elements,
    .query = gauge_std_query,
    .install = gauge_std_install,
    .initialize = gauge_std_initialize,
    .update = fault_update,
    .generate = gauge_std_generate,
    .draw = gauge_std_draw,
    .kill = gauge_std_kill,
    .width_mm = 16,
};

GAUGE_MODULE(fault_gauge);
