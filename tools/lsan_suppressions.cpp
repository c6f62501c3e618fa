// The leak checker's suppressions for the player of the sanitizer build (it is
// linked into zelkplayer only with ZELK_SANITIZE, and into the movie fuzz
// target). D-Bus, which SDL opens for a window, keeps a buffer of its
// connection past exit (about 1 KB, allocated inside libdbus, with no frame of
// the player); only leaks allocated inside libdbus are passed over, so a leak
// of the player's own is still reported.
//
// libvorbisfile (1.3.7) leaks on a failure path of its own: when
// ov_open_callbacks reads a damaged stream whose chain of links it bisects,
// and the headers of a later link fail, it returns without freeing the
// earlier link's serial-number list (8 or 16 bytes) and header copies, which
// it held only in locals (nothing the caller gets or could free; the library
// frees everything else before it returns the failure). A damaged movie's
// sound track reaches it (tests/fuzz/corpus/fuzz_movie_file). The frames of
// that library carry no frame pointers, so the leak's stack ends at the
// library: it is passed over by the library's name. A decoder the player leaked
// is still reported by its own allocation (the player makes it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libvorbisfile.so\n"; }
