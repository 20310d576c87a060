/*
 * gauge_host.h - the host panel interface, as both sides see it.
 *
 * This is the one place that knows the binary layout of the host's records
 * and of its service table.  It is compiled twice:
 *
 *   - into every gauge module (i686 Windows, C): pointers are real 32-bit
 *     pointers and routines are __stdcall function pointers;
 *   - into the gauge bench (x86-64 Linux, C++): the same fields hold 32-bit
 *     guest addresses (GPTR / GFUNC), so the bench reads module memory
 *     through exactly these structs.
 *
 * Every field is 32 bits wide except the 64-bit floats, which sit on 8-byte
 * boundaries.  The offset checks at the end of this file hold on both sides,
 * so the two builds cannot drift apart.
 *
 * Fields marked "host" belong to the host: a module leaves them zero and the
 * host (here: the bench) fills them.  Where the host's real layout is not
 * known to us (the tail of MODULE_VAR, the host words, the loaded-image
 * record) the layout below is our own choice, fixed here once.
 */
#ifndef WEXA_GAUGE_HOST_H
#define WEXA_GAUGE_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define GAUGE_MODULE_SIDE 1
#define GAUGE_CALL __stdcall
#define GPTR(T) T *
#else
#ifndef __cplusplus
#error "the bench side of gauge_host.h is C++"
#endif
#define GAUGE_CALL
/* A 32-bit guest address that remembers what it points at. */
template <class T>
struct guest_ptr {
    uint32_t addr;
};
#define GPTR(T) guest_ptr<T>
#endif

#ifdef __cplusplus
#define GAUGE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define GAUGE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

typedef double FLOAT64 __attribute__((aligned(8)));

/* ---- Numbers ------------------------------------------------------------ */

#define GAUGESLINKAGE_ID 0x13u   /* module identifier in Linkage */
#define IMPORT_ID_PANELS 0x0Fu   /* ImportTable entry that receives PANELS */
#define GAUGEHDR_KEY 610u

/* element kinds */
#define ELEMENT_TYPE_STATIC_IMAGE 0u
#define ELEMENT_TYPE_NEEDLE 1u
#define ELEMENT_TYPE_ICON 4u

/* image flags */
#define IMAGE_USE_TRANSPARENCY 0x00000001u /* pure black is not drawn */
#define IMAGE_USE_ERASE 0x00000002u        /* drawn over the background */
#define IMAGE_USE_BRIGHT 0x00000004u       /* lit by panel lighting */
#define IMAGE_HIDDEN 0x40000000u           /* not drawn at all */

/* mouse-area kinds */
#define MOUSE_RECT_EOL 0u    /* end of list */
#define MOUSE_RECT_PARENT 1u
#define MOUSE_RECT_CHILD 2u
#define MOUSE_RECT_END_PARENT 3u

/* mouse-event masks */
#define MOUSE_LEFTSINGLE 0x20000000u /* one left click */
#define MOUSE_LEFTDRAG 0x00800000u   /* pointer moved with the left button held */

#define CURSOR_NONE (-1)
#define CURSOR_HAND 5

/* bitmap resource identifiers */
#define BMP_BACKGROUND 0x1000u
#define BMP_ICON_FIRST 0x2000u
#define BMP_NEEDLE 0x3000u

/* The host's event and variable numbers the gauges use are facts of the
 * gauge table (facts/events.tsv, facts/variables.tsv): a module has its own
 * as KEY_ and VAR_ names in gauge_facts.h, the hosts all of them in
 * gauge_numbers.h, both written by the build. */

/* ---- Records ------------------------------------------------------------ */

struct GAUGEHDR;
struct ELEMENT_HEADER;

/* A pixel point of the gauge's own pictures, origin top left, y down. */
typedef struct PIXPOINT {
    int32_t x; /*  0 */
    int32_t y; /*  4 */
} PIXPOINT;    /*  8 bytes */

/* A box in pixels of the background picture. */
typedef struct PIXBOX {
    int32_t left;   /*  0 */
    int32_t top;    /*  4 */
    int32_t width;  /*  8 */
    int32_t height; /* 12 */
} PIXBOX;           /* 16 bytes */

/* Variable binding: the module sets `id`; the host fills the rest. */
typedef struct MODULE_VAR {
    uint32_t id;       /*  0 variable number; 0 means none */
    uint32_t host_tag; /*  4 host */
    FLOAT64 value;     /*  8 host: the current value */
    FLOAT64 previous;  /* 16 host: the value before the last refresh */
} MODULE_VAR;          /* 24 bytes */

/* One calibration point of a needle. */
typedef struct NONLINEARITY {
    PIXPOINT pt;     /*  0 gauge pixel the needle points at for `value` */
    FLOAT64 value;   /*  8 */
    FLOAT64 degrees; /* 16 host: filled at install from `pt` */
} NONLINEARITY;      /* 24 bytes */

typedef struct FAILURE_RECORD {
    uint32_t key;    /* 0 */
    uint32_t action; /* 4 */
} FAILURE_RECORD;    /* 8 bytes; a list ends with {0, 0} */

/* The loaded-image record: made by the host in element_list_install. */
typedef struct IMAGE_RECORD {
    PIXPOINT size;           /*  0 width, height in pixels */
    uint32_t bits_per_pixel; /*  8 */
    uint32_t host_handle;    /* 12 host: the host's own picture handle */
} IMAGE_RECORD;              /* 16 bytes */

/* ---- Routine and service types ------------------------------------------ */

#ifdef GAUGE_MODULE_SIDE
typedef uint32_t(GAUGE_CALL *GAUGE_QUERY_FN)(void);
typedef void(GAUGE_CALL *GAUGE_INSTALL_FN)(void *resource_module);
typedef void(GAUGE_CALL *GAUGE_VOID_FN)(void);
typedef void(GAUGE_CALL *GAUGE_GENERATE_FN)(uint32_t phase);
typedef int32_t(GAUGE_CALL *MOUSE_HANDLER_FN)(PIXPOINT *position, uint32_t flags);
typedef FLOAT64(GAUGE_CALL *VALUE_CALLBACK_FN)(MODULE_VAR *var);
typedef void(GAUGE_CALL *MODULE_ROUTINE_FN)(void);
#define GFUNC(T) T
#else
/* On the bench side every routine is a guest code address. */
typedef uint32_t GAUGE_QUERY_FN, GAUGE_INSTALL_FN, GAUGE_VOID_FN, GAUGE_GENERATE_FN,
    MOUSE_HANDLER_FN, VALUE_CALLBACK_FN, MODULE_ROUTINE_FN;
#define GFUNC(T) T
#endif

/* ---- Display elements --------------------------------------------------- */

/* The head that every element begins with. */
typedef struct ELEMENT_HEADER {
    uint32_t kind;                                  /*  0 ELEMENT_TYPE_* */
    uint32_t resource_id;                           /*  4 bitmap (an icon's first) */
    PIXPOINT position;                              /*  8 */
    PIXPOINT host_point;                            /* 16 host */
    PIXPOINT offset;                                /* 24 needle pivot in its picture */
    GPTR(struct GAUGEHDR) gauge;                    /* 32 owning gauge header */
    GPTR(struct ELEMENT_HEADER) host_link;          /* 36 host */
    GPTR(GPTR(struct ELEMENT_HEADER)) next_list;    /* 40 drawn after this one */
    GPTR(FAILURE_RECORD) failures;                  /* 44 */
    uint32_t image_flags;                           /* 48 IMAGE_* */
    uint32_t host_word0;                            /* 52 host */
    uint32_t host_word1;                            /* 56 host */
} ELEMENT_HEADER;                                   /* 60 bytes */

typedef struct ELEMENT_STATIC_IMAGE {
    ELEMENT_HEADER head;       /*  0 */
    GPTR(IMAGE_RECORD) image;  /* 60 host: set by element_list_install */
} ELEMENT_STATIC_IMAGE;        /* 64 bytes */

typedef struct ELEMENT_ICON {
    ELEMENT_HEADER head;                   /*  0 */
    uint32_t align_pad;                    /* 60 places the binding on 8 bytes; 0 */
    MODULE_VAR source_var;                 /* 64 */
    GFUNC(VALUE_CALLBACK_FN) callback;     /* 88 */
    uint32_t picture_count;                /* 92 */
    uint32_t host_picture;                 /* 96 host: index of the picture shown */
    GPTR(IMAGE_RECORD) host_images;        /* 100 host: loaded records, one per picture */
} ELEMENT_ICON;                            /* 104 bytes */

typedef struct ELEMENT_NEEDLE {
    ELEMENT_HEADER head;                   /*   0 */
    uint32_t align_pad;                    /*  60 places the binding on 8 bytes; 0 */
    MODULE_VAR source_var;                 /*  64 */
    GFUNC(VALUE_CALLBACK_FN) callback;     /*  88 */
    uint32_t zero_words[3];                /*  92 left 0 */
    PIXPOINT host_numbers;                 /* 104 two numbers read by the host */
    GPTR(NONLINEARITY) calibration;        /* 112 lowest value first */
    uint32_t calibration_count;            /* 116 */
    FLOAT64 max_degrees_per_update;        /* 120 */
    FLOAT64 host_angle;                    /* 128 host: angle drawn now, degrees */
    GPTR(IMAGE_RECORD) host_image;         /* 136 host */
    uint32_t host_word;                    /* 140 host */
} ELEMENT_NEEDLE;                          /* 144 bytes */

/* ---- Mouse areas -------------------------------------------------------- */

typedef struct MOUSERECT {
    uint32_t kind;                     /*  0 MOUSE_RECT_* */
    PIXBOX box;                        /*  4 */
    int32_t cursor;                    /* 20 */
    uint32_t help_id;                  /* 24 */
    uint32_t mouse_flags;              /* 28 event mask */
    uint32_t event_id;                 /* 32 */
    GFUNC(MOUSE_HANDLER_FN) handler;   /* 36 */
    uint32_t extra_data;               /* 40 */
} MOUSERECT;                           /* 44 bytes */

/* ---- Gauge header ------------------------------------------------------- */

typedef struct GAUGEHDR {
    uint32_t key;                                /*  0 GAUGEHDR_KEY */
    GPTR(const char) name;                       /*  4 */
    GPTR(GPTR(ELEMENT_HEADER)) elements;         /*  8 { first, null } */
    GFUNC(GAUGE_QUERY_FN) query;                 /* 12 */
    GFUNC(GAUGE_INSTALL_FN) install;             /* 16 */
    GFUNC(GAUGE_VOID_FN) initialize;             /* 20 */
    GFUNC(GAUGE_VOID_FN) update;                 /* 24 */
    GFUNC(GAUGE_GENERATE_FN) generate;           /* 28 */
    GFUNC(GAUGE_VOID_FN) draw;                   /* 32 */
    GFUNC(GAUGE_VOID_FN) kill;                   /* 36 */
    uint32_t reserved;                           /* 40 left 0 */
    uint32_t width_mm;                           /* 44 nominal width */
    uint32_t height_mm;                          /* 48 0: from the width */
    int32_t size_adjust_x;                       /* 52 */
    int32_t size_adjust_y;                       /* 56 */
    PIXPOINT position;                           /* 60 */
    GPTR(MOUSERECT) mouse_rect;                  /* 68 */
    uint32_t gauge_callback;                     /* 72 */
    uint32_t user_data;                          /* 76 */
    uint32_t host_words[4];                      /* 80 host */
} GAUGEHDR;                                      /* 96 bytes */

/* ---- Module descriptor and import table --------------------------------- */

typedef struct GAUGESLINKAGE {
    uint32_t module_id;                      /*  0 GAUGESLINKAGE_ID */
    GFUNC(MODULE_ROUTINE_FN) module_init;    /*  4 */
    GFUNC(MODULE_ROUTINE_FN) module_deinit;  /*  8 */
    uint32_t flags;                          /* 12 */
    uint32_t priority;                       /* 16 */
    uint32_t version;                        /* 20 */
    GPTR(GAUGEHDR) gauge_table[2];           /* 24 one header, then null */
} GAUGESLINKAGE;                             /* 32 bytes */

typedef struct GAUGESIMPORT_ENTRY {
    uint32_t id;     /* 0 */
    GPTR(void) ptr;  /* 4 */
} GAUGESIMPORT_ENTRY;

typedef struct GAUGESIMPORT {
    GAUGESIMPORT_ENTRY entries[2]; /* {IMPORT_ID_PANELS, PANELS*}, {0, null} */
} GAUGESIMPORT;                    /* 16 bytes */

/* ---- The host's service table ------------------------------------------- */

#ifdef GAUGE_MODULE_SIDE
#define PANELS_SLOT(ret, name, args) ret(GAUGE_CALL *name) args
#else
#define PANELS_SLOT(ret, name, args) uint32_t name
#endif

/* Twelve services, each __stdcall with 32-bit arguments and a 32-bit result. */
typedef struct PANELS {
    PANELS_SLOT(uint32_t, element_list_query, (ELEMENT_HEADER *first));             /*  0 */
    PANELS_SLOT(int32_t, element_list_install, (ELEMENT_HEADER *first, void *module)); /*  4 */
    PANELS_SLOT(int32_t, element_list_initialize, (ELEMENT_HEADER *first));         /*  8 */
    PANELS_SLOT(int32_t, element_list_update, (ELEMENT_HEADER *first));             /* 12 */
    PANELS_SLOT(int32_t, element_list_generate, (ELEMENT_HEADER *first, uint32_t phase)); /* 16 */
    PANELS_SLOT(int32_t, element_list_plot, (ELEMENT_HEADER *first));               /* 20 */
    PANELS_SLOT(int32_t, element_list_kill, (ELEMENT_HEADER *first));               /* 24 */
    PANELS_SLOT(int32_t, mouse_list_install, (MOUSERECT *table, GAUGEHDR *gauge, PIXPOINT *size)); /* 28 */
    PANELS_SLOT(int32_t, mouse_list_register, (MOUSERECT *table, GAUGEHDR *gauge)); /* 32 */
    PANELS_SLOT(int32_t, mouse_list_unregister, (MOUSERECT *table, GAUGEHDR *gauge)); /* 36 */
    PANELS_SLOT(int32_t, trigger_key_event, (uint32_t event, uint32_t value));      /* 40 */
    PANELS_SLOT(int32_t, lookup_var, (MODULE_VAR *var));                            /* 44 */
} PANELS; /* 48 bytes */

/* Slots in PANELS. */
#define PANELS_SERVICE_COUNT 12

/* ---- Layout checks (both builds) ---------------------------------------- */

#define GAUGE_LAYOUT(type, field, off) \
    GAUGE_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " is not at " #off)
#define GAUGE_SIZE(type, size) GAUGE_STATIC_ASSERT(sizeof(type) == (size), #type " is not " #size " bytes")

GAUGE_SIZE(PIXPOINT, 8);
GAUGE_SIZE(PIXBOX, 16);
GAUGE_LAYOUT(MODULE_VAR, id, 0);
GAUGE_LAYOUT(MODULE_VAR, value, 8);
GAUGE_LAYOUT(MODULE_VAR, previous, 16);
GAUGE_SIZE(MODULE_VAR, 24);
GAUGE_LAYOUT(NONLINEARITY, value, 8);
GAUGE_LAYOUT(NONLINEARITY, degrees, 16);
GAUGE_SIZE(NONLINEARITY, 24);
GAUGE_SIZE(FAILURE_RECORD, 8);
GAUGE_SIZE(IMAGE_RECORD, 16);

GAUGE_LAYOUT(ELEMENT_HEADER, resource_id, 4);
GAUGE_LAYOUT(ELEMENT_HEADER, position, 8);
GAUGE_LAYOUT(ELEMENT_HEADER, host_point, 16);
GAUGE_LAYOUT(ELEMENT_HEADER, offset, 24);
GAUGE_LAYOUT(ELEMENT_HEADER, gauge, 32);
GAUGE_LAYOUT(ELEMENT_HEADER, host_link, 36);
GAUGE_LAYOUT(ELEMENT_HEADER, next_list, 40);
GAUGE_LAYOUT(ELEMENT_HEADER, failures, 44);
GAUGE_LAYOUT(ELEMENT_HEADER, image_flags, 48);
GAUGE_LAYOUT(ELEMENT_HEADER, host_word1, 56);
GAUGE_SIZE(ELEMENT_HEADER, 60);

GAUGE_LAYOUT(ELEMENT_STATIC_IMAGE, image, 60);
GAUGE_SIZE(ELEMENT_STATIC_IMAGE, 64);

GAUGE_LAYOUT(ELEMENT_ICON, source_var, 64);
GAUGE_LAYOUT(ELEMENT_ICON, callback, 88);
GAUGE_LAYOUT(ELEMENT_ICON, picture_count, 92);
GAUGE_LAYOUT(ELEMENT_ICON, host_picture, 96);
GAUGE_LAYOUT(ELEMENT_ICON, host_images, 100);
GAUGE_SIZE(ELEMENT_ICON, 104);

GAUGE_LAYOUT(ELEMENT_NEEDLE, source_var, 64);
GAUGE_LAYOUT(ELEMENT_NEEDLE, callback, 88);
GAUGE_LAYOUT(ELEMENT_NEEDLE, zero_words, 92);
GAUGE_LAYOUT(ELEMENT_NEEDLE, host_numbers, 104);
GAUGE_LAYOUT(ELEMENT_NEEDLE, calibration, 112);
GAUGE_LAYOUT(ELEMENT_NEEDLE, calibration_count, 116);
GAUGE_LAYOUT(ELEMENT_NEEDLE, max_degrees_per_update, 120);
GAUGE_LAYOUT(ELEMENT_NEEDLE, host_angle, 128);
GAUGE_LAYOUT(ELEMENT_NEEDLE, host_image, 136);
GAUGE_SIZE(ELEMENT_NEEDLE, 144);

GAUGE_LAYOUT(MOUSERECT, box, 4);
GAUGE_LAYOUT(MOUSERECT, cursor, 20);
GAUGE_LAYOUT(MOUSERECT, help_id, 24);
GAUGE_LAYOUT(MOUSERECT, mouse_flags, 28);
GAUGE_LAYOUT(MOUSERECT, event_id, 32);
GAUGE_LAYOUT(MOUSERECT, handler, 36);
GAUGE_LAYOUT(MOUSERECT, extra_data, 40);
GAUGE_SIZE(MOUSERECT, 44);

GAUGE_LAYOUT(GAUGEHDR, name, 4);
GAUGE_LAYOUT(GAUGEHDR, elements, 8);
GAUGE_LAYOUT(GAUGEHDR, query, 12);
GAUGE_LAYOUT(GAUGEHDR, kill, 36);
GAUGE_LAYOUT(GAUGEHDR, reserved, 40);
GAUGE_LAYOUT(GAUGEHDR, width_mm, 44);
GAUGE_LAYOUT(GAUGEHDR, position, 60);
GAUGE_LAYOUT(GAUGEHDR, mouse_rect, 68);
GAUGE_LAYOUT(GAUGEHDR, gauge_callback, 72);
GAUGE_LAYOUT(GAUGEHDR, host_words, 80);
GAUGE_SIZE(GAUGEHDR, 96);

GAUGE_LAYOUT(GAUGESLINKAGE, module_init, 4);
GAUGE_LAYOUT(GAUGESLINKAGE, gauge_table, 24);
GAUGE_SIZE(GAUGESLINKAGE, 32);
GAUGE_SIZE(GAUGESIMPORT, 16);

GAUGE_LAYOUT(PANELS, element_list_query, 0);
GAUGE_LAYOUT(PANELS, element_list_kill, 24);
GAUGE_LAYOUT(PANELS, trigger_key_event, 40);
GAUGE_LAYOUT(PANELS, lookup_var, 44);
GAUGE_SIZE(PANELS, 48);

#endif /* WEXA_GAUGE_HOST_H */
