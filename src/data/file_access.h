// Game file access: the game folder, the archive-aware opener, the read of a
// whole game file, the light path test for names from game data, and the two
// graphic loaders with their name caches.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kit_file.h"

// `GameFolder()` (platform/kit_file.h): the folder the game runs in, with its
// trailing "/". Every game file path is GameFolder() + a name relative to it.

// Archive-aware open of a game file by its full path (GameFolder + name):
// kind 0 a kit file handle for reading (0 when the file is found nowhere),
// kind 10 a graph handle (0 on failure), kind 20 a mask handle (-1 on failure).
// The path passes the platform's path guard; names that leave the game folder
// are found nowhere. Images larger than kKitMaxImageFileBytes are refused by
// their size, before anything is read or decoded, with a line in the error log.
// The graphic loaders below refuse them the same way, with an error box.
int32_t OpenGameFile(int kind, std::string path);
// Read by OpenGameFile, 1 at start; only the picture loaders write it.
extern int32_t OpenGameFileFlag;

// The read sequence of a whole game file: the path-length guard, the open, the
// size, the read and the close. false (nothing read) when the file is missing or
// cannot be read; a file larger than maxBytes is refused as unreadable. Readers
// of game data name the limit that suits what they read.
bool ReadGameFile(const std::string& fullPath, std::vector<uint8_t>& out, size_t maxBytes = kKitMaxWholeFileBytes);
// The same read telling why it failed. The size is checked against maxBytes
// before anything is allocated or decoded (an archive member is decoded only
// when it is read); *size (when given) receives the file's size once it is open.
enum class GameFileRead {
    Ok,
    Missing,     // found neither in the folder nor in an archive (or a refused path)
    TooLarge,    // larger than maxBytes; nothing was read
    NoMemory,    // the bytes could not be allocated
    Unreadable,  // there but not readable (no regular file: a named pipe, a device, a
                 // folder; no permission), a read error, or an archive member that
                 // fails its checks
};
GameFileRead ReadGameFileStatus(const std::string& fullPath, std::vector<uint8_t>& out, size_t maxBytes,
                                int64_t* size = nullptr);

// What a loader decoding the game image file at fullPath (GameFolder + name,
// folder or archive) holds for it, from the file's header alone
// (KitImageFileDecodedBytes); 0 when the file is found nowhere or the path is
// refused.
int64_t GameImageDecodedBytes(const std::string& fullPath);

// The light path test for names from game data: false when the name has more
// than two bytes and its second or third byte is ":" or it begins with two
// backslashes, or when it has more than five bytes and begins with two parent
// steps ("../../", any mix of "/" and "\"). One leading parent step passes here;
// the platform's path guard still keeps every open inside the game folder.
bool IsSafeRelativePath(std::string_view path);
// The name of a game file as messages show it: relative to the game folder when
// the path begins with it, else as given.
std::string ShownGameFileName(const std::string& path);

// One graphic cache: name (exactly as passed) -> entry; an entry is the whole
// image's graph followed by one derived graph per cell, row by row. Entry 0 is
// a placeholder ({0}, 1 x 1) made by the first load into an empty cache.
// `failed` holds the names that failed to load since the last release: the tile
// set and character loaders report each once and then refuse it quietly, and a
// release lets the next use try the file again (an image added or fixed since
// is then shown). The panorama and the fog keep no such memory.
struct Game_GraphicCache {
    std::unordered_map<std::string, int32_t> index;
    std::vector<std::vector<int32_t>> entries;
    std::vector<int32_t> columns;
    std::vector<int32_t> rows;
    std::unordered_set<std::string> failed;

    // The entry number of a name, 0 when absent (never inserts).
    int32_t Find(const std::string& name) const;
};

// The two caches: plain loads and loads with premultiplied alpha.
Game_GraphicCache& GraphicCache(bool premultiplied);

// Loads an image into the chosen cache split into columns x rows cells (mode 1:
// the two numbers are the cell width and height in pixels). true when the image
// is in the cache afterwards; a hit returns at once. Refused names, missing and
// undecodable files show their error box and return false. A split that would
// give no cell is taken as 1. With `missing` given, a file found nowhere shows
// no box: *missing says so, for a caller that reports it with more to say.
bool LoadGraphicCached(std::string name, int32_t columns, int32_t rows, int32_t mode, bool premultiplied,
                       bool* missing = nullptr);
// Deletes every handle of both caches and empties them, the failed names
// included. Returns 1.
int ReleaseCachedGraphics();
// The pixel bytes the graphs of both caches hold, each pixel store once
// (a cell draws from its image's store): stores already in `seen` are not
// counted again, and those counted are added to it.
int64_t CachedGraphicPixelBytes(std::unordered_set<const void*>* seen);
// Loads an interface image without caching: the graph of the whole image, or -1.
// With cells given and more than one cell, cells receives the graph and then
// every cell. quiet suppresses the missing-file box.
int32_t LoadGraphicUncached(std::vector<int32_t>* cells, bool quiet, bool premultiplied,
                            std::string name, int32_t columns, int32_t rows);

// A plain blocking message box for data-file failures outside the running game.
// Tests can catch the boxes with a hook (null: the kit's message box).
void DataMessageBox(std::string_view caption, std::string_view text);
using DataMessageBoxHook = void (*)(const std::string& caption, const std::string& text);
void SetDataMessageBoxHook(DataMessageBoxHook hook);
