/* A gauge module that breaks one rule of the host's calling contract, for
 * proving that the bench holds module code to it.  Built once per rule
 * (-DBREAKS_...): the rule-breaking routine stands in the gauge header's
 * update slot (or generate, for one taking an argument, or kill, for one
 * that runs only as the panel closes), or is the needle's value callback
 * that the standard update reaches.  The routines are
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
void __stdcall rewrites_itself(void);
void __stdcall runs_odd_bytes(uint32_t phase);
void __stdcall runs_privileged(uint32_t phase);
void __stdcall asks_the_cpu(void);
uint32_t __stdcall reads_the_clock_first(void);
void __stdcall writes_the_service_table(void);
void __stdcall writes_the_service_table_later(void);
void __stdcall updates_many_times(void);
void __stdcall never_returns(void);
FLOAT64 __stdcall spins(MODULE_VAR *var);

/* What CPUID said (leaf 0, then leaf 1: EAX, EBX, ECX, EDX) and two
   readings of the time-stamp counter, for the host to look at. */
uint32_t cpu_answers[8];
uint32_t clock_readings[4];

/* How many updates writes_the_service_table_later has had. */
uint32_t later_updates;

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
        "_callback_clobbers_ebx@4:\n\tmovl 4(%esp), %eax\n\tfldl 8(%eax)\n\tmovl $0x0badf00d, %ebx\n\tret $4\n"
        /* Runs a routine, writes "nop; cmove %ecx, %eax" over it, runs it again. */
        "\t.section .smc,\"awx\"\n"
        "_rewrites_itself@0:\n\tcall 1f\n\tmovl $0xc1440f90, 1f\n\tcall 1f\n\tret\n"
        "1:\tnop\n\tnop\n\tnop\n\tnop\n\tret\n"
        "\t.text\n"
        /* Bytes the disassembler does not know, by phase; each is followed
           by an instruction a Pentium lacks, which must not pass unseen. */
        "_runs_odd_bytes@4:\n\tmovl 4(%esp), %eax\n\tjmp *2f(,%eax,4)\n"
        "2:\t.long 10f, 11f, 12f, 13f, 14f, 15f, 16f, 17f\n"
        "10:\t.byte 0xff, 0xef\n\tret $4\n"
        "11:\t.byte 0xff, 0xdf\n\tret $4\n"
        "12:\t.byte 0x66, 0xff, 0xe8\n\tret $4\n"
        "13:\t.byte 0xf0, 0x38, 0x00\n\tret $4\n"
        "14:\t.byte 0x0f, 0x1f, 0xc0\n\taddsd %xmm0, %xmm0\n\tret $4\n"
        "15:\t.byte 0x0f, 0x0d, 0xc0\n\tret $4\n"
        "16:\t.byte 0x0f, 0x50, 0x00\n\tret $4\n"
        "17:\t.byte 0xf3, 0x0f, 0xd6, 0x00\n\tret $4\n"
        /* What no user-mode program may run, by phase. */
        "_runs_privileged@4:\n\tmovl 4(%esp), %eax\n\tjmp *3f(,%eax,4)\n"
        "3:\t.long 30f, 31f, 32f, 33f, 34f, 35f, 36f, 37f, 38f, 39f, 40f, 41f, 42f\n"
        "30:\thlt\n\tret $4\n"
        "31:\tcli\n\tret $4\n"
        "32:\tsti\n\tret $4\n"
        "33:\tinb %dx, %al\n\tret $4\n"
        "34:\toutb %al, %dx\n\tret $4\n"
        "35:\tinsb\n\tret $4\n"
        "36:\trdmsr\n\tret $4\n"
        "37:\twrmsr\n\tret $4\n"
        "38:\tmovl %cr0, %eax\n\tret $4\n"
        "39:\tmovl %eax, %cr0\n\tret $4\n"
        "40:\tmovl %eax, %dr7\n\tret $4\n"
        "41:\tlgdt (%eax)\n\tret $4\n"
        "42:\t.byte 0x0f, 0x05\n\tret $4\n"
        "_asks_the_cpu@0:\n\tpushl %ebx\n\tpushl %edi\n\tmovl $_cpu_answers, %edi\n"
        "\txorl %eax, %eax\n\tcpuid\n\tmovl %eax, (%edi)\n\tmovl %ebx, 4(%edi)\n\tmovl %ecx, 8(%edi)\n\tmovl %edx, 12(%edi)\n"
        "\tmovl $1, %eax\n\tcpuid\n\tmovl %eax, 16(%edi)\n\tmovl %ebx, 20(%edi)\n\tmovl %ecx, 24(%edi)\n\tmovl %edx, 28(%edi)\n"
        "\trdtsc\n\tmovl %eax, _clock_readings\n\tmovl %edx, _clock_readings+4\n"
        "\trdtsc\n\tmovl %eax, _clock_readings+8\n\tmovl %edx, _clock_readings+12\n"
        "\tpopl %edi\n\tpopl %ebx\n\tret\n"
        /* The counter read by a routine's very first instruction, as the query's result. */
        "_reads_the_clock_first@0:\n\trdtsc\n\tret\n"
        "_writes_the_service_table@0:\n\tmovl _ImportTable+4, %eax\n\tmovl $0x41414141, (%eax)\n\tret\n"
        /* The standard update the first time, so that a panel or the server starts the gauge. */
        "_writes_the_service_table_later@0:\n\tincl _later_updates\n\tcmpl $1, _later_updates\n"
        "\tje _gauge_std_update@0\n\tjmp _writes_the_service_table@0\n"
        /* Never returns: a kill routine that keeps the panel from closing. */
        "_never_returns@0:\n1:\tjmp 1b\n"
        /* 20 million instructions: within the budget of one call, but not of ten. */
        "_spins@4:\n\tmovl $10000000, %ecx\n1:\tdecl %ecx\n\tjnz 1b\n\tmovl 4(%esp), %eax\n\tfldl 8(%eax)\n\tret $4\n");

/* The standard update, 200 times over: each runs the needle's callback. */
void __stdcall updates_many_times(void)
{
    for (int i = 0; i < 200; ++i) gauge_std_update();
}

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
#elif defined(BREAKS_BUDGET_IN_CALLBACKS)
#define NEEDLE_CALLBACK spins
#else
#define NEEDLE_CALLBACK needle_value
#endif

#define UPDATE gauge_std_update
#define GENERATE gauge_std_generate
#define QUERY gauge_std_query
#define KILL gauge_std_kill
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
#elif defined(BREAKS_REWRITES_ITSELF)
#undef UPDATE
#define UPDATE rewrites_itself
#elif defined(BREAKS_ODD_BYTES)
#undef GENERATE
#define GENERATE runs_odd_bytes
#elif defined(BREAKS_PRIVILEGED)
#undef GENERATE
#define GENERATE runs_privileged
#elif defined(BREAKS_ASKS_THE_CPU)
#undef UPDATE
#define UPDATE asks_the_cpu
#undef QUERY
#define QUERY reads_the_clock_first
#elif defined(BREAKS_SERVICE_TABLE)
#undef UPDATE
#define UPDATE writes_the_service_table
#elif defined(BREAKS_SERVICE_TABLE_LATER)
#undef UPDATE
#define UPDATE writes_the_service_table_later
#elif defined(BREAKS_BUDGET_IN_CALLBACKS)
#undef UPDATE
#define UPDATE updates_many_times
#elif defined(BREAKS_KILL_NEVER_RETURNS)
#undef KILL
#define KILL never_returns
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
    .kill = KILL,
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
