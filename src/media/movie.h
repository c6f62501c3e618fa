// Movies as picture sources: Ogg Theora files decoded by libtheora into a graph
// that pictures draw like any image. Other containers are not decoded (their
// load fails). A movie keeps its own play position; the picture layer advances
// every playing movie once per frame. A Vorbis stream in the same file is the
// movie's sound: it plays through the mixer, held to the movie's position
// (placed again after a seek, a loop or a drift of more than 80 ms), at the
// movie's speed and volume, and stops while the movie is paused or stopped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Opens an Ogg Theora movie held in memory and decodes its first frame into a
// new graph. Returns the graph handle (the movie's handle), or -1 when the bytes
// hold no Theora stream or the picture is too large.
int OpenTheoraMovie(std::vector<uint8_t> bytes, bool loop);
bool IsMovieHandle(int graph);
// Frees the decoder of a movie graph (the graph itself is the caller's).
void CloseMovie(int graph);
void CloseAllMovies();

// The kit's movie operations on a movie graph; -1 for any other handle.
int MoviePlay(int graph);
int MoviePause(int graph);
int MovieSeek(int graph, int ms);
int MovieSetSpeed(int graph, double rate);   // 1.0 = the file's own rate
double MovieSpeed(int graph);                // the rate last set; -1 for any other handle
int MovieSetVolume(int volume, int graph);   // 0..10,000 (output power), 10,000 full
int MovieTellMs(int graph);
int MovieIsPlaying(int graph);               // 1 playing, 0 stopped or paused
int MovieLengthMs(int graph);
// Advances every playing movie by one frame of the game (1/60 s x speed),
// decoding the frames it passes; a looping movie starts again at its end.
void AdvanceMovies(int frameMultiplier);
