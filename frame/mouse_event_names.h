/*
 * mouse_event_names.h - the host's mouse-event flags by the names that scripts
 * and traces give them.
 *
 * One list for both of our hosts: the bench (C++) and gaugecheck.exe (C)
 * expand it where they read a script word or write the trace's "event"
 * field, so the two cannot name an event differently.  The bits are the
 * host's (a handler gets them, an area's mask selects them); the names are
 * ours.  Plain C with no other include, so that every build can take it.
 *
 *   X(name, flag, what)
 */
#ifndef WEXA_MOUSE_EVENT_NAMES_H
#define WEXA_MOUSE_EVENT_NAMES_H

#define WEXA_MOUSE_EVENTS(X)                                                        \
    X("click", 0x20000000u, "one left click")                                       \
    X("right-click", 0x80000000u, "one right click")                                \
    X("middle-click", 0x40000000u, "one middle click")                              \
    X("double-click", 0x04000000u, "a left double click")                           \
    X("right-double-click", 0x10000000u, "a right double click")                    \
    X("middle-double-click", 0x08000000u, "a middle double click")                  \
    X("drag", 0x00800000u, "the pointer moved with the left button held")           \
    X("right-drag", 0x02000000u, "the pointer moved with the right button held")    \
    X("middle-drag", 0x01000000u, "the pointer moved with the middle button held")  \
    X("move", 0x00400000u, "the pointer moved with no button held")                 \
    X("repeat", 0x00200000u, "a button held down, repeated")                        \
    X("release", 0x00020000u, "the left button let go")                             \
    X("right-release", 0x00080000u, "the right button let go")                      \
    X("middle-release", 0x00040000u, "the middle button let go")

#endif
