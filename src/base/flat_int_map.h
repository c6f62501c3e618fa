// An ordered map from int32 keys to values, kept as one sorted vector of
// pairs: the part of std::map's interface the characters' per-layer and
// per-picture tables use, at the size of their pairs (8 bytes a picture link,
// where a tree node took some 48, plus the allocator's share). Lookups are
// binary searches; an insertion or erasure moves the entries after it, so the
// tables it suits are the small ones a character keeps (a handful of layers
// and links). Iterators and references stay valid until the next insertion
// or erasure (unlike std::map's).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zm {

template <class V>
class FlatIntMap {
public:
    using key_type = int32_t;
    using mapped_type = V;
    using value_type = std::pair<int32_t, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using size_type = size_t;

    FlatIntMap() = default;
    // Entries in any order; of equal keys the last wins (as repeated
    // assignments to a std::map would leave it).
    FlatIntMap(std::initializer_list<value_type> entries) : items_(entries) { SortKeepingLast(); }
    template <class It>
    FlatIntMap(It first, It last) : items_(first, last) {
        SortKeepingLast();
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(size_t n) { items_.reserve(n); }
    size_t capacity() const { return items_.capacity(); }

    iterator lower_bound(int32_t key) {
        return std::lower_bound(items_.begin(), items_.end(), key,
                                [](const value_type& e, int32_t k) { return e.first < k; });
    }
    const_iterator lower_bound(int32_t key) const {
        return std::lower_bound(items_.begin(), items_.end(), key,
                                [](const value_type& e, int32_t k) { return e.first < k; });
    }
    iterator find(int32_t key) {
        auto it = lower_bound(key);
        return it != items_.end() && it->first == key ? it : items_.end();
    }
    const_iterator find(int32_t key) const {
        auto it = lower_bound(key);
        return it != items_.end() && it->first == key ? it : items_.end();
    }
    size_t count(int32_t key) const { return find(key) != items_.end() ? 1 : 0; }
    bool contains(int32_t key) const { return count(key) != 0; }
    const V& at(int32_t key) const {
        auto it = find(key);
        if (it == items_.end()) throw std::out_of_range("FlatIntMap::at");
        return it->second;
    }
    V& at(int32_t key) {
        auto it = find(key);
        if (it == items_.end()) throw std::out_of_range("FlatIntMap::at");
        return it->second;
    }
    // The entry of `key`, made with a default value when missing. Keys given
    // in ascending order append.
    V& operator[](int32_t key) {
        if (items_.empty() || items_.back().first < key) return items_.emplace_back(key, V{}).second;
        auto it = lower_bound(key);
        if (it == items_.end() || it->first != key) it = items_.emplace(it, key, V{});
        return it->second;
    }
    size_t erase(int32_t key) {
        auto it = find(key);
        if (it == items_.end()) return 0;
        items_.erase(it);
        return 1;
    }
    iterator erase(const_iterator it) { return items_.erase(it); }
    // Removes every entry `drop` (key, value) holds true for, in one pass.
    template <class Pred>
    void EraseIf(Pred drop) {
        std::erase_if(items_, [&](const value_type& e) { return drop(e.first, e.second); });
    }
    // Takes `entries` as the whole table: in any order, of equal keys the
    // last wins. Entries already in key order (as a save lists them) cost one
    // pass; others a stable sort.
    void Assign(std::vector<value_type>&& entries) {
        items_ = std::move(entries);
        SortKeepingLast();
    }

    friend bool operator==(const FlatIntMap& a, const FlatIntMap& b) { return a.items_ == b.items_; }

private:
    void SortKeepingLast() {
        const auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        if (std::adjacent_find(items_.begin(), items_.end(), [](const value_type& a, const value_type& b) {
                return a.first >= b.first;
            }) == items_.end())
            return;
        std::stable_sort(items_.begin(), items_.end(), less);
        // Of each run of equal keys keep the last, in place.
        size_t w = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
            if (w != i) items_[w] = std::move(items_[i]);
            ++w;
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(w), items_.end());
    }

    std::vector<value_type> items_;
};

}  // namespace zm

// The pictures linked to a character with one link kind: picture number ->
// link value.
using PictureLinks = zm::FlatIntMap<int32_t>;
