// Code-page conversion through glibc iconv. iconv stops at the first byte it
// cannot convert, so both directions run their own loop that puts a
// replacement there and goes on.
#include "platform/iconv_codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

namespace {

// The iconv names of the code pages. CP932 (not SJIS): SJIS maps 0x5C to the
// yen sign, which would break every backslash code in game text.
const char* IconvNameOf(int codePage) {
    switch (codePage) {
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1252: return "CP1252";
    default: return "CP932";
    }
}

int NormaliseCodePage(int codePage) {
    switch (codePage) {
    case 936: case 949: case 950: case 1252: return codePage;
    default: return 932;
    }
}

// CP1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D undefined; like the Windows
// converters we map them to the C1 controls of the same value so they round-trip.
bool IsCp1252Hole(unsigned v) { return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D; }

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

struct DescriptorCache {
    std::map<int, std::unique_ptr<Iconv>> decoders;  // code page -> UTF-8
    std::map<int, std::unique_ptr<Iconv>> encoders;  // UTF-8 -> code page
};

Iconv* Descriptor(bool decode, int codePage) {
    thread_local DescriptorCache cache;
    auto& table = decode ? cache.decoders : cache.encoders;
    auto it = table.find(codePage);
    if (it == table.end()) {
        const char* name = IconvNameOf(codePage);
        auto cd = decode ? std::make_unique<Iconv>("UTF-8", name) : std::make_unique<Iconv>(name, "UTF-8");
        it = table.emplace(codePage, std::move(cd)).first;
    }
    if (!it->second->ok()) return nullptr;
    it->second->reset();
    return it->second.get();
}

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

size_t Utf8SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// Runs iconv over [in, in + n) into out; returns the number of input bytes
// consumed and sets err to the errno of the stop (0 when everything converted).
size_t Convert(iconv_t cd, const char* in, size_t n, std::string& out, int& err) {
    char buffer[1024];
    char* src = const_cast<char*>(in);
    size_t left = n;
    err = 0;
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            err = errno;
            break;
        }
    }
    if (err == 0) {
        // Flush any shift state (none of our code pages has one, but be exact).
        char* dst = buffer;
        size_t room = sizeof buffer;
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
    }
    return n - left;
}

}  // namespace

std::string KitCodePageToUtf8(std::string_view bytes, int codePage) {
    codePage = NormaliseCodePage(codePage);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    Iconv* cd = Descriptor(true, codePage);
    size_t pos = 0;
    while (pos < bytes.size()) {
        int err = 0;
        size_t used = cd ? Convert(cd->get(), bytes.data() + pos, bytes.size() - pos, out, err) : 0;
        pos += used;
        if (cd && err == 0) break;
        if (pos >= bytes.size()) break;
        // One byte that does not convert: a replacement, then go on after it.
        unsigned char b = static_cast<unsigned char>(bytes[pos]);
        if (codePage == 1252 && IsCp1252Hole(b)) {
            out.push_back(static_cast<char>(0xC2));
            out.push_back(static_cast<char>(b));
        } else if (!cd && b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out += kReplacementUtf8;
        }
        ++pos;
        if (cd) cd->reset();
    }
    return out;
}

std::string KitUtf8ToCodePage(std::string_view utf8, int codePage) {
    codePage = NormaliseCodePage(codePage);
    std::string out;
    out.reserve(utf8.size());
    Iconv* cd = Descriptor(false, codePage);
    size_t pos = 0;
    while (pos < utf8.size()) {
        int err = 0;
        size_t used = cd ? Convert(cd->get(), utf8.data() + pos, utf8.size() - pos, out, err) : 0;
        pos += used;
        if (cd && err == 0) break;
        if (pos >= utf8.size()) break;
        unsigned char b = static_cast<unsigned char>(utf8[pos]);
        size_t len = Utf8SequenceLength(b);
        if (len > utf8.size() - pos) len = utf8.size() - pos;
        if (codePage == 1252 && len == 2 && b == 0xC2 &&
            IsCp1252Hole(static_cast<unsigned char>(utf8[pos + 1]))) {
            out.push_back(utf8[pos + 1]);
        } else if (!cd && b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('?');
        }
        pos += len;
        if (cd) cd->reset();
    }
    return out;
}
