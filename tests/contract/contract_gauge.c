/* A gauge module that breaks one rule of the host's calling contract, for
 * proving that the bench holds module code to it.  Built once per rule
 * (-DBREAKS_...): the rule-breaking routine stands in the gauge header's
 * update slot (or generate, for one taking an argument), or is the needle's
 * value callback that the standard update reaches.  The routines are
 * assembly, so that the compiler cannot tidy up after them. */
#include "gauge_frame.h"

extern GAUGEHDR contract_gauge;

/* The host's view of a module: where its stack was and what the scratch
   registers held at entry (see observes_the_host). */
uint32_t stack_seen[8];
uint32_t stack_seen_count;

static MODULE_VAR probe_var = {.id = 5};

void __stdcall clobbers_ebx(void);
void __stdcall clobbers_esi(void);
void __stdcall clobbers_edi(void);
void __stdcall clobbers_ebp(void);
void __stdcall pops_four_bytes(void);
void __stdcall pops_nothing(uint32_t phase);
void __stdcall leaves_a_value(void);
void __stdcall changes_control_word(void);
void __stdcall sets_direction_flag(void);
void __stdcall uses_cmov(void);
void __stdcall uses_fcomi(void);
void __stdcall uses_sse2(void);
void __stdcall uses_mmx(void);
void __stdcall changes_mxcsr(void);
void __stdcall divides_by_zero(void);
void __stdcall records_its_stack(void);
void __stdcall runs_off_its_stack(void);
void __stdcall takes_a_huge_frame(void);
uint32_t __stdcall returns_ecx(void);
FLOAT64 __stdcall returns_nothing(MODULE_VAR *var);
FLOAT64 __stdcall returns_two(MODULE_VAR *var);
FLOAT64 __stdcall callback_clobbers_ebx(MODULE_VAR *var);

__asm__(".text\n"
        "_clobbers_ebx@0:\n\tmovl $0x0badf00d, %ebx\n\tret\n"
        "_clobbers_esi@0:\n\tmovl $0x0badf00d, %esi\n\tret\n"
        "_clobbers_edi@0:\n\tmovl $0x0badf00d, %edi\n\tret\n"
        "_clobbers_ebp@0:\n\tmovl $0x0badf00d, %ebp\n\tret\n"
        "_pops_four_bytes@0:\n\tret $4\n"
        "_pops_nothing@4:\n\tret\n"
        "_leaves_a_value@0:\n\tfld1\n\tret\n"
        "_changes_control_word@0:\n\tpushl $0x007f\n\tfldcw (%esp)\n\taddl $4, %esp\n\tret\n"
        "_sets_direction_flag@0:\n\tstd\n\tret\n"
        "_uses_cmov@0:\n\tcmovel %ecx, %eax\n\tret\n"
        "_uses_fcomi@0:\n\tfldz\n\tfldz\n\tfcomip %st(1), %st\n\tfstp %st(0)\n\tret\n"
        "_uses_sse2@0:\n\taddsd %xmm0, %xmm0\n\tret\n"
        "_uses_mmx@0:\n\temms\n\tret\n"
        "_changes_mxcsr@0:\n\tsubl $4, %esp\n\tstmxcsr (%esp)\n\torl $0x8000, (%esp)\n"
        "\tldmxcsr (%esp)\n\taddl $4, %esp\n\tret\n"
        "_divides_by_zero@0:\n\tfldz\n\tfld1\n\tfdivp %st, %st(1)\n\tfstp %st(0)\n\tret\n"
        "_records_its_stack@0:\n\tmovl _stack_seen_count, %ecx\n\tandl $7, %ecx\n"
        "\tmovl %esp, _stack_seen(,%ecx,4)\n\tincl _stack_seen_count\n\tret\n"
        "_returns_ecx@0:\n\tmovl %ecx, %eax\n\tret\n"
        "_runs_off_its_stack@0:\n1:\tpushl $0\n\tjmp 1b\n"
        "_takes_a_huge_frame@0:\n\tsubl $0x180000, %esp\n\tmovl $1, (%esp)\n\taddl $0x180000, %esp\n\tret\n"
        "_returns_nothing@4:\n\tret $4\n"
        "_returns_two@4:\n\tfld1\n\tfld1\n\tret $4\n"
        "_callback_clobbers_ebx@4:\n\tmovl 4(%esp), %eax\n\tfldl 8(%eax)\n\tmovl $0x0badf00d, %ebx\n\tret $4\n");

/* Not static: every variant carries every routine.  Rules at a call to the host are broken from C: the compiler knows
   nothing of the control word or of what the asm left on the x87 stack. */
void __stdcall calls_host_with_own_control_word(void)
{
    static const uint16_t cw = 0x007f;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    PANEL->lookup_var(&probe_var);
}

void __stdcall calls_host_with_a_value(void)
{
    __asm__ volatile("fld1");
    PANEL->lookup_var(&probe_var);
    __asm__ volatile("fstp %st(0)");
}

#if defined(BREAKS_READONLY_VARIABLE)
/* The host writes the value into the record: in .rdata it cannot. */
static const MODULE_VAR readonly_var = {.id = 5};
static void __stdcall looks_up_a_readonly_variable(void)
{
    PANEL->lookup_var((MODULE_VAR *)&readonly_var);
}
#endif

FLOAT64 __stdcall needle_value(MODULE_VAR *var)
{
    return var->value;
}

#if defined(BREAKS_CALLBACK_RETURNS_NOTHING)
#define NEEDLE_CALLBACK returns_nothing
#elif defined(BREAKS_CALLBACK_RETURNS_TWO)
#define NEEDLE_CALLBACK returns_two
#elif defined(BREAKS_CALLBACK_CLOBBERS_EBX)
#define NEEDLE_CALLBACK callback_clobbers_ebx
#else
#define NEEDLE_CALLBACK needle_value
#endif

#define UPDATE gauge_std_update
#define GENERATE gauge_std_generate
#define QUERY gauge_std_query
#if defined(BREAKS_CLOBBERS_EBX)
#undef UPDATE
#define UPDATE clobbers_ebx
#elif defined(BREAKS_CLOBBERS_ESI)
#undef UPDATE
#define UPDATE clobbers_esi
#elif defined(BREAKS_CLOBBERS_EDI)
#undef UPDATE
#define UPDATE clobbers_edi
#elif defined(BREAKS_CLOBBERS_EBP)
#undef UPDATE
#define UPDATE clobbers_ebp
#elif defined(BREAKS_POPS_FOUR_BYTES)
#undef UPDATE
#define UPDATE pops_four_bytes
#elif defined(BREAKS_POPS_NOTHING)
#undef GENERATE
#define GENERATE pops_nothing
#elif defined(BREAKS_LEAVES_A_VALUE)
#undef UPDATE
#define UPDATE leaves_a_value
#elif defined(BREAKS_CHANGES_CONTROL_WORD)
#undef UPDATE
#define UPDATE changes_control_word
#elif defined(BREAKS_SETS_DIRECTION_FLAG)
#undef UPDATE
#define UPDATE sets_direction_flag
#elif defined(BREAKS_USES_CMOV)
#undef UPDATE
#define UPDATE uses_cmov
#elif defined(BREAKS_USES_FCOMI)
#undef UPDATE
#define UPDATE uses_fcomi
#elif defined(BREAKS_USES_SSE2)
#undef UPDATE
#define UPDATE uses_sse2
#elif defined(BREAKS_USES_MMX)
#undef UPDATE
#define UPDATE uses_mmx
#elif defined(BREAKS_CHANGES_MXCSR)
#undef UPDATE
#define UPDATE changes_mxcsr
#elif defined(BREAKS_DIVIDES_BY_ZERO)
#undef UPDATE
#define UPDATE divides_by_zero
#elif defined(BREAKS_CALLS_HOST_WITH_OWN_CONTROL_WORD)
#undef UPDATE
#define UPDATE calls_host_with_own_control_word
#elif defined(BREAKS_CALLS_HOST_WITH_A_VALUE)
#undef UPDATE
#define UPDATE calls_host_with_a_value
#elif defined(BREAKS_RUNS_OFF_ITS_STACK)
#undef UPDATE
#define UPDATE runs_off_its_stack
#elif defined(BREAKS_TAKES_A_HUGE_FRAME)
#undef UPDATE
#define UPDATE takes_a_huge_frame
#elif defined(BREAKS_READONLY_VARIABLE)
#undef UPDATE
#define UPDATE looks_up_a_readonly_variable
#elif defined(BREAKS_NOTHING)
/* Keeps every rule and looks at how the host calls it. */
#undef UPDATE
#define UPDATE records_its_stack
#undef QUERY
#define QUERY returns_ecx
#endif

static NONLINEARITY contract_calibration[] = {
    {.pt = {8, 16}, .value = 0.0},
    {.pt = {8, 0}, .value = 1.0},
};

static ELEMENT_NEEDLE contract_needle = {
    .head = {.kind = ELEMENT_TYPE_NEEDLE, .resource_id = BMP_NEEDLE, .position = {8, 8},
             .gauge = &contract_gauge, .image_flags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE},
    .source_var = {.id = 1},
    .callback = NEEDLE_CALLBACK,
    .calibration = contract_calibration,
    .calibration_count = 2,
    .max_degrees_per_update = 10.0,
};
static ELEMENT_HEADER *contract_needle_list[] = {&contract_needle.head, 0};

static ELEMENT_STATIC_IMAGE contract_background = {
    .head = {.kind = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = BMP_BACKGROUND, .gauge = &contract_gauge,
             .next_list = contract_needle_list, .image_flags = IMAGE_USE_TRANSPARENCY},
};
static ELEMENT_HEADER *contract_elements[] = {&contract_background.head, 0};

static char contract_name[] = "contract_gauge";

GAUGEHDR contract_gauge = {
    .key = GAUGEHDR_KEY,
    .name = contract_name,
    .elements = contract_elements,
    .query = QUERY,
    .install = gauge_std_install,
    .initialize = gauge_std_initialize,
    .update = UPDATE,
    .generate = GENERATE,
    .draw = gauge_std_draw,
    .kill = gauge_std_kill,
    .width_mm = 16,
};

#if defined(BREAKS_READONLY_IMPORT_TABLE)
/* ImportTable comes from readonly_import_table.c, in .rdata. */
GAUGESLINKAGE Linkage = {
    .module_id = GAUGESLINKAGE_ID,
    .module_init = gauge_module_init,
    .module_deinit = gauge_module_deinit,
    .gauge_table = {&contract_gauge, 0},
};
#else
GAUGE_MODULE(contract_gauge);
#endif
