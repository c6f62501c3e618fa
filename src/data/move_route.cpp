// Data_MoveRoute: move-route steps held packed in a shared pool.
#include <algorithm>

#include "data/records.h"

namespace {
// Step offsets and first_ are 32-bit, so a shared pool must not outgrow what they can address.
const size_t kMaxPool = 0xFFFFFFFFu;
}  // namespace

Data_MoveRoute::Data_MoveRoute(std::initializer_list<Data_MoveStep> steps) {
    SetSteps(std::vector<Data_MoveStep>(steps));
}

Data_MoveStep Data_MoveRoute::Step(int k) const {
    Data_MoveStep s;
    const Data_RouteStepHead& h = Head(k);
    s.code = h.code;
    s.args.resize(h.argCount);
    for (int j = 0; j < h.argCount; ++j) s.args[static_cast<size_t>(j)] = ArgOf(h, j);
    s.text = std::string(Text(k));
    return s;
}

std::vector<Data_MoveStep> Data_MoveRoute::Steps() const {
    std::vector<Data_MoveStep> out;
    out.reserve(size());
    for (int k = 0; k < Size(); ++k) out.push_back(Step(k));
    return out;
}

void Data_MoveRoute::AppendStep(Data_RouteSteps& pool, const Data_MoveStep& step) {
    Data_RouteStepHead h;
    h.code = step.code;
    h.argCount = static_cast<uint8_t>(std::min<size_t>(step.args.size(), 255));
    // Without a zero byte find gives npos, and substr then keeps the whole text.
    const std::string_view text = std::string_view(step.text).substr(0, step.text.find('\0'));
    h.textLen = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
    // Taken before the resize, so it marks the old end of the pool. At offset 10, two arguments
    // and a text of 3 bytes take 2 * 4 + 3 = 11 bytes: arguments at 10, text at 18, the next step
    // at 21.
    h.off = static_cast<uint32_t>(pool.bytes.size());
    pool.bytes.resize(pool.bytes.size() + size_t{h.argCount} * 4 + h.textLen);
    if (h.argCount > 0) std::memcpy(pool.bytes.data() + h.off, step.args.data(), size_t{h.argCount} * 4);
    if (h.textLen > 0) std::memcpy(pool.bytes.data() + h.off + size_t{h.argCount} * 4, text.data(), h.textLen);
    pool.heads.push_back(h);
}

// Gives push_back and SetArg a pool they may write to. A truncated route is copied even when it is
// the sole owner, because new steps would otherwise land behind the dropped ones. After the call
// first_ is 0, so step k is heads[k]; count_ is unchanged.
Data_RouteSteps& Data_MoveRoute::Own() {
    // Sole owner of a pool that is exactly this route's steps: change it in place.
    if (pool_ && pool_.use_count() == 1 && first_ == 0 && count_ == pool_->heads.size())
        return const_cast<Data_RouteSteps&>(*pool_);
    auto p = std::make_shared<Data_RouteSteps>();
    if (count_ > 0) {
        const Data_RouteStepHead* h = &pool_->heads[first_];
        size_t bytes = 0;
        for (uint32_t k = 0; k < count_; ++k) bytes += size_t{h[k].argCount} * 4 + h[k].textLen;
        p->heads.reserve(count_);
        p->bytes.reserve(bytes);
        for (uint32_t k = 0; k < count_; ++k) {
            Data_RouteStepHead n = h[k];
            // Offsets count from the start of a pool, so each copied head needs a new one: steps
            // at 40 and 52 move to 0 and 12.
            n.off = static_cast<uint32_t>(p->bytes.size());
            const auto* from = pool_->bytes.data() + h[k].off;
            p->bytes.insert(p->bytes.end(), from, from + size_t{h[k].argCount} * 4 + h[k].textLen);
            p->heads.push_back(n);
        }
    }
    first_ = 0;
    pool_ = p;
    return *p;
}

void Data_MoveRoute::push_back(const Data_MoveStep& step) {
    // Own copies count_ steps, so the count may grow only after it has run.
    AppendStep(Own(), step);
    ++count_;
}

void Data_MoveRoute::SetSteps(const std::vector<Data_MoveStep>& steps) {
    // Releases only this route's hold on the old pool; routes that share it keep their steps.
    ClearSteps();
    if (steps.empty()) return;
    auto p = std::make_shared<Data_RouteSteps>();
    p->heads.reserve(steps.size());
    for (const auto& st : steps) AppendStep(*p, st);
    pool_ = std::move(p);
    count_ = static_cast<uint32_t>(steps.size());
}

void Data_MoveRoute::SetArg(int k, int j, int32_t value) {
    // The cast turns a negative j into a huge number, so one test refuses both ends. It stands
    // before Own so that a refused change copies nothing.
    if (static_cast<unsigned>(j) >= Head(k).argCount) return;
    Data_RouteSteps& p = Own();
    // The offset is looked up after Own, which may have moved the step. memcpy is needed because
    // texts of any length precede the arguments, so they may be unaligned.
    std::memcpy(p.bytes.data() + p.heads[static_cast<size_t>(k)].off + 4 * static_cast<unsigned>(j), &value, 4);
}

namespace {
// Moves past count steps, adding the pool bytes they need to *bytes; false where
// a step is short.
bool SkipSteps(DataFileStream& s, int32_t count, size_t* bytes) {
    for (int32_t k = 0; k < count; ++k) {
        uint8_t code = 0, args = 0, len = 0;
        // The stored text length counts in full, although ReadSteps drops what follows a zero
        // byte. The sum may therefore exceed the final pool size but does not fall short of it.
        if (!s.ReadU8(code) || !s.ReadU8(args) || !s.Skip(size_t{args} * 4) || !s.ReadU8(len) || !s.Skip(len))
            return false;
        *bytes += size_t{args} * 4 + len;
    }
    return true;
}
}  // namespace

bool Data_MoveRoute::MeasureSteps(DataFileStream& s, int32_t count, size_t* bytes) {
    const int32_t start = s.cursor;
    size_t n = 0;
    const bool ok = SkipSteps(s, count, &n);
    // The cursor goes back on failure too, and *bytes changes only on success.
    s.cursor = start;
    if (ok) *bytes += n;
    return ok;
}

bool Data_MoveRoute::Measure(DataFileStream& s, size_t* steps, size_t* bytes) {
    int32_t count = 0;
    // The six bytes are the options. With 30 bytes left, a count of 11 is refused before any step
    // is walked, as 30 / 3 = 10. On failure *bytes may already include some steps.
    if (!s.Skip(6) || !s.ReadInt32(count) || count < 0 || count > kMaxSteps ||
        static_cast<size_t>(count) > s.Remaining() / 3 || !SkipSteps(s, count, bytes))
        return false;
    *steps += static_cast<size_t>(count);
    return true;
}

bool Data_MoveRoute::ReadInto(DataFileStream& s, const std::shared_ptr<Data_RouteSteps>& pool) {
    std::array<uint8_t, 6> o{};
    int32_t count = 0;
    if (!ReadOptionsAndCount(s, o, count)) return false;
    // The new steps go behind those already there: after 12 steps from earlier routes, this one
    // gets first_ = 12.
    const size_t first = pool->heads.size();
    if (first + static_cast<size_t>(count) > kMaxPool) return false;
    if (!ReadSteps(s, count, *pool)) return false;
    if (pool->bytes.size() > kMaxPool) return false;
    // The route changes only from here on, so a failed read leaves it as it was, while the pool
    // may keep steps appended before the failure.
    options = o;
    // A route without steps holds no pool, so it does not keep the list's shared one alive.
    if (count == 0) {
        ClearSteps();
    } else {
        pool_ = pool;
        first_ = static_cast<uint32_t>(first);
        count_ = static_cast<uint32_t>(count);
    }
    return true;
}

size_t Data_MoveRoute::PoolBytes() const {
    if (!pool_) return 0;
    return sizeof(Data_RouteSteps) + pool_->heads.capacity() * sizeof(Data_RouteStepHead) + pool_->bytes.capacity();
}
