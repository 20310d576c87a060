/*
 * gc_services.c - the host's services, as the bench gives them (bench/README.md,
 * "What the host services do"): variables as 64-bit floats, element
 * walking, pictures from the module's own bitmap resources, the icon rule,
 * needle calibration, mouse tables and pointer events, the aircraft model,
 * and the sound library's three entries answered as the bench's stand-in
 * answers them.  What cannot be the same on a real loader is said where it
 * happens.  Every entry from module code comes through a stub of gc_call.S
 * to gc_service, which first checks the contract at a call.
 */
#include <windows.h>
/* windows.h names a GlobalAlloc flag GPTR; gauge_host.h means its pointers */
#undef GPTR

#include "gauge_host.h"
#include "gauge_numbers.h"
#include "gc_call.h"
#include "gc_host.h"
#include "gc_num.h"
#include "gc_wave.h"

/* A needle whose calibration table the bench would not read either. */
static __attribute__((noreturn)) void fail_calibration(uint32_t needle, uint32_t count) {
    /* The message reads like "needle <hex address> has 300 calibration entries". The function is
       marked noreturn, so gc_fail_call must not come back here. */
    static char t[200];
    gc_str s;
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, "needle ");
    gc_str_hex32(&s, needle);
    gc_str_add(&s, " has ");
    gc_str_int(&s, count);
    gc_str_add(&s, " calibration entries");
    gc_fail_call(t);
}

/* Reports through gc_fail_text with up to three text pieces. It returns 1 so a step can end with
   `return service_error(...)` as its failure result. */
static int service_error(const char *a, const char *b, const char *c) {
    gc_fail_text(a, b, c);
    return 1;
}

/* ---- variables ------------------------------------------------------------------ */

#define VAR_SLOTS 65536
/* One slot of an open-addressed table. `used` marks the slot as taken, and `bits` holds the raw
   64-bit pattern of the variable's double value. */
typedef struct var_slot {
    uint32_t id, used;
    uint64_t bits;
} var_slot;
/* Allocated once by gc_services_reset, which must run before any variable lookup. */
static var_slot *vars;

/* Linear probing from a multiplicative hash of the id, masked to VAR_SLOTS. The mask works only
   because VAR_SLOTS is a power of two. For example, a probe that starts at 65535 and finds it
   taken wraps to 0. Slots are emptied only by a reset, so the first empty slot proves the id is
   absent. With make 0 the result is null; with make 1 that slot is claimed with value 0. The
   result is null only when all 65536 slots hold other ids. */
static var_slot *var_find(uint32_t id, int make) {
    uint32_t h = (id * 2654435761u) & (VAR_SLOTS - 1), n;
    for (n = 0; n < VAR_SLOTS; ++n, h = (h + 1) & (VAR_SLOTS - 1)) {
        if (vars[h].used && vars[h].id == id) return &vars[h];
        if (!vars[h].used) {
            if (!make) return 0;
            vars[h].used = 1;
            vars[h].id = id;
            vars[h].bits = 0;
            return &vars[h];
        }
    }
    return 0;
}

/* An unknown variable reads as bits 0, which is +0.0. The read creates no slot. */
static uint64_t var_get(uint32_t id) {
    var_slot *v = var_find(id, 0);
    return v ? v->bits : 0;
}

/* The first write creates the variable. The result is -1 only when the table is full. */
int gc_var_set(uint32_t id, uint64_t bits) {
    var_slot *v = var_find(id, 1);
    if (!v) return -1;
    v->bits = bits;
    return 0;
}

/* ---- the aircraft model, as the bench's ------------------------------------------- */

#define FEATHER_VALUE ((int32_t)0xFFFF1001u)
/* Lever settings are clamped to 0..LEVER_MAX before they are stored. */
#define LEVER_MAX 16384
/* The number of gc_model_advance calls, after a feather request, before the feathered variable
   becomes 1.0. */
#define FEATHER_UPDATES 3

/* Set only by gc_model_switch. While it is 0, key events change no variables and the countdown
   does not move. */
static int model_on;
/* 0 means no feathering is pending. */
static unsigned feather_countdown;

/* Model values are stored as doubles, like every other variable, so integers are converted first. */
static uint64_t bits_of_int(int32_t v) { return gc_double_bits((double)v); }
/* Masking the sign bit makes both +0.0 and -0.0 count as zero. NaN and every other pattern count
   as nonzero. */
static int is_zero_bits(uint64_t b) { return (b & 0x7fffffffffffffffull) == 0; }

/* Every model change both stores the value and emits a trace line, so the trace shows each
   variable the model touched. */
static void model_set(uint32_t var, uint64_t bits) {
    gc_json *j;
    gc_var_set(var, bits);
    j = gc_line();
    gc_json_text(j, "model", "set");
    gc_json_int(j, "var", var);
    gc_json_real(j, "value", gc_bits_double(bits));
    gc_emit(j);
}

/* Only the pitch-set and fuel-pump-toggle events change anything. Every other event is only traced
   by the caller. */
static void model_key_event(uint32_t event, int32_t value) {
    if (!model_on) return;
    if (event == KEY_PROP_PITCH_SET) {
        /* The feather request puts the lever at 0. The countdown starts only when none is pending
           and the aircraft is not already feathered, so a repeated request does not restart it. */
        if (value == FEATHER_VALUE) {
            model_set(VAR_PROP_LEVER, 0);
            if (feather_countdown == 0 && is_zero_bits(var_get(VAR_PROP_FEATHERED))) feather_countdown = FEATHER_UPDATES;
            return;
        }
        /* Clamping example: -5 stores 0, 20000 stores 16384, and 8000 stores 8000. */
        model_set(VAR_PROP_LEVER, bits_of_int(value < 0 ? 0 : value > LEVER_MAX ? LEVER_MAX : value));
        /* Any ordinary lever setting cancels a pending feather and, if feathered, unfeathers at
           once. */
        feather_countdown = 0;
        if (!is_zero_bits(var_get(VAR_PROP_FEATHERED))) model_set(VAR_PROP_FEATHERED, 0);
    } else if (event == KEY_FUEL_PUMP_TOGGLE) {
        /* NaN counts as on, as != 0.0 does in the bench */
        uint64_t b = var_get(VAR_BOOST_PUMP);
        /* Any nonzero value, including NaN, turns the pump off; zero turns it on as 1.0. */
        model_set(VAR_BOOST_PUMP, !is_zero_bits(b) ? 0 : gc_double_bits(1.0));
    }
}

/* Meant to be called once per update step. With the countdown at 3, the third call sets feathered
   to 1.0. */
void gc_model_advance(void) {
    if (!model_on || feather_countdown == 0) return;
    if (--feather_countdown == 0) model_set(VAR_PROP_FEATHERED, gc_double_bits(1.0));
}

/* ---- element walking ------------------------------------------------------------ */

#define MAX_ELEMENTS 1024
/* A depth check of `level > 32` with the first element at level 0 allows 33 levels. */
#define MAX_ELEMENT_DEPTH 32
/* The walk's result, in walk order. It is shared by walk, install, initialize, kill, plot and
   gc_flags_line, and each new walk overwrites it. */
static uint32_t walked[MAX_ELEMENTS];
static unsigned walked_count;
/* Failure text from walk_visit, which walk and gc_flags_line report in their own ways. */
static char walk_error[1024];

/* A depth-first walk that records each element before descending into its next list, so parents
   come before their children. The checks run in order: depth, total count, a repeated address, a
   readable header, and a known kind. Any repeated address fails, whether from a cycle or from one
   element being shared by two parents. The repeat check is a linear search of at most 1024
   entries. */
static int walk_visit(uint32_t a, unsigned level) {
    gc_str s;
    uint32_t list, kind, i, k;
    gc_str_begin(&s, walk_error, sizeof walk_error);
    if (level > MAX_ELEMENT_DEPTH) {
        gc_str_add(&s, "the element tree is nested more than 32 deep");
        return -1;
    }
    if (walked_count >= MAX_ELEMENTS) {
        gc_str_add(&s, "the element tree has more than 1024 elements");
        return -1;
    }
    for (k = 0; k < walked_count; ++k)
        if (walked[k] == a) {
            gc_str_add(&s, "the element tree comes back to element ");
            gc_str_hex32(&s, a);
            return -1;
        }
    if (!gc_readable(a, sizeof(ELEMENT_HEADER))) {
        gc_str_add(&s, "element ");
        gc_str_hex32(&s, a);
        gc_str_add(&s, " is not in readable memory");
        return -1;
    }
    /* The kind is checked before the element is recorded, so `walked` only ever holds elements of
       the three known kinds. */
    kind = gc_rd32(a + offsetof(ELEMENT_HEADER, kind));
    if (kind != ELEMENT_TYPE_STATIC_IMAGE && kind != ELEMENT_TYPE_NEEDLE && kind != ELEMENT_TYPE_ICON) {
        gc_str_add(&s, "element ");
        gc_str_hex32(&s, a);
        gc_str_add(&s, " has kind ");
        gc_str_int(&s, kind);
        gc_str_add(&s, ", which the bench does not know");
        return -1;
    }
    walked[walked_count++] = a;
    /* next_list points at an array of 32-bit element addresses ended by 0. A null pointer means
       the element has no next elements. */
    list = gc_rd32(a + offsetof(ELEMENT_HEADER, next_list));
    if (!list) return 0;
    /* Each entry is checked for readability before it is read. A list with 1024 entries and still
       no 0 is reported as never ending. */
    for (i = 0;; ++i) {
        uint32_t next;
        if (i >= MAX_ELEMENTS) {
            gc_str_add(&s, "the next list of element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " does not end");
            return -1;
        }
        if (!gc_readable(list + 4 * i, 4)) {
            gc_str_add(&s, "the next list of element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " is not in readable memory");
            return -1;
        }
        next = gc_rd32(list + 4 * i);
        if (!next) break;
        /* A child's failure returns at once. Its text is already in walk_error. */
        if (walk_visit(next, level + 1)) return -1;
    }
    return 0;
}

/* Every element from `first`, each before its next list; a module error
 * ends the call. */
static void walk(uint32_t first) {
    /* Clearing the count makes each walk start afresh, with no memory of earlier walks. */
    walked_count = 0;
    if (!first) gc_fail_call("the first element is a null pointer");
    /* gc_fail_call does not return, so on failure no caller goes on to use `walked`. */
    if (walk_visit(first, 0)) gc_fail_call(walk_error);
}

/* ---- pictures ------------------------------------------------------------------- */

/* Blocks of IMAGE_RECORDs the host made; only these are released. */
#define MAX_BLOCKS 4096
/* A zero slot is free. Only addresses found here are ever freed, so a pointer the module made
   itself is never released by the host. */
static IMAGE_RECORD *blocks[MAX_BLOCKS];

/* An address of 0 or one not found in `blocks` is left alone. */
static void release_block(uint32_t a) {
    int i;
    if (!a) return;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if ((uint32_t)blocks[i] == a) {
            gc_free(blocks[i]);
            blocks[i] = 0;
            return;
        }
}

/* Frees every slot and clears it, including slots that are already 0. */
static void release_all_blocks(void) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i) {
        gc_free(blocks[i]);
        blocks[i] = 0;
    }
}

/* The "caller: service" prefix. set_who fills it in before a service can fail through fail_who or
   plot. */
static char who_text[1300];

/* The word just before the arguments is read as the return address into the caller. The module's
   name is used only when that address lies in the module. */
static const char *caller_name(const uint32_t *args) {
    uint32_t ret = args[-1];
    return gc_in_module(ret) ? gc_mod.name : "a module";
}

static void set_who(const uint32_t *args, const char *service) {
    gc_str s;
    gc_str_begin(&s, who_text, sizeof who_text);
    gc_str_add(&s, caller_name(args));
    gc_str_add(&s, ": ");
    gc_str_add(&s, service);
}

/* The message is who_text, ": ", then `a`. When `b` is given, it continues with a space, the id in
   hex, and then `b`. */
static __attribute__((noreturn)) void fail_who(const char *a, uint32_t id, const char *b) {
    static char text[4096];
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    gc_str_add(&s, who_text);
    gc_str_add(&s, ": ");
    gc_str_add(&s, a);
    if (b) {
        gc_str_add(&s, " ");
        gc_str_hex(&s, id);
        gc_str_add(&s, b);
    }
    gc_fail_call(text);
}

/* The bitmap's pixel size and depth from its header, as loaded by
 * FindResource/LoadResource/LockResource from the module itself. */
static int bitmap_size(uint32_t id, IMAGE_RECORD *rec) {
    /* Returns -1 when the module has no such bitmap and -2 when the resource cannot be loaded or
       its header is not understood. It returns 0 after filling in the size and bit depth. A
       12-byte core header has 16-bit width and height at 4 and 6 and the bit count at 10. A header
       of 40 or more bytes has a 32-bit width at 4, a 32-bit height at 8 and the bit count at 14.
       All values are little-endian and built byte by byte. */
    HRSRC r = FindResourceA(gc_mod.handle, MAKEINTRESOURCEA(id), (LPCSTR)RT_BITMAP);
    HGLOBAL g;
    const uint8_t *p;
    DWORD size;
    uint32_t header;
    int32_t w, h;
    if (!r) return -1;
    size = SizeofResource(gc_mod.handle, r);
    g = LoadResource(gc_mod.handle, r);
    p = g ? (const uint8_t *)LockResource(g) : 0;
    if (!p || size < 12) return -2;
    header = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    if (header == 12) {
        w = p[4] | p[5] << 8;
        h = p[6] | p[7] << 8;
        rec->bits_per_pixel = (uint32_t)(p[10] | p[11] << 8);
    } else if (header >= 40 && size >= 40) {
        w = (int32_t)((uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24);
        h = (int32_t)((uint32_t)p[8] | (uint32_t)p[9] << 8 | (uint32_t)p[10] << 16 | (uint32_t)p[11] << 24);
        rec->bits_per_pixel = (uint32_t)(p[14] | p[15] << 8);
    } else {
        return -2;
    }
    /* A negative height marks a top-down bitmap, so only its magnitude counts. For example, -64
       becomes 64. */
    if (h < 0) h = -h;
    /* Both sides must lie between 1 and 16384. */
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return -2;
    rec->size.x = w;
    rec->size.y = h;
    return 0;
}

/* Counts handles across all blocks from 1. It is reset to 0 by gc_services_reset. */
static uint32_t picture_handles;

/* Allocates `count` records and fills each from its bitmap. Any failure frees the block before
   failing, so no block is left unowned. The block's address is handed to the module as a 32-bit
   value. */
static uint32_t load_pictures(const uint32_t *ids, uint32_t count) {
    IMAGE_RECORD *block = (IMAGE_RECORD *)gc_alloc(sizeof(IMAGE_RECORD) * count);
    uint32_t i;
    int slot;
    for (i = 0; i < count; ++i) {
        int r = bitmap_size(ids[i], &block[i]);
        if (r) {
            gc_free(block);
            /* A missing bitmap (-1) and an unreadable one (-2) get different messages. fail_who
               never returns, so the second branch is reached only for -2. */
            if (r == -1) {
                static char a[1200];
                gc_str s;
                gc_str_begin(&s, a, sizeof a);
                gc_str_add(&s, gc_mod.name);
                gc_str_add(&s, " has no bitmap");
                fail_who(a, ids[i], "");
            }
            {
                static char a[1200];
                gc_str s;
                gc_str_begin(&s, a, sizeof a);
                gc_str_add(&s, gc_mod.name);
                gc_str_add(&s, ": bitmap");
                fail_who(a, ids[i], " is not a bitmap the host can read");
            }
        }
        /* Installing two static images and then a three-picture icon gives host handles 1, 2, 3, 4
           and 5. */
        block[i].host_handle = ++picture_handles;
    }
    /* An empty loop that finds the first free slot. */
    for (slot = 0; slot < MAX_BLOCKS && blocks[slot]; ++slot) {
    }
    if (slot == MAX_BLOCKS) {
        gc_free(block);
        fail_who("the host keeps no more picture records", 0, 0);
    }
    blocks[slot] = block;
    return (uint32_t)block;
}

/* fpatan computes atan2(ST1, ST0), here atan2(dx, -dy). The angle is therefore measured clockwise
   from straight up, with screen y growing downward. A point 10 above gives 0°, one 10 to the right
   gives 90°, one below gives 180° and one to the left gives -90°. A result of -180 is turned into
   180, keeping the range at (-180, 180]. */
static double angle_of(PIXPOINT from, PIXPOINT to) {
    double dx = (double)to.x - from.x, dy = (double)to.y - from.y, r, deg;
    double y = dx, x = -dy;
    __asm__("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    deg = r * 180.0 / 3.14159265358979323846;
    return deg == -180.0 ? 180.0 : deg;
}

/* Loads the host's pictures for one element according to its kind. An old block is released first,
   so installing again does not keep two blocks. */
static void install_element(uint32_t a) {
    uint32_t kind = gc_rd32(a), id = gc_rd32(a + offsetof(ELEMENT_HEADER, resource_id));
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) {
        release_block(gc_rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image)));
        gc_wr32(a + offsetof(ELEMENT_STATIC_IMAGE, image), load_pictures(&id, 1));
    } else if (kind == ELEMENT_TYPE_ICON) {
        static uint32_t ids[256];
        uint32_t count = gc_rd32(a + offsetof(ELEMENT_ICON, picture_count)), n = 1, next;
        /* The count is checked before anything is released, so a failing icon keeps its earlier
           pictures. */
        if (count == 0 || count > 256) {
            static char t[200];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, "icon ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " has a picture count of ");
            gc_str_int(&s, count);
            fail_who(t, 0, 0);
        }
        /* the further pictures: the next bitmaps above the first, in order */
        ids[0] = id;
        /* Gaps are skipped, and the search stops at 0xffff, the largest resource id. For example,
           an id of 100 with a count of 3 in a module that has bitmaps 100, 101 and 104 yields 100,
           101, 104. */
        for (next = id + 1; n < count && next <= 0xffff; ++next)
            if (FindResourceA(gc_mod.handle, MAKEINTRESOURCEA(next), (LPCSTR)RT_BITMAP)) ids[n++] = next;
        if (n < count) {
            static char t[1400];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, "icon ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, " has ");
            gc_str_int(&s, count);
            gc_str_add(&s, " pictures, but ");
            gc_str_add(&s, gc_mod.name);
            gc_str_add(&s, " has only ");
            gc_str_int(&s, n);
            gc_str_add(&s, " bitmaps from");
            fail_who(t, id, " up");
        }
        release_block(gc_rd32(a + offsetof(ELEMENT_ICON, host_images)));
        gc_wr32(a + offsetof(ELEMENT_ICON, host_images), load_pictures(ids, count));
        /* Picture 0 is shown until the first update picks another. */
        gc_wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
    } else if (kind == ELEMENT_TYPE_NEEDLE) {
        uint32_t table = gc_rd32(a + offsetof(ELEMENT_NEEDLE, calibration));
        uint32_t count = gc_rd32(a + offsetof(ELEMENT_NEEDLE, calibration_count)), i;
        PIXPOINT pos;
        release_block(gc_rd32(a + offsetof(ELEMENT_NEEDLE, host_image)));
        gc_wr32(a + offsetof(ELEMENT_NEEDLE, host_image), load_pictures(&id, 1));
        /* The table must be writable because the host writes a degree value into each entry. More
           than 256 entries fails as well. */
        if (count > 256 || (count && !gc_writable(table, count * sizeof(NONLINEARITY)))) {
            fail_calibration(a, count);
        }
        /* The needle's position is read as an x, y pair of 32-bit words from the header. Each
           calibration point's angle is measured from it. */
        pos.x = (int32_t)gc_rd32(a + offsetof(ELEMENT_HEADER, position));
        pos.y = (int32_t)gc_rd32(a + offsetof(ELEMENT_HEADER, position) + 4);
        for (i = 0; i < count; ++i) {
            uint32_t e = table + i * sizeof(NONLINEARITY);
            PIXPOINT pt;
            pt.x = (int32_t)gc_rd32(e);
            pt.y = (int32_t)gc_rd32(e + 4);
            gc_wr64(e + offsetof(NONLINEARITY, degrees), gc_double_bits(angle_of(pos, pt)));
        }
        /* a freshly installed needle rests at its lowest calibration mark */
        gc_wr64(a + offsetof(ELEMENT_NEEDLE, host_angle), count ? gc_rd64(table + offsetof(NONLINEARITY, degrees)) : 0);
    }
}

/* Releasing the block and zeroing its pointer makes a later plot of this element fail as "not
   installed, or was killed". */
static void kill_element(uint32_t a) {
    uint32_t kind = gc_rd32(a);
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) {
        release_block(gc_rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image)));
        gc_wr32(a + offsetof(ELEMENT_STATIC_IMAGE, image), 0);
    } else if (kind == ELEMENT_TYPE_ICON) {
        release_block(gc_rd32(a + offsetof(ELEMENT_ICON, host_images)));
        gc_wr32(a + offsetof(ELEMENT_ICON, host_images), 0);
        gc_wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
    } else if (kind == ELEMENT_TYPE_NEEDLE) {
        release_block(gc_rd32(a + offsetof(ELEMENT_NEEDLE, host_image)));
        gc_wr32(a + offsetof(ELEMENT_NEEDLE, host_image), 0);
    }
}

/* `v` is a MODULE_VAR whose first word is the variable id. The previous value is kept before the
   new one is read, and an unknown id reads as 0. */
static void refresh_var(uint32_t v) {
    gc_wr64(v + offsetof(MODULE_VAR, previous), gc_rd64(v + offsetof(MODULE_VAR, value)));
    gc_wr64(v + offsetof(MODULE_VAR, value), var_get(gc_rd32(v)));
}

/* Count 0, NaN, or a value below 1 shows picture 0. Other values truncate and clamp to the last
   picture. With a count of 4, 2.7 gives 2, 9 gives 3, and 0.5 gives 0. */
static uint32_t icon_picture(double value, uint32_t count) {
    double last;
    if (count == 0 || value != value || value < 1.0) return 0;
    last = (double)(count - 1);
    return value >= last ? count - 1 : (uint32_t)value;
}

/* NaN, or a value at or below the first entry, gives the first angle. A value at or above the last
   entry gives the last angle. Otherwise the first pair that brackets the value is interpolated
   linearly. With entries (0, -90°) and (100, 90°), a value of 25 gives -90 + 180 × 25 / 100 = -45.
   Two equal values in a row give the first one's angle. */
static double calibrated_angle(uint32_t table, uint32_t count, double value) {
    uint32_t i;
#define CAL_VALUE(k) gc_bits_double(gc_rd64(table + (k) * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, value)))
#define CAL_DEG(k) gc_bits_double(gc_rd64(table + (k) * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, degrees)))
    if (count == 0) return 0.0;
    if (value != value || value <= CAL_VALUE(0)) return CAL_DEG(0);
    if (value >= CAL_VALUE(count - 1)) return CAL_DEG(count - 1);
    for (i = 0; i + 1 < count; ++i) {
        double av = CAL_VALUE(i), bv = CAL_VALUE(i + 1);
        if (value >= av && value <= bv) {
            if (bv == av) return CAL_DEG(i);
            return CAL_DEG(i) + (CAL_DEG(i + 1) - CAL_DEG(i)) * (value - av) / (bv - av);
        }
    }
    return CAL_DEG(count - 1);
#undef CAL_VALUE
#undef CAL_DEG
}

/* `var` is the address of the MODULE_VAR held inside the element, which is why the refresh and the
   callback work on the element's own copy. Static images have no value and are skipped. */
static void update_element(uint32_t a) {
    uint32_t kind = gc_rd32(a), var, id, callback;
    double value;
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) return;
    var = a + (kind == ELEMENT_TYPE_ICON ? offsetof(ELEMENT_ICON, source_var) : offsetof(ELEMENT_NEEDLE, source_var));
    id = gc_rd32(var);
    callback = gc_rd32(a + (kind == ELEMENT_TYPE_ICON ? offsetof(ELEMENT_ICON, callback) : offsetof(ELEMENT_NEEDLE, callback)));
    /* With neither a variable nor a callback, an icon goes back to picture 0 and a needle keeps
       its angle. */
    if (id == 0 && callback == 0) {
        if (kind == ELEMENT_TYPE_ICON) gc_wr32(a + offsetof(ELEMENT_ICON, host_picture), 0);
        return;
    }
    if (id != 0) refresh_var(var);
    value = gc_bits_double(gc_rd64(var + offsetof(MODULE_VAR, value)));
    if (callback) {
        uint64_t in = gc_rd64(var + offsetof(MODULE_VAR, value)), out = 0;
        gc_json *j;
        /* The callback is given the address of the element's variable record. Its 64-bit result,
           read as a double, replaces the value. The in/out trace line shows both. */
        gc_call_module(callback, "value callback", 0, &var, 1, 1, 0, &out);
        value = gc_bits_double(out);
        j = gc_line();
        gc_json_text(j, "call", "value_callback");
        gc_json_int(j, "var", id);
        gc_json_real(j, "in", gc_bits_double(in));
        gc_json_real(j, "out", value);
        gc_emit(j);
    }
    if (kind == ELEMENT_TYPE_ICON) {
        gc_wr32(a + offsetof(ELEMENT_ICON, host_picture), icon_picture(value, gc_rd32(a + offsetof(ELEMENT_ICON, picture_count))));
        return;
    }
    {
        uint32_t table = gc_rd32(a + offsetof(ELEMENT_NEEDLE, calibration));
        uint32_t count = gc_rd32(a + offsetof(ELEMENT_NEEDLE, calibration_count));
        double target, now, max_turn, delta;
        /* The table is checked again here because the module may have changed it since install.
           This time it only needs to be readable. */
        if (count > 256 || (count && !gc_readable(table, count * sizeof(NONLINEARITY)))) {
            fail_calibration(a, count);
        }
        target = calibrated_angle(table, count, value);
        now = gc_bits_double(gc_rd64(a + offsetof(ELEMENT_NEEDLE, host_angle)));
        max_turn = gc_bits_double(gc_rd64(a + offsetof(ELEMENT_NEEDLE, max_degrees_per_update)));
        delta = target - now;
        /* `now - now == 0.0` is false for an infinite or NaN angle, so such a needle jumps
           straight to the target. Otherwise, with now 10, target 50 and a limit of 15, the needle
           moves to 25. */
        if (max_turn > 0.0 && now - now == 0.0 && (delta < 0 ? -delta : delta) > max_turn)
            target = now + (delta > 0 ? max_turn : -max_turn);
        gc_wr64(a + offsetof(ELEMENT_NEEDLE, host_angle), gc_double_bits(target));
    }
}

/* The picture record an element shows now, as the bench's drawing picks it. */
static uint32_t shown_record(uint32_t a) {
    /* An icon whose picture index is at or beyond its picture count, or that has no block, gives
       0. */
    uint32_t kind = gc_rd32(a);
    if (kind == ELEMENT_TYPE_STATIC_IMAGE) return gc_rd32(a + offsetof(ELEMENT_STATIC_IMAGE, image));
    if (kind == ELEMENT_TYPE_ICON) {
        uint32_t images = gc_rd32(a + offsetof(ELEMENT_ICON, host_images));
        uint32_t shown = gc_rd32(a + offsetof(ELEMENT_ICON, host_picture));
        if (!images || shown >= gc_rd32(a + offsetof(ELEMENT_ICON, picture_count))) return 0;
        return images + shown * sizeof(IMAGE_RECORD);
    }
    return gc_rd32(a + offsetof(ELEMENT_NEEDLE, host_image));
}

/* Accepts any address inside a host-made block, not only its start, because an icon's record lies
   in the middle of its block. The end of each block is taken from HeapSize on the process heap. */
static int owned_record(uint32_t r) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i)
        if (blocks[i] && r >= (uint32_t)blocks[i] && r < (uint32_t)blocks[i] + HeapSize(GetProcessHeap(), 0, blocks[i]))
            return 1;
    return 0;
}

/* Frames "drawn": gaugecheck draws no pixels; it checks what drawing needs
 * and keeps the frame's size for the png step. */
#define MAX_FRAMES 64
/* Keyed by the first element of the list that was drawn. A `first` of 0 marks a free slot. */
static struct {
    uint32_t first;
    int32_t width, height;
} frames_drawn[MAX_FRAMES];

/* Walks the list and requires every element that is not hidden to show a record from a host-made
   block. Then it records the frame's size for the png step. */
static void plot(uint32_t first) {
    uint32_t i, bg = 0;
    int k;
    walk(first);
    for (i = 0; i < walked_count; ++i) {
        uint32_t a = walked[i], r;
        if (gc_rd32(a + offsetof(ELEMENT_HEADER, image_flags)) & IMAGE_HIDDEN) continue;
        r = shown_record(a);
        if (!r || !owned_record(r)) {
            static char t[200];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, who_text);
            gc_str_add(&s, ": element ");
            gc_str_hex32(&s, a);
            gc_str_add(&s, r ? " names a picture record the host did not make"
                             : " has no loaded picture: it was not installed, or was killed");
            gc_fail_call(t);
        }
    }
    /* the frame is the size of the first element's picture */
    bg = shown_record(first);
    /* Reuses the slot for the same list, or else takes the first free one. Once all 64 slots hold
       other lists, the frame is not recorded. */
    for (k = 0; k < MAX_FRAMES; ++k)
        if (frames_drawn[k].first == first || frames_drawn[k].first == 0) break;
    if (k < MAX_FRAMES) {
        frames_drawn[k].first = first;
        frames_drawn[k].width = bg ? ((IMAGE_RECORD *)bg)->size.x : 0;
        frames_drawn[k].height = bg ? ((IMAGE_RECORD *)bg)->size.y : 0;
    }
}

/* ---- mouse tables ------------------------------------------------------------- */

#define MAX_TABLES 64
/* `address` is the module's MOUSERECT array and `entries` is the host's copy of it, taken at
   install. `count` includes the end-of-list entry. `registered` is set by register and cleared by
   unregister. */
typedef struct mouse_table {
    uint32_t address, gauge;
    int registered;
    uint32_t count;
    MOUSERECT *entries;
} mouse_table;
/* Kept in install order, with the latest at the end. gc_call_handler uses the last one. */
static mouse_table tables[MAX_TABLES];
static int table_count;

/* Install keeps addresses unique, so the first match is the only match. */
static mouse_table *find_table(uint32_t a) {
    int i;
    for (i = 0; i < table_count; ++i)
        if (tables[i].address == a) return &tables[i];
    return 0;
}

static void forget_tables(void) {
    int i;
    for (i = 0; i < table_count; ++i) gc_free(tables[i].entries);
    table_count = 0;
}

/* The arguments are the table address, the gauge, and a pointer to the size, which is read only
   for the trace. Entries are copied up to and including the end-of-list entry. Later changes the
   module makes to its table are therefore not seen by pointer events. */
static void mouse_list_install(const uint32_t *a) {
    uint32_t table = a[0], gauge = a[1], size_at = a[2], i;
    PIXPOINT size;
    mouse_table t;
    gc_json *j;
    int k;
    set_who(a, "mouse_list_install");
    if (!gc_readable(size_at, sizeof(PIXPOINT))) {
        static char x[100];
        gc_str s;
        gc_str_begin(&s, x, sizeof x);
        gc_str_add(&s, "the size pointer ");
        gc_str_hex32(&s, size_at);
        gc_str_add(&s, " does not point at readable memory");
        fail_who(x, 0, 0);
    }
    size.x = (int32_t)gc_rd32(size_at);
    size.y = (int32_t)gc_rd32(size_at + 4);
    j = gc_line();
    gc_json_text(j, "call", "mouse_list_install");
    gc_address(j, "table", table);
    gc_address(j, "gauge", gauge);
    gc_json_pair(j, "size", size.x, size.y);
    gc_emit(j);
    t.address = table;
    t.gauge = gauge;
    t.registered = 0;
    t.entries = (MOUSERECT *)gc_alloc(sizeof(MOUSERECT) * GC_MAX_MOUSE_ENTRIES);
    for (i = 0;; ++i) {
        static char x[200];
        gc_str s;
        gc_str_begin(&s, x, sizeof x);
        if (i >= GC_MAX_MOUSE_ENTRIES) {
            gc_str_add(&s, "mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " has no end-of-list entry within 256 entries");
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        if (!gc_readable(table + i * sizeof(MOUSERECT), sizeof(MOUSERECT))) {
            gc_str_add(&s, "mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " runs into unreadable memory at entry ");
            gc_str_int(&s, i + 1);
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        /* The module's memory is read straight through a pointer, since it lives in this process's
           address space. */
        t.entries[i] = *(const MOUSERECT *)(table + i * sizeof(MOUSERECT));
        /* Kinds above MOUSE_RECT_END_PARENT are rejected, so later code only meets kinds up to
           that one. */
        if (t.entries[i].kind > MOUSE_RECT_END_PARENT) {
            gc_str_add(&s, "entry ");
            gc_str_int(&s, i + 1);
            gc_str_add(&s, " of mouse table ");
            gc_str_hex32(&s, table);
            gc_str_add(&s, " has kind ");
            gc_str_int(&s, t.entries[i].kind);
            gc_free(t.entries);
            fail_who(x, 0, 0);
        }
        if (t.entries[i].kind == MOUSE_RECT_EOL) break;
    }
    /* The stored count includes the end entry. For example, two entries followed by the end entry
       give 3. */
    t.count = i + 1;
    /* a table installed again moves to the end, as a new one */
    for (k = 0; k < table_count; ++k)
        if (tables[k].address == table) {
            int m;
            gc_free(tables[k].entries);
            for (m = k; m + 1 < table_count; ++m) tables[m] = tables[m + 1];
            table_count--;
            break;
        }
    /* Checked after the old copy is removed, so installing a known table again succeeds even when
       the host is full. */
    if (table_count == MAX_TABLES) {
        gc_free(t.entries);
        fail_who("the host keeps no more mouse tables", 0, 0);
    }
    /* A new or reinstalled table starts unregistered. */
    tables[table_count++] = t;
}

/* The call is traced before the lookup, so a failing call still appears in the trace. Otherwise it
   only changes the `registered` flag. */
static void mouse_list_switch(const uint32_t *a, int on) {
    const char *service = on ? "mouse_list_register" : "mouse_list_unregister";
    mouse_table *t;
    gc_json *j = gc_line();
    gc_json_text(j, "call", service);
    gc_address(j, "table", a[0]);
    gc_address(j, "gauge", a[1]);
    gc_emit(j);
    t = find_table(a[0]);
    if (!t) {
        static char x[200];
        gc_str s;
        set_who(a, service);
        gc_str_begin(&s, x, sizeof x);
        gc_str_add(&s, "mouse table ");
        gc_str_hex32(&s, a[0]);
        gc_str_add(&s, " was not installed");
        fail_who(x, 0, 0);
    }
    t->registered = on;
}

/* The handler's PIXPOINT, where the host keeps it. */
static PIXPOINT handler_point;

/* The handler receives a pointer to handler_point and the flags. Its eax becomes the result. A
   return of 1 means the module call failed. */
static int run_handler(uint32_t handler, int32_t x, int32_t y, uint32_t flags, int32_t *result) {
    uint32_t args[2], eax = 0;
    handler_point.x = x;
    handler_point.y = y;
    args[0] = (uint32_t)&handler_point;
    args[1] = flags;
    if (gc_call_module(handler, "mouse handler", 0, args, 2, 0, &eax, 0)) return 1;
    *result = (int32_t)eax;
    return 0;
}

/* ---- sound library stand-in ------------------------------------------------------- */

#define MAX_SOUNDS 256
/* A handle of 0 marks a free slot. The id and module are recorded along with the handle. */
static struct {
    uint32_t handle, id, module;
} sounds[MAX_SOUNDS];
/* Handles count up from 1 and are not reused until gc_services_reset. */
static uint32_t next_sound = 1;
/* Results set by gc_queue_sound_results are taken one per call, in order. */
static int32_t load_queue[4096], play_queue[4096];
static int load_queued, play_queued;

/* Returns 1 only when the handle was live. A handle of 0 does nothing. */
static int forget_sound(uint32_t h) {
    int i;
    if (!h) return 0;
    for (i = 0; i < MAX_SOUNDS; ++i)
        if (sounds[i].handle == h) {
            sounds[i].handle = 0;
            return 1;
        }
    return 0;
}

/* Pops the oldest result by shifting the rest down. An empty queue gives 1 every time. With [0, 5]
   queued, the calls give 0, then 5, then 1. */
static int32_t take(int32_t *queue, int *count) {
    int32_t r;
    int i;
    if (!*count) return 1;
    r = queue[0];
    for (i = 1; i < *count; ++i) queue[i - 1] = queue[i];
    (*count)--;
    return r;
}

/* The caller is named from the return address before the arguments. */
static __attribute__((noreturn)) void fail_pointer(const uint32_t *a, const char *service, uint32_t p, const char *why) {
    static char t[1500];
    char role[1300];
    gc_str s;
    gc_describe_routine(a[-1], "caller", role, sizeof role);
    gc_str_begin(&s, t, sizeof t);
    gc_str_add(&s, role);
    gc_str_add(&s, " gave ");
    gc_str_add(&s, service);
    gc_str_add(&s, " a handle pointer ");
    gc_str_hex32(&s, p);
    gc_str_add(&s, why);
    gc_fail_call(t);
}

/* The arguments are the handle pointer, the resource id and the module. The queued result is taken
   first, so it is used up even when the load fails. Any old handle stored at the pointer is
   forgotten before the new load. */
static uint32_t sound_load(const uint32_t *a) {
    uint32_t handle_at = a[0], id = a[1], module = a[2], handle = 0;
    int32_t result = take(load_queue, &load_queued);
    static char error[1200];
    gc_str e;
    gc_json *j;
    gc_str_begin(&e, error, sizeof error);
    if (!gc_readable(handle_at, 4)) fail_pointer(a, "sound_load", handle_at, " that is not in memory");
    if (!gc_writable(handle_at, 4)) fail_pointer(a, "sound_load", handle_at, " into read-only memory");
    forget_sound(gc_rd32(handle_at));
    if (!gc_mod.loaded || module != gc_mod.base) {
        gc_str_hex32(&e, module);
        gc_str_add(&e, " is not the handle of a loaded module");
    } else {
        HRSRC r = FindResourceA(gc_mod.handle, MAKEINTRESOURCEA(id), "SOUND");
        char label[40];
        gc_str l;
        gc_str_begin(&l, label, sizeof label);
        gc_str_add(&l, "SOUND ");
        gc_str_hex(&l, id);
        if (!r) {
            gc_str_add(&e, label);
            gc_str_add(&e, ": ");
            gc_str_add(&e, gc_mod.name);
            gc_str_add(&e, " has no such resource");
        } else {
            DWORD size = SizeofResource(gc_mod.handle, r);
            HGLOBAL g = LoadResource(gc_mod.handle, r);
            const uint8_t *p = g ? (const uint8_t *)LockResource(g) : 0;
            static char why[300];
            if (size > 4194304) {
                gc_str_add(&e, label);
                gc_str_add(&e, ": ");
                gc_str_int(&e, size);
                gc_str_add(&e, " bytes, more than the 4194304 the bench keeps for one sound");
            } else if (!p || gc_check_wave(p, size, why, sizeof why)) {
                gc_str_add(&e, label);
                gc_str_add(&e, ": ");
                gc_str_add(&e, p ? why : "the resource cannot be loaded");
            }
        }
    }
    /* Any error forces the result to 0, and so the handle to 0. */
    if (e.len) result = 0;
    if (result != 0) {
        int i;
        /* When all 256 slots are busy, the handle stays 0 even though the result is nonzero. */
        for (i = 0; i < MAX_SOUNDS && sounds[i].handle; ++i) {
        }
        if (i < MAX_SOUNDS) {
            handle = next_sound++;
            sounds[i].handle = handle;
            sounds[i].id = id;
            sounds[i].module = module;
        }
    }
    /* The handle is always written back, including 0 on failure. */
    gc_wr32(handle_at, handle);
    j = gc_line();
    gc_json_text(j, "call", "sound_load");
    gc_json_int(j, "id", id);
    gc_address(j, "module", module);
    gc_json_int(j, "result", result);
    gc_json_int(j, "handle", handle);
    if (e.len) gc_json_text(j, "error", error);
    gc_emit(j);
    return (uint32_t)result;
}

/* The queued result is taken even for an unknown handle. An unknown handle, or 0, answers 0 with
   an error in the trace. */
static uint32_t sound_play(const uint32_t *a) {
    uint32_t handle = a[0];
    int32_t arg = (int32_t)a[1], result = take(play_queue, &play_queued);
    int i, known = 0;
    gc_json *j = gc_line();
    gc_json_text(j, "call", "sound_play");
    gc_json_int(j, "handle", handle);
    gc_json_int(j, "arg", arg);
    for (i = 0; i < MAX_SOUNDS; ++i)
        if (handle && sounds[i].handle == handle) known = 1;
    if (!known) {
        char t[40];
        gc_str s;
        gc_str_begin(&s, t, sizeof t);
        gc_str_add(&s, "unknown handle ");
        gc_str_int(&s, handle);
        gc_json_int(j, "result", 0);
        gc_json_text(j, "error", t);
        gc_emit(j);
        return 0;
    }
    gc_json_int(j, "result", result);
    gc_emit(j);
    return (uint32_t)result;
}

/* The module's handle is zeroed before the slot is forgotten. The result is 1 only when the handle
   was live. */
static uint32_t sound_release(const uint32_t *a) {
    uint32_t handle_at = a[0], handle;
    int freed;
    gc_json *j;
    if (!gc_writable(handle_at, 4)) fail_pointer(a, "sound_release", handle_at, " that is not in writable memory");
    handle = gc_rd32(handle_at);
    gc_wr32(handle_at, 0);
    freed = forget_sound(handle);
    j = gc_line();
    gc_json_text(j, "call", "sound_release");
    gc_json_int(j, "handle", handle);
    gc_emit(j);
    return freed ? 1 : 0;
}

/* ---- the services --------------------------------------------------------------- */

static const char *const service_names[15] = {
    "element_list_query", "element_list_install", "element_list_initialize", "element_list_update",
    "element_list_generate", "element_list_plot", "element_list_kill", "mouse_list_install",
    "mouse_list_register", "mouse_list_unregister", "trigger_key_event", "lookup_var",
    "sound_load", "sound_play", "sound_release"};

/* element_list_update calls value callbacks, which may update again: how
 * deep that goes now.  A failure leaves through gc_abort_to without coming
 * back here, so every run starts again from 0 (gc_services_reset). */
#define MAX_UPDATE_NESTING 16
/* Counts how deeply element_list_update calls are nested inside one another. It must be below 16
   on entry. */
static int update_level;

static void element_call(const char *service, uint32_t first) {
    gc_json *j = gc_line();
    gc_json_text(j, "call", service);
    gc_address(j, "element", first);
    gc_emit(j);
}

/* `index` comes from the stub. An index of 15 or more returns 0 before any check. Indexes 12 to 14
   serve the sound entries, which the panels table does not list. */
uint32_t gc_service(uint32_t index, uint32_t *a, gc_service_entry *entry) {
    uint32_t i;
    if (index >= 15) return 0;
    gc_check_service_entry(service_names[index], entry);
    switch (index) {
    case 0:
        element_call("element_list_query", a[0]);
        return 0;
    case 1: {
        gc_json *j = gc_line();
        gc_json_text(j, "call", "element_list_install");
        gc_address(j, "element", a[0]);
        gc_address(j, "module", a[1]);
        gc_emit(j);
        /* Set before the module check so the failure names the caller and the service. */
        set_who(a, "element_list_install");
        if (!gc_mod.loaded || a[1] != gc_mod.base) {
            static char t[100];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_hex32(&s, a[1]);
            gc_str_add(&s, " is not the handle of a loaded module");
            fail_who(t, 0, 0);
        }
        /* The whole tree is walked before any element is installed. An invalid tree therefore
           installs nothing. */
        walk(a[0]);
        for (i = 0; i < walked_count; ++i) install_element(walked[i]);
        return 0;
    }
    case 2:
        /* Initialize only checks the tree. It changes no element. */
        element_call("element_list_initialize", a[0]);
        walk(a[0]);
        return 0;
    case 3:
        element_call("element_list_update", a[0]);
        set_who(a, "element_list_update");
        walk(a[0]);
        {
            /* the walk's list is reused by nested calls: keep a copy */
            static uint32_t list[MAX_UPDATE_NESTING][MAX_ELEMENTS];
            uint32_t n = walked_count, *mine;
            if (update_level >= MAX_UPDATE_NESTING) gc_fail_call("element_list_update was nested too deep");
            mine = list[update_level++];
            for (i = 0; i < n; ++i) mine[i] = walked[i];
            for (i = 0; i < n; ++i) update_element(mine[i]);
            /* Skipped when a failure leaves through gc_abort_to, which is why gc_services_reset
               clears update_level. */
            update_level--;
        }
        return 0;
    /* Generate is only traced. */
    case 4: {
        gc_json *j = gc_line();
        gc_json_text(j, "call", "element_list_generate");
        gc_address(j, "element", a[0]);
        gc_json_int(j, "phase", a[1]);
        gc_emit(j);
        return 0;
    }
    case 5:
        element_call("element_list_plot", a[0]);
        set_who(a, "element_list_plot");
        plot(a[0]);
        return 0;
    case 6:
        element_call("element_list_kill", a[0]);
        walk(a[0]);
        for (i = 0; i < walked_count; ++i) kill_element(walked[i]);
        return 0;
    case 7:
        mouse_list_install(a);
        return 0;
    case 8:
    case 9:
        mouse_list_switch(a, index == 8);
        return 0;
    case 10: {
        gc_json *j = gc_line();
        gc_json_text(j, "call", "trigger_key_event");
        gc_json_int(j, "event", (int32_t)a[0]);
        gc_json_int(j, "value", (int32_t)a[1]);
        gc_emit(j);
        /* The event is traced whether or not the model is on. */
        model_key_event(a[0], (int32_t)a[1]);
        return 0;
    }
    case 11: {
        gc_json *j;
        /* The whole MODULE_VAR must be writable because refresh_var writes both its value and its
           previous value. */
        if (!gc_writable(a[0], sizeof(MODULE_VAR))) {
            static char t[300];
            gc_str s;
            gc_str_begin(&s, t, sizeof t);
            gc_str_add(&s, caller_name(a));
            gc_str_add(&s, ": lookup_var: the variable record ");
            gc_str_hex32(&s, a[0]);
            gc_str_add(&s, " is not in writable memory (the host writes its value there)");
            gc_fail_call(t);
        }
        refresh_var(a[0]);
        j = gc_line();
        gc_json_text(j, "call", "lookup_var");
        gc_json_int(j, "var", gc_rd32(a[0]));
        gc_json_real(j, "value", gc_bits_double(gc_rd64(a[0] + offsetof(MODULE_VAR, value))));
        gc_emit(j);
        return 0;
    }
    case 12:
        return sound_load(a);
    case 13:
        return sound_play(a);
    default:
        return sound_release(a);
    }
}

/* The service entry points, in PANELS field order. gc_services_reset copies them into
   panels_table, so any changes the module made to the table are undone at each run. */
static const PANELS panels = {
    (void *)gc_svc_element_list_query,   (void *)gc_svc_element_list_install, (void *)gc_svc_element_list_initialize,
    (void *)gc_svc_element_list_update,  (void *)gc_svc_element_list_generate, (void *)gc_svc_element_list_plot,
    (void *)gc_svc_element_list_kill,    (void *)gc_svc_mouse_list_install,   (void *)gc_svc_mouse_list_register,
    (void *)gc_svc_mouse_list_unregister, (void *)gc_svc_trigger_key_event,   (void *)gc_svc_lookup_var,
};
/* The module gets a pointer it may keep; the host's copy is writable
 * memory of the host's, as a real host's table would be. */
static PANELS panels_table;

/* Always the same address, so a module that kept the pointer still sees the table after a reset. */
void *gc_panels_table(void) { return &panels_table; }


/* The header's `elements` field points at a word that holds the first element. 0 is returned when
   either pointer is 0 or the word cannot be read. */
uint32_t gc_first_element(void) {
    uint32_t elements = gc_rd32(gc_mod.gauge + offsetof(GAUGEHDR, elements));
    if (!elements) return 0;
    return gc_readable(elements, 4) ? gc_rd32(elements) : 0;
}

/* The trace's name of the flags (one buffer: used before the next call). */
static const char *event_name(uint32_t flags) {
    /* One static buffer, so each name must be used before the next call. */
    static char text[256];
    gc_mouse_event_text(flags, text, sizeof text);
    return text;
}

/* Only registered tables are searched, in install order, and the first hit ends the search. Child
   areas are numbered from 1 within each table. An area counts only when its flags share a bit with
   the event. The box is half-open: with left 10 and width 20, x = 10 hits at 0, while x = 30
   misses. The 64-bit differences keep large coordinates from overflowing. The handler gets the
   point relative to the box. The result is 1 only when the handler call failed. */
int gc_pointer_event(int32_t x, int32_t y, uint32_t flags) {
    int t;
    uint32_t k;
    gc_json *j;
    for (t = 0; t < table_count; ++t) {
        unsigned child = 0;
        if (!tables[t].registered) continue;
        for (k = 0; k < tables[t].count; ++k) {
            const MOUSERECT *r = &tables[t].entries[k];
            int64_t rx, ry;
            if (r->kind != MOUSE_RECT_CHILD) continue;
            ++child;
            if (!(r->mouse_flags & flags)) continue;
            rx = (int64_t)x - r->box.left;
            ry = (int64_t)y - r->box.top;
            if (rx < 0 || ry < 0 || rx >= r->box.width || ry >= r->box.height) continue;
            j = gc_line();
            gc_json_pair(j, "mouse", x, y);
            gc_json_int(j, "flags", flags);
            gc_json_text(j, "event", event_name(flags));
            gc_json_int(j, "area", child);
            gc_json_pair(j, "at", rx, ry);
            gc_emit(j);
            if (r->handler) {
                int32_t result;
                uint32_t handler = (uint32_t)r->handler;
                if (run_handler(handler, (int32_t)rx, (int32_t)ry, flags, &result)) return 1;
                j = gc_line();
                gc_json_int(j, "return", result);
                gc_emit(j);
            }
            return 0;
        }
    }
    j = gc_line();
    gc_json_pair(j, "mouse", x, y);
    gc_json_int(j, "flags", flags);
    gc_json_text(j, "event", event_name(flags));
    gc_json_null(j, "area");
    gc_emit(j);
    return 0;
}

/* Uses the last installed table whether or not it is registered. `number` is the 1-based child
   area. The handler gets x and y as given, not made relative to the area. */
int gc_call_handler(unsigned number, int32_t x, int32_t y, uint32_t flags) {
    mouse_table *t = table_count ? &tables[table_count - 1] : 0;
    unsigned child = 0;
    uint32_t k;
    static char text[300];
    gc_str s;
    gc_str_begin(&s, text, sizeof text);
    if (!t) return service_error("no mouse table is installed", 0, 0);
    for (k = 0; k < t->count; ++k) {
        const MOUSERECT *r = &t->entries[k];
        int32_t result;
        gc_json *j;
        if (r->kind != MOUSE_RECT_CHILD || ++child != number) continue;
        if (!r->handler) {
            gc_str_add(&s, "child area ");
            gc_str_int(&s, number);
            gc_str_add(&s, " of mouse table ");
            gc_str_hex32(&s, t->address);
            gc_str_add(&s, " has no handler");
            return service_error(text, 0, 0);
        }
        if (run_handler((uint32_t)r->handler, x, y, flags, &result)) return 1;
        j = gc_line();
        gc_json_int(j, "return", result);
        gc_emit(j);
        return 0;
    }
    gc_str_add(&s, "mouse table ");
    gc_str_hex32(&s, t->address);
    gc_str_add(&s, " has no child area ");
    gc_str_int(&s, number);
    gc_str_add(&s, " (it has ");
    gc_str_int(&s, child);
    gc_str_add(&s, ")");
    return service_error(text, 0, 0);
}


/* ---- what the steps use ------------------------------------------------------- */

void gc_services_reset(void) {
    /* The variable array is allocated once and kept. Clearing the `used` marks empties it. Tables,
       blocks, sounds and frames are left alone here; gc_services_forget clears those. */
    int i;
    if (!vars) vars = (var_slot *)gc_alloc(sizeof(var_slot) * VAR_SLOTS);
    for (i = 0; i < VAR_SLOTS; ++i) vars[i].used = 0;
    model_on = 0;
    feather_countdown = 0;
    load_queued = play_queued = 0;
    next_sound = 1;
    picture_handles = 0;
    update_level = 0;
    panels_table = panels;
}

/* Frees the host's copies and blocks and forgets every sound and drawn frame. */
void gc_services_forget(void) {
    int i;
    forget_tables();
    release_all_blocks();
    for (i = 0; i < MAX_SOUNDS; ++i) sounds[i].handle = 0;
    for (i = 0; i < MAX_FRAMES; ++i) frames_drawn[i].first = 0;
}

void gc_model_switch(int on) { model_on = on; }

/* Results go to the play queue when `play` is set and to the load queue otherwise. On overflow,
   the results already added stay queued. */
int gc_queue_sound_results(int play, const int32_t *results, int count) {
    int32_t *q = play ? play_queue : load_queue;
    int *n = play ? &play_queued : &load_queued;
    int k;
    for (k = 0; k < count; ++k) {
        if (*n >= 4096) return service_error("sound: more than 4096 results queued", 0, 0);
        q[(*n)++] = results[k];
    }
    return 0;
}

/* Walks with walk_visit directly, so a bad tree is reported through service_error instead of
   ending a call. The buffer allows 12 characters per element plus the brackets, and the output is
   raw JSON such as [0,2,0]. */
int gc_flags_line(void) {
    static char list[MAX_ELEMENTS * 12 + 4];
    gc_str s;
    gc_json *j;
    uint32_t i, first = gc_first_element();
    if (!first) return service_error(gc_mod.name, ": its gauge header has no element list", 0);
    walked_count = 0;
    if (walk_visit(first, 0)) return service_error(walk_error, 0, 0);
    gc_str_begin(&s, list, sizeof list);
    gc_str_add(&s, "[");
    for (i = 0; i < walked_count; ++i) {
        if (i) gc_str_add(&s, ",");
        gc_str_int(&s, gc_rd32(walked[i] + offsetof(ELEMENT_HEADER, image_flags)));
    }
    gc_str_add(&s, "]");
    j = gc_line();
    gc_json_raw(j, "flags", list);
    gc_emit(j);
    return 0;
}

/* No pixels here: the png and frame steps are checked and traced as the
 * bench traces them, and no file is written.  An animation's frame line
 * leaves out the bench's frame count and length, which depend on the
 * pixels (equal frames are merged). */
int gc_drawn_frame(const char *step, const char *file) {
    /* Finds the frame recorded for the gauge's current first element. A first element of 0 matches
       no slot, so the step fails with "no frame has been drawn yet". */
    uint32_t first = gc_first_element();
    gc_json *j;
    int k;
    for (k = 0; k < MAX_FRAMES; ++k)
        if (first && frames_drawn[k].first == first) break;
    if (k == MAX_FRAMES) return service_error(step, ": no frame has been drawn yet (a draw step makes one)", 0);
    j = gc_line();
    gc_json_text(j, step, file);
    gc_json_pair(j, "size", frames_drawn[k].width, frames_drawn[k].height);
    gc_emit(j);
    return 0;
}
