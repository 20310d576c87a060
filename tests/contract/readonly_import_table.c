/* An ImportTable the host cannot bind: const, so in the read-only .rdata.
 * A file of its own, as the frame's header declares the table writable. */
#include "gauge_host.h"

const GAUGESIMPORT ImportTable = {{{IMPORT_ID_PANELS, 0}, {0, 0}}};
