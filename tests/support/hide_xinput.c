/* Loaded into a program (LD_PRELOAD), makes it see an X server without the
   XInput extension: the windowed mouse tests play the player so. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <string.h>

Bool XQueryExtension(Display* display, const char* name, int* opcode, int* event, int* error) {
    static Bool (*real)(Display*, const char*, int*, int*, int*);
    if (strcmp(name, "XInputExtension") == 0) return False;
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "XQueryExtension");
    return real != NULL && real(display, name, opcode, event, error);
}
