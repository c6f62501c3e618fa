// The leak checker's suppressions for the player of the sanitizer build (it is
// linked into zelkplayer only with ZELK_SANITIZE). D-Bus, which SDL opens for
// a window, keeps a buffer of its connection past exit (about 1 KB, allocated
// inside libdbus, with no frame of the player); only leaks allocated inside
// libdbus are passed over, so a leak of the player's own is still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
