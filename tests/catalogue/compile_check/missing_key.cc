// Compiled by the catalogue_compile_check test: it must compile as it is and
// must fail to compile with ZELK_EXPECT_FAILURE, whose key is not in the table.
#include "base/format.h"

std::string KnownKey() { return Translate("なし") + TranslateFormat("ファイル %s のダウンロードに失敗しました", {"a"}); }

#ifdef ZELK_EXPECT_FAILURE
std::string UnknownKey() { return Translate("これは表にないキーです"); }
#endif
