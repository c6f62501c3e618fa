// The image-file commands of the scripts: the size of an image file, one
// pixel, all pixels into four XY arrays, and four XY arrays written as a PNG
// file. Each answers with a text: the value asked for, "1", or a failure text.
//
// Decoded images are kept in a small cache owned by the caller (the run
// state's loadedSoftImages): at most 5 entries keyed by the lower-cased name,
// the most recently used last. Names lie under "Data/" unless they begin with
// "../" or "..\" (the game folder), and must be plain relative paths.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using ImageXyArray = std::vector<std::vector<int32_t>>;  // [x][y]
using SoftImageCache = std::vector<std::pair<std::string, int>>;

std::string GetImageFileSize(SoftImageCache& cache, const std::string& name);
std::string GetImageFilePixel(SoftImageCache& cache, const std::string& name, int32_t x, int32_t y);
// All four arrays must be given; one array may stand for several channels.
// `mayGrow`, when set, is asked with the image's width and height before any
// array grows; false leaves every array as it was and answers
// "<<CantCreateMemoryImage>>".
std::string LoadImageFileToXyArrays(SoftImageCache& cache, ImageXyArray& a, ImageXyArray& r, ImageXyArray& g,
                                    ImageXyArray& b, const std::string& name,
                                    const std::function<bool(int width, int height)>& mayGrow = {});
// Absent arrays (null) give 0 for red, green and blue and 255 for alpha.
std::string SaveXyArraysAsPng(int32_t width, int32_t height, ImageXyArray* a, ImageXyArray* r, ImageXyArray* g,
                              ImageXyArray* b, const std::string& name);
// Deletes every cached image and empties the cache.
void ClearSoftImageCache(SoftImageCache& cache);
