/*
 * gauge_frame.c - the routines every module shares.
 *
 * There is no C runtime: the library entry is DllMain itself and nothing
 * runs at load.  Each module holds exactly one gauge, so the standard
 * routines find it through the gauge table of Linkage.
 */
#include "gauge_frame.h"

/* Windows calls this for every attach and detach; there is nothing to do. */
int GAUGE_CALL DllMain(void *instance, uint32_t reason, void *reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}

void GAUGE_CALL gauge_module_init(void)
{
}

void GAUGE_CALL gauge_module_deinit(void)
{
}

static GAUGEHDR *this_gauge(void)
{
    return Linkage.gauge_table[0];
}

/* The first entry of the gauge header's element list: the background. */
static ELEMENT_HEADER *first_element(void)
{
    return this_gauge()->elements[0];
}

uint32_t GAUGE_CALL gauge_std_query(void)
{
    return PANEL->element_list_query(first_element());
}

void GAUGE_CALL gauge_std_install(void *resource_module)
{
    PANEL->element_list_install(first_element(), resource_module);
}

void GAUGE_CALL gauge_std_initialize(void)
{
    PANEL->element_list_initialize(first_element());
}

void GAUGE_CALL gauge_std_update(void)
{
    PANEL->element_list_update(first_element());
}

void GAUGE_CALL gauge_std_generate(uint32_t phase)
{
    PANEL->element_list_generate(first_element(), phase);
}

void GAUGE_CALL gauge_std_draw(void)
{
    PANEL->element_list_plot(first_element());
}

void GAUGE_CALL gauge_std_kill(void)
{
    PANEL->element_list_kill(first_element());
}
