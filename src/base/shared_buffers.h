// Copy-on-write holders for large values that many owners keep unchanged: a
// text (TextBuffer) and a vector (SharedVector). Copies share one buffer; a
// write through one holder first gives it a buffer of its own when another
// holder still shares it, so a write is never seen by the others. Reads never
// copy. Single-threaded: the sharing count is not a lock.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(std::string text) : p_(std::make_shared<std::string>(std::move(text))), mine_(true) {}
    TextBuffer(const char* text) : TextBuffer(std::string(text)) {}
    // Takes part in a buffer that others hold read-only; it is never written.
    explicit TextBuffer(std::shared_ptr<const std::string> shared) : p_(std::move(shared)) {}

    const std::string& str() const { return p_ ? *p_ : Empty(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* data() const { return str().data(); }
    char operator[](size_t i) const { return str()[i]; }
    size_t find(std::string_view s, size_t from = 0) const { return str().find(s, from); }
    void clear() { *this = TextBuffer(); }

    // Writes one byte (i below size()), copying the text first while it is shared.
    void Set(size_t i, char c) {
        if (!mine_ || p_.use_count() != 1) {
            p_ = std::make_shared<std::string>(str());
            mine_ = true;
        }
        // The buffer was made here as a mutable string and nobody else holds it.
        const_cast<std::string&>(*p_)[i] = c;
    }
    // The buffer itself (null while empty and never set): the same pointer for holders that share.
    const std::string* buffer() const { return p_.get(); }

    friend bool operator==(const TextBuffer& a, const TextBuffer& b) { return a.p_ == b.p_ || a.str() == b.str(); }
    friend bool operator==(const TextBuffer& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const TextBuffer& a, const char* b) { return a.str() == b; }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> p_;
    // p_ was made here as a mutable string (an adopted buffer may be a const object).
    bool mine_ = false;
};

template <typename T>
class SharedVector {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedVector() = default;
    SharedVector(std::vector<T> v) : p_(std::make_shared<std::vector<T>>(std::move(v))) {}

    const std::vector<T>& vec() const { return p_ ? *p_ : Empty(); }
    size_t size() const { return vec().size(); }
    bool empty() const { return vec().empty(); }
    const T& operator[](size_t i) const { return vec()[i]; }
    const T& back() const { return vec().back(); }
    const_iterator begin() const { return vec().begin(); }
    const_iterator end() const { return vec().end(); }
    // The vector itself (null while never written): the same pointer for holders that share.
    const std::vector<T>* buffer() const { return p_.get(); }

    void clear() { p_.reset(); }
    // The writes: each copies the vector first while another holder shares it.
    void Set(size_t i, const T& v) { Own()[i] = v; }
    void resize(size_t n, const T& v = T{}) {
        if (n != size()) Own().resize(n, v);
    }
    // Grows the vector with T{} until `index` is inside it (nothing when it is already).
    void GrowTo(int index) {
        if (index >= 0 && size() <= static_cast<size_t>(index)) Own().resize(static_cast<size_t>(index) + 1, T{});
    }

private:
    static const std::vector<T>& Empty() {
        static const std::vector<T> empty;
        return empty;
    }
    std::vector<T>& Own() {
        if (!p_) p_ = std::make_shared<std::vector<T>>();
        else if (p_.use_count() != 1) p_ = std::make_shared<std::vector<T>>(*p_);
        return *p_;
    }
    std::shared_ptr<std::vector<T>> p_;
};
