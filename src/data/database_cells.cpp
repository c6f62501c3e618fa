// Data_DbCells: the packed cells of one database type.
#include <algorithm>
#include <cstring>
#include <limits>

#include "data/database.h"

namespace {
// Keeps a type's table in three flat runs: numbers and text spans, both data by data, and the text
// bytes the spans point into. Edits get their store through Mut, so a store shared with another
// copy is duplicated before it changes. Row operations move numbers and spans only; text bytes
// stay where they are, and those no span covers are counted in deadBytes until Compact rebuilds
// the run. That count must stay exact, because it decides when to compact and how much to reserve.
// Offsets and lengths are 32-bit, so the byte run may not outgrow kMaxTextBytes.
constexpr size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();
// Below this many bytes left behind a store is never compacted.
constexpr size_t kCompactFloor = 4096;
}  // namespace

// Reached from Mut when the store is missing or has other owners. The copy takes spans and bytes
// as they are, left-behind bytes included, so offsets stay valid; the other owners keep the old
// store alive, along with views into it.
Data_DbCells::Store& Data_DbCells::Unshare() {
    if (!store_) store_ = std::make_shared<Store>();
    else if (store_.use_count() > 1) store_ = std::make_shared<Store>(*store_);
    return *store_;
}

std::string_view Data_DbCells::Text(int data, size_t column) const {
    if (data < 0 || data >= rows_ || column >= static_cast<size_t>(stringWidth_)) return {};
    const Span sp = store_->spans[static_cast<size_t>(data) * static_cast<size_t>(stringWidth_) + column];
    return std::string_view(store_->bytes.data() + sp.offset, sp.length);
}

// Data are laid end to end, so the row starts at data * numberWidth_: with 3 numeric columns, data
// 2 begins at number 6. A type without numeric columns returns null before Mut could build or copy
// a store.
int32_t* Data_DbCells::MutableNumberRow(int data) {
    if (data < 0 || data >= rows_ || numberWidth_ == 0) return nullptr;
    return Mut().numbers.data() + static_cast<size_t>(data) * static_cast<size_t>(numberWidth_);
}

// Copies the live texts in span order into a new run and repoints each span. This moves the bytes,
// so views from Text end here, while references to spans stay good because the span list is edited
// in place.
void Data_DbCells::Compact(Store& s) const {
    std::string bytes;
    bytes.reserve(s.bytes.size() - s.deadBytes);
    for (Span& sp : s.spans) {
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes.append(s.bytes, sp.offset, sp.length);
        sp.offset = sp.length == 0 ? 0 : at;
    }
    s.bytes = std::move(bytes);
    s.deadBytes = 0;
}

bool Data_DbCells::SetText(int data, size_t column, std::string_view text) {
    if (data < 0 || data >= rows_ || column >= static_cast<size_t>(stringWidth_)) return false;
    if (text.size() > kMaxTextBytes) return false;
    Store& s = Mut();
    const size_t index = static_cast<size_t>(data) * static_cast<size_t>(stringWidth_) + column;
    Span& sp = s.spans[index];
    // A text that fits keeps its place, and the unused tail becomes dead. Writing 4 bytes over 10
    // adds 6 to deadBytes and leaves length 4; a later 6-byte text no longer fits and goes to the
    // end.
    if (text.size() <= sp.length) {
        // In place (memmove: the text may be a view of this very cell).
        if (!text.empty()) std::memmove(s.bytes.data() + sp.offset, text.data(), text.size());
        s.deadBytes += sp.length - text.size();
        sp.length = static_cast<uint32_t>(text.size());
        if (sp.length == 0) sp.offset = 0;
        return true;
    }
    // The text may be a view into this store: keep it before the store moves.
    std::string kept;
    if (!s.bytes.empty() && text.data() >= s.bytes.data() && text.data() < s.bytes.data() + s.bytes.size()) {
        kept.assign(text);
        text = kept;
    }
    // The old place is given up before the compaction test, so a compaction drops the old text
    // instead of carrying it along. Both conditions must hold: 5,001 dead of 10,000 bytes
    // compacts, 3,500 dead of 6,000 does not, being under the floor.
    s.deadBytes += sp.length;
    sp = Span{};
    if (s.deadBytes > kCompactFloor && s.deadBytes > s.bytes.size() / 2) Compact(s);
    // Checked before the casts to 32 bits below. Near the limit even a few dead bytes are worth
    // reclaiming, so this compaction ignores the floor.
    if (s.bytes.size() + text.size() > kMaxTextBytes) {
        Compact(s);
        if (s.bytes.size() + text.size() > kMaxTextBytes) return false;
    }
    Span& place = s.spans[index];
    place.offset = static_cast<uint32_t>(s.bytes.size());
    place.length = static_cast<uint32_t>(text.size());
    s.bytes.append(text);
    return true;
}

void Data_DbCells::Resize(int rows, int numberWidth, int stringWidth, const std::vector<int32_t>& appendedNumbers) {
    rows = std::max(0, rows);
    numberWidth = std::max(0, numberWidth);
    stringWidth = std::max(0, stringWidth);
    if (rows == rows_ && numberWidth == numberWidth_ && stringWidth == stringWidth_) return;
    const size_t nr = static_cast<size_t>(rows);
    const size_t nw = static_cast<size_t>(numberWidth), sw = static_cast<size_t>(stringWidth);
    const size_t ow = static_cast<size_t>(numberWidth_), osw = static_cast<size_t>(stringWidth_);
    // With no cells to hold, only the dimensions are recorded and store_ stays null, as for a type
    // with data but no items.
    if (nr * (nw + sw) == 0 && !store_) {
        rows_ = rows;
        numberWidth_ = numberWidth;
        stringWidth_ = stringWidth;
        return;
    }
    Store& s = Mut();
    // At an unchanged width, data keep their positions in the run, so growing or cutting its end
    // is enough. A new width shifts every row after the first and needs a rebuild.
    if (nw == ow) {
        s.numbers.resize(nr * nw, 0);
    } else {
        // For example, a row {5} widened from 1 to 3 columns with appendedNumbers {7, 8} becomes
        // {5, 7, 8}; with {7} alone it becomes {5, 7, 0}.
        std::vector<int32_t> numbers(nr * nw, 0);
        const size_t keep = std::min<size_t>(nr, static_cast<size_t>(rows_));
        for (size_t r = 0; r < nr; ++r) {
            int32_t* row = numbers.data() + r * nw;
            size_t j = 0;
            if (r < keep)
                for (; j < std::min(ow, nw); ++j) row[j] = s.numbers[r * ow + j];
            // Added columns of existing data take the appended values; new
            // data are zero.
            if (r < keep)
                for (size_t k = 0; j < nw && k < appendedNumbers.size() && j >= ow; ++j, ++k) row[j] = appendedNumbers[k];
        }
        s.numbers = std::move(numbers);
    }
    if (sw == osw) {
        // The lengths of the cut spans must be added up before the resize discards them.
        if (nr < static_cast<size_t>(rows_))
            for (size_t i = nr * sw; i < s.spans.size(); ++i) s.deadBytes += s.spans[i].length;
        s.spans.resize(nr * sw);
    } else {
        std::vector<Span> spans(nr * sw);
        // Walks the old layout, not the new one, so that each span either moves to its new index
        // or has its bytes counted as dead.
        for (size_t r = 0; r < static_cast<size_t>(rows_); ++r)
            for (size_t j = 0; j < osw; ++j) {
                const Span sp = s.spans[r * osw + j];
                if (r < nr && j < sw) spans[r * sw + j] = sp;
                else s.deadBytes += sp.length;
            }
        s.spans = std::move(spans);
    }
    rows_ = rows;
    numberWidth_ = numberWidth;
    stringWidth_ = stringWidth;
    if (s.deadBytes > kCompactFloor && s.deadBytes > s.bytes.size() / 2) Compact(s);
    // Without spans all remaining bytes are dead, yet they may be too few for the floor, so they
    // are dropped here.
    if (s.spans.empty() && !s.bytes.empty()) {
        s.bytes.clear();
        s.deadBytes = 0;
    }
}

void Data_DbCells::InsertRows(int at, int count, const int32_t* numbers) {
    if (count <= 0) return;
    at = std::clamp(at, 0, rows_);
    const size_t nw = static_cast<size_t>(numberWidth_), sw = static_cast<size_t>(stringWidth_);
    // Without columns a data is nothing but a count, so no store is needed.
    if ((nw + sw) == 0) {
        rows_ += count;
        return;
    }
    Store& s = Mut();
    // The new rows are built apart first, so numbers may point into this same store: it is read
    // before the insert moves anything. When given, it must hold numberWidth_ values.
    std::vector<int32_t> fresh(static_cast<size_t>(count) * nw, 0);
    if (numbers)
        for (size_t r = 0; r < static_cast<size_t>(count); ++r) std::copy(numbers, numbers + nw, fresh.begin() + static_cast<std::ptrdiff_t>(r * nw));
    s.numbers.insert(s.numbers.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(at) * nw), fresh.begin(), fresh.end());
    s.spans.insert(s.spans.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(at) * sw), static_cast<size_t>(count) * sw, Span{});
    rows_ += count;
}

void Data_DbCells::EraseRows(int at, int count) {
    if (at < 0 || at >= rows_ || count <= 0) return;
    // Summed in 64 bits so a huge count cannot overflow. With 10 data, at 8 and count 5 give to =
    // 10, and two data are removed.
    const int to = static_cast<int>(std::min<int64_t>(rows_, static_cast<int64_t>(at) + count));
    const size_t nw = static_cast<size_t>(numberWidth_), sw = static_cast<size_t>(stringWidth_);
    if ((nw + sw) > 0) {
        Store& s = Mut();
        s.numbers.erase(s.numbers.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(at) * nw),
                        s.numbers.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(to) * nw));
        const auto first = s.spans.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(at) * sw);
        const auto last = s.spans.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(to) * sw);
        for (auto it = first; it != last; ++it) s.deadBytes += it->length;
        s.spans.erase(first, last);
        if (s.deadBytes > kCompactFloor && s.deadBytes > s.bytes.size() / 2) Compact(s);
    }
    rows_ -= to - at;
}

// Indexes in order are relative to first: first 2 with order {1, 0} swaps data 2 and 3. Each of
// 0..n-1 must occur exactly once; a repeated index would leave two cells sharing the same bytes,
// and a later in-place write to one would change the other.
void Data_DbCells::ReorderRows(int first, const std::vector<int>& order) {
    const size_t n = order.size();
    if (first < 0 || static_cast<size_t>(first) + n > static_cast<size_t>(rows_) || n == 0) return;
    const size_t nw = static_cast<size_t>(numberWidth_), sw = static_cast<size_t>(stringWidth_);
    if ((nw + sw) == 0) return;
    Store& s = Mut();
    const size_t f = static_cast<size_t>(first);
    // Rows are gathered into temporaries because writing straight back would overwrite rows still
    // to be read.
    std::vector<int32_t> numbers(n * nw);
    std::vector<Span> spans(n * sw);
    for (size_t i = 0; i < n; ++i) {
        const size_t from = f + static_cast<size_t>(order[i]);
        std::copy_n(s.numbers.begin() + static_cast<std::ptrdiff_t>(from * nw), nw, numbers.begin() + static_cast<std::ptrdiff_t>(i * nw));
        std::copy_n(s.spans.begin() + static_cast<std::ptrdiff_t>(from * sw), sw, spans.begin() + static_cast<std::ptrdiff_t>(i * sw));
    }
    std::copy(numbers.begin(), numbers.end(), s.numbers.begin() + static_cast<std::ptrdiff_t>(f * nw));
    std::copy(spans.begin(), spans.end(), s.spans.begin() + static_cast<std::ptrdiff_t>(f * sw));
}

// Emptied texts take SetText's in-place path, so their bytes only become dead and no compaction
// runs here.
void Data_DbCells::ClearRow(int data) {
    if (data < 0 || data >= rows_) return;
    for (size_t j = 0; j < static_cast<size_t>(numberWidth_); ++j) *MutableNumber(data, j) = 0;
    for (size_t j = 0; j < static_cast<size_t>(stringWidth_); ++j) SetText(data, j, std::string_view());
}

void Data_DbCells::CopyRow(int to, int from) {
    if (to < 0 || from < 0 || to >= rows_ || from >= rows_ || to == from) return;
    for (size_t j = 0; j < static_cast<size_t>(numberWidth_); ++j) *MutableNumber(to, j) = Number(from, j);
    // A text of `from` is a view into this store; SetText keeps it while the
    // store moves.
    for (size_t j = 0; j < static_cast<size_t>(stringWidth_); ++j) SetText(to, j, Text(from, j));
}

// Texts are copied out, so the result outlives later changes to the cells. extraStrings stays
// empty, as the packed form does not hold it.
Data_DbDataEntry Data_DbCells::Entry(int data) const {
    Data_DbDataEntry e;
    if (data < 0 || data >= rows_) return e;
    e.numbers.resize(static_cast<size_t>(numberWidth_));
    for (size_t j = 0; j < e.numbers.size(); ++j) e.numbers[j] = Number(data, j);
    e.strings.resize(static_cast<size_t>(stringWidth_));
    for (size_t j = 0; j < e.strings.size(); ++j) e.strings[j] = std::string(Text(data, j));
    return e;
}

void Data_DbCells::SetEntry(int data, const Data_DbDataEntry& e) {
    if (data < 0 || data >= rows_) return;
    for (size_t j = 0; j < static_cast<size_t>(numberWidth_); ++j)
        *MutableNumber(data, j) = j < e.numbers.size() ? e.numbers[j] : 0;
    for (size_t j = 0; j < static_cast<size_t>(stringWidth_); ++j)
        SetText(data, j, j < e.strings.size() ? std::string_view(e.strings[j]) : std::string_view());
}

void Data_DbCells::ShrinkToFit() {
    // A shared store is left alone: trimming it privately would first need a full copy, costing
    // more memory than it gives back.
    if (!store_ || store_.use_count() > 1) return;
    if (store_->deadBytes > 0) Compact(*store_);
    store_->numbers.shrink_to_fit();
    store_->spans.shrink_to_fit();
    store_->bytes.shrink_to_fit();
}

// itemCodes must already be set, since the widths are counted from it. Starting from fresh cells
// drops the old contents without copying a store that other copies still share.
void Data_DbTypeData::SetEntries(const std::vector<Data_DbDataEntry>& entries) {
    cells = Data_DbCells();
    cells.Resize(static_cast<int>(entries.size()), NumberCount(), StringCount());
    for (size_t d = 0; d < entries.size(); ++d) cells.SetEntry(static_cast<int>(d), entries[d]);
}
