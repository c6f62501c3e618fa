/*
 * Checks a JSON description against a fixed tree of shapes and reports the first thing that does
 * not fit. Shapes builds the tree once, from the small shapes up to the root, and CheckDescription
 * walks description and tree side by side through the recursive Check. Check extends a path text
 * at each step down, so that Refuse can name the place. Refuse throws, which ends the whole walk,
 * and CheckDescription turns the exception into the returned line. Absent keys are not reported;
 * only what is present is judged.
 */
#include "gamewriter/schema.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace gamewriter {
namespace {

using nlohmann::json;

// NumberKeyed is a JSON object as well, but its keys are digits instead of names from a list.
enum class Kind { Any, Int, Number, String, Bool, Object, Array, NumberKeyed };

// One node of the shape: its kind, the keys of an object, the elements of an
// array, the values of an object keyed by setting numbers, or the allowed texts.
struct Shape {
    Kind kind = Kind::Any;
    // The pointers here and in element do not own their targets; Shapes::owned does. One shape may
    // therefore hang in several places of the tree.
    std::map<std::string, const Shape*> keys;
    // Must be set for Array and NumberKeyed, since Check follows it without a test.
    const Shape* element = nullptr;
    // Empty means that every text is allowed.
    std::vector<std::string> choices;
};

struct Shapes {
    // Holding each shape through unique_ptr keeps its address fixed while the vector grows, so
    // pointers handed out earlier stay valid.
    std::vector<std::unique_ptr<Shape>> owned;
    const Shape* Make(Kind kind, const Shape* element = nullptr) {
        owned.push_back(std::make_unique<Shape>());
        owned.back()->kind = kind;
        owned.back()->element = element;
        return owned.back().get();
    }
    Shape* Object(std::initializer_list<std::pair<const char*, const Shape*>> keys) {
        owned.push_back(std::make_unique<Shape>());
        Shape* s = owned.back().get();
        s->kind = Kind::Object;
        for (const auto& [k, v] : keys) s->keys[k] = v;
        return s;
    }
    const Shape* Choice(std::initializer_list<const char*> texts) {
        owned.push_back(std::make_unique<Shape>());
        owned.back()->kind = Kind::String;
        for (const char* t : texts) owned.back()->choices.push_back(t);
        return owned.back().get();
    }
    const Shape* ArrayOf(const Shape* element) { return Make(Kind::Array, element); }

    // The shape of the whole description, where Check begins. It is set last, since an object can
    // only point to shapes that already exist.
    const Shape* root = nullptr;
    Shapes() {
        const Shape* i = Make(Kind::Int);
        const Shape* n = Make(Kind::Number);
        const Shape* s = Make(Kind::String);
        const Shape* b = Make(Kind::Bool);
        const Shape* any = Make(Kind::Any);
        const Shape* ints = ArrayOf(i);
        const Shape* texts = ArrayOf(s);
        const Shape* route = Object({{"options", ints}, {"steps", ArrayOf(Object({{"code", i}, {"args", ints}, {"text", s}}))}});
        const Shape* command =
            Object({{"code", i}, {"args", ints}, {"indent", i}, {"strings", texts}, {"route", route}, {"extra", ints}});
        const Shape* commands = ArrayOf(command);
        const Shape* commonEvent = Object({{"name", s}, {"startKind", i}, {"comparison", i}, {"conditionVar", i},
                                           {"conditionValue", i}, {"returnSlot", i}, {"memo", s}, {"commands", commands}});
        const Shape* page = Object({{"graphic", i}, {"graphicName", s}, {"display", ints}, {"start", i},
                                    {"conditions", ArrayOf(Object({{"op", i}, {"used", i}, {"var", i}, {"value", i}}))},
                                    {"route", route}, {"commands", commands}, {"extra", ints}});
        const Shape* event = Object({{"id", i}, {"name", s}, {"x", i}, {"y", i}, {"extra", ints}, {"pages", ArrayOf(page)}});
        const Shape* map = Object({{"id", i}, {"file", s}, {"name", s}, {"tileset", i}, {"width", i}, {"height", i},
                                   {"fourth", i}, {"layerCount", i}, {"parent", i}, {"music", i}, {"backgroundSound", i},
                                   {"layers", ArrayOf(ArrayOf(ints))},
                                   {"events", ArrayOf(event)}});
        const Shape* tileset = Object({{"name", s}, {"images", texts}, {"tags", ints}, {"flags", ints}});
        const Shape* image =
            Object({{"file", s}, {"style", Choice({"tiles", "solid", "outline", "chips", "cells", "autotile", "character"})},
                    {"columns", i}, {"rows", i}, {"sheetKind", i}, {"patterns", i}, {"directions", i},
                    {"cellWidth", i}, {"cellHeight", i}, {"colors", ArrayOf(ints)}});
        // Used for the entries of "sounds" and for a movie's "sound", so a key added here is
        // accepted in both places.
        const Shape* sound = Object({{"file", s}, {"rate", i}, {"channels", i}, {"frequency", n}, {"amplitude", n},
                                     {"loopStart", i}, {"shape", Choice({"sine", "square", "saw", "ramp"})},
                                     {"frames", i}, {"ms", i}, {"format", Choice({"wav", "ogg"})}});
        // "colors" passes with any value here; MovieFromJson tests it for a non-empty array.
        const Shape* movie =
            Object({{"file", s}, {"width", i}, {"height", i}, {"fps", i}, {"colors", any}, {"sound", sound}});
        // "values" takes any element, so numbers and texts may stand side by side in one row and
        // are not compared with the "kind" of their item here.
        const Shape* dbType = Object(
            {{"name", s}, {"memo", s}, {"nameSource", i}, {"sourceTypeName", s},
             {"items", ArrayOf(Object({{"name", s}, {"default", i}, {"kind", Choice({"number", "string"})}}))},
             {"data", ArrayOf(Object({{"name", s}, {"values", ArrayOf(any)}}))}});
        const Shape* database =
            Object({{"utf8", b}, {"scramble", Object({{"mode", i}, {"seed", i}})}, {"types", ArrayOf(dbType)}});
        const Shape* basic =
            Object({{"title", s}, {"dataVersion", i}, {"screenWidth", i}, {"screenHeight", i},
                    {"bytes", Make(Kind::NumberKeyed, i)}, {"int16", Make(Kind::NumberKeyed, i)},
                    {"strings", Make(Kind::NumberKeyed, s)}, {"furtherStrings", texts}, {"uiLanguage", i},
                    {"utf8GameData", i}, {"optionValue", i},
                    {"start", Object({{"map", i}, {"x", i}, {"y", i}, {"direction", i}})}});
        root = Object({{"encoding", Choice({"utf8", "codepage"})},
                       {"extraCommandBytes", b},
                       {"basic", basic},
                       {"commonEvents", ArrayOf(commonEvent)},
                       {"tilesets", Object({{"format", i}, {"sets", ArrayOf(tileset)}})},
                       {"maps", ArrayOf(map)},
                       {"mapTree", ArrayOf(Object({{"map", i}, {"parent", i}, {"name", s}}))},
                       {"commonFiles", ArrayOf(Object({{"file", s}, {"utf8", b}, {"events", ArrayOf(commonEvent)}}))},
                       {"images", ArrayOf(image)},
                       {"sounds", ArrayOf(sound)},
                       {"movies", ArrayOf(movie)},
                       {"databases", Object({{"user", database}, {"variable", database}, {"system", database}})},
                       {"variables", Object({{"normal", i}, {"spare", ints}})}});
    }
};

const char* KindText(Kind k) {
    switch (k) {
        case Kind::Int: return "an integer";
        case Kind::Number: return "a number";
        case Kind::String: return "a text";
        case Kind::Bool: return "true or false";
        case Kind::Object: return "an object";
        case Kind::Array: return "an array";
        case Kind::NumberKeyed: return "an object keyed by setting numbers";
        case Kind::Any: return "a value";
    }
    return "a value";
}

// Keeps integers and fractions apart, so that 1.5 in an integer's place reads "must be an integer,
// not a fractional number".
const char* TypeText(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a text";
        case json::value_t::boolean: return "true or false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a fractional number";
        default: return "a value";
    }
}

// Never returns normally. Check relies on this: the code after a failed test would otherwise go on
// with a value of the wrong type. An empty path stands for the top of the description.
void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error((path.empty() ? std::string("the description") : path) + ": " + why);
}

// Goes down depth first and stops at the first misfit. For a text as the x of the first event on
// the third map the path grows from "maps" to "maps[2].events[0].x".
void Check(const json& v, const Shape& shape, const std::string& path) {
    auto wrongType = [&] { Refuse(path, std::string("must be ") + KindText(shape.kind) + ", not " + TypeText(v)); };
    switch (shape.kind) {
        case Kind::Any: return;
        case Kind::Int:
            // A number written as 1.0 is stored as a float and is refused here, though its value
            // is whole.
            if (!v.is_number_integer()) wrongType();
            // Large unsigned values are compared as unsigned, because 18446744073709551615 read as
            // int64_t would become -1 and pass. The accepted range is -2147483648..2147483647.
            if (v.is_number_unsigned() ? v.get<uint64_t>() > 2147483647u
                                       : (v.get<int64_t>() < -2147483648LL || v.get<int64_t>() > 2147483647LL))
                Refuse(path, "does not fit in 32 bits");
            return;
        case Kind::Number:
            // Integers pass too, so a frequency may be 440 or 440.5.
            if (!v.is_number()) wrongType();
            return;
        case Kind::String:
            if (!v.is_string()) wrongType();
            if (!shape.choices.empty()) {
                for (const std::string& c : shape.choices)
                    if (v.get<std::string>() == c) return;
                // No choice matched, so the message lists them all: "sounds[0].format: "mp3" is
                // not one of "wav", "ogg"".
                std::string list;
                for (const std::string& c : shape.choices) list += (list.empty() ? "\"" : ", \"") + c + "\"";
                Refuse(path, "\"" + v.get<std::string>() + "\" is not one of " + list);
            }
            return;
        case Kind::Bool:
            if (!v.is_boolean()) wrongType();
            return;
        case Kind::Array:
            if (!v.is_array()) wrongType();
            for (size_t k = 0; k < v.size(); ++k) Check(v[k], *shape.element, path + "[" + std::to_string(k) + "]");
            return;
        case Kind::NumberKeyed:
            if (!v.is_object()) wrongType();
            for (const auto& [key, value] : v.items()) {
                const std::string where = path + "." + key;
                // One to four digits are accepted, so 0 to 9999. Signs, letters and blanks are
                // refused, while leading zeros pass.
                if (key.empty() || key.size() > 4 || key.find_first_not_of("0123456789") != std::string::npos)
                    Refuse(where, "a setting is named by its number");
                Check(value, *shape.element, where);
            }
            return;
        case Kind::Object:
            if (!v.is_object()) wrongType();
            for (const auto& [key, value] : v.items()) {
                // Top-level keys get no leading dot, which gives "maps" and not ".maps".
                const std::string where = path.empty() ? key : path + "." + key;
                auto it = shape.keys.find(key);
                if (it == shape.keys.end()) {
                    // Names the keys allowed at this level, in the map's alphabetical order, so
                    // that a misspelt one is easy to correct.
                    std::string known;
                    for (const auto& [k, unused] : shape.keys) known += (known.empty() ? "" : ", ") + k;
                    Refuse(where, "unknown key (known here: " + known + ")");
                }
                Check(value, *it->second, where);
            }
            return;
    }
}

}  // namespace

std::string CheckDescription(const json& description) {
    // Built at the first call and only read afterwards, so later calls reuse the same tree.
    static const Shapes shapes;
    try {
        Check(description, *shapes.root, "");
    } catch (const std::exception& e) {
        return e.what();
    }
    // The whole walk ended without a throw, and the empty text tells the caller so.
    return {};
}

}  // namespace gamewriter
