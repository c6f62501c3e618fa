// Hidden string codes: texts of the form "<<KEYWORD...>>subject" handed over by
// the string operation. The keyword decides the code; the code's answer text
// takes the operand's place. Codes never show an error box and never stop the
// event: every failure is an answer text.
#include <array>
#include <string_view>

#include "interp/hidden_internal.h"
#include "interp/interpreter.h"

namespace {

struct Keyword {
    std::string_view text;
    hidden::Handler handler;
};

// Tried in this order; the first keyword the text begins with runs. The order
// lets "<<CUT_STRING_WIDTH_COUNT=" win over its prefix "<<CUT_STRING_".
constexpr std::array<Keyword, 38> kKeywords{{
    {"<<GET_STRING_WIDTH_COUNT>>", hidden::StringWidthCount},
    {"<<GET_STRING_BYTE_COUNT>>", hidden::StringByteCount},
    {"<<CUT_STRING_WIDTH_COUNT=", hidden::CutStringWidthCount},
    {"<<CUT_STRING_", hidden::CutString},
    {"<<CUT_LINE_STRING_", hidden::CutLineString},
    {"<<AUTO_RETURN_STRING_WIDTH_COUNT=", hidden::AutoReturnWidthCount},
    {"<<AUTO_RETURN_STRING_WIDTH_PX=", hidden::AutoReturnWidthPx},
    {"<<GET_SOUNDTIME>>", hidden::SoundTime},
    {"<<GET_FILE_EXIST>>", hidden::FileExist},
    {"<<GET_DIRECTORY_EXIST>>", hidden::DirectoryExist},
    {"<<GET_MAPEVENT_ID_FROM_NAME>>", hidden::MapEventIdFromName},
    {"<<GET_MAPEVENT_NAME_FROM_ID>>", hidden::MapEventNameFromId},
    {"<<GET_COMMONEVENT_ID_FROM_NAME>>", hidden::CommonEventIdFromName},
    {"<<GET_COMMONEVENT_NAME_FROM_ID>>", hidden::CommonEventNameFromId},
    {"<<GET_FILENAME_FROM_PICTURE>>", hidden::FileNameFromPicture},
    {"<<GET_TILE_FILENAME>>", hidden::TileFileName},
    {"<<GET_MAPEV_FILENAME>>", hidden::MapEventFileName},
    {"<<GET_MAPEV_FILENAME_WITH_LAYER>>", hidden::MapEventFileNameWithLayer},
    {"<<GET_ISNUMBER_", hidden::IsNumber},
    {"<<MAKE_EVENT_X=", hidden::MakeEvent},
    {"<<DELETE_EVENT_ID>>", hidden::DeleteEvent},
    {"<<SET_EVENT_NAME_ID=", hidden::SetEventName},
    {"<<GET_TITLE>>", hidden::Title},
    {"<<GET_TITLE_PLUS>>", hidden::TitlePlus},
    {"<<GET_IMAGE_ARGB_X=", hidden::ImageArgb},
    {"<<GET_IMAGE_SIZE>>", hidden::ImageSize},
    {"<<LOAD_IMAGE_TO_XY", hidden::LoadImageToXy},
    {"<<SAVE_PNG_FROM_XY", hidden::SavePngFromXy},
    {"<<FIND_PATH_DIR", hidden::FindPathDir},
    {"<<GET_MS_VOICE_LIST>>", hidden::VoiceList},
    {"<<GET_MS_VOICE_PLAYING>>", hidden::VoicePlaying},
    {"<<MS_VOICE_PLAY", hidden::VoicePlay},
    {"<<DELETE_SAVE_CACHE>>", hidden::DeleteSaveCache},
    {"<<GET_XY_LIST>>", hidden::XyList},
    {"<<GET_XYN_LIST>>", hidden::XynList},
    {"<<XY_FIND_PATH_DIR", hidden::XyFindPathDir},
    {"<<XY_MAKE_COSTMAP_DIR", hidden::XyMakeCostMapDir},
    {"<<DATA_TO_XY/", hidden::DataToXy},
}};

}  // namespace

std::string Game_Interpreter::RunHiddenCode(const std::string& text) {
    if (hidden::Find(text, ">>", 2) == hidden::npos) return "<<Error>> Missing \">>\"";
    const std::string_view view(text);
    for (const Keyword& k : kKeywords)
        if (view.substr(0, k.text.size()) == k.text) return k.handler(*this, text, k.text.size());
    return text;
}
