// Data_CommandList: command lists held packed in a few pools.
#include <algorithm>
#include <limits>

#include "data/records.h"

namespace {

using Pools = Data_CommandList::Pools;

// Offsets and string ends in the pools are 32-bit, so 4294967295 is the largest position a head or
// an end entry can hold.
constexpr size_t kMaxPool = std::numeric_limits<uint32_t>::max();

// Per-command counts are stored in 16 bits. An oversized count is capped, not wrapped: 70000 gives
// 65535, where a plain cast would give 4464.
uint16_t Count16(size_t n) { return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n); }

// The pools of the default list (one command of code 0), shared by every
// default-constructed list until it changes.
const std::shared_ptr<Pools>& DefaultPools() {
    // The static holds one reference for the whole run, so a list using these pools sees a use
    // count of at least 2. That makes Mut copy them before the first change; otherwise changing
    // one default list would change the others. Held through a raw pointer, the reference is not
    // released at exit.
    static const auto* pools = new std::shared_ptr<Pools>([] {
        auto p = std::make_shared<Pools>();
        Data_CommandHead h;
        // The head has to claim the single argument pushed below, because argument 0 doubles as
        // the command code.
        h.argCount = 1;
        p->heads.push_back(h);
        p->ints.push_back(0);
        return p;
    }());
    return *pools;
}

// Appends one unpacked command to the pools.
void Append(Pools& p, const Data_EventCommand& c) {
    Data_CommandHead h;
    // Taken before the head is pushed at the end, so it equals the index the new command will get.
    // The route and extra-byte tables are keyed by it.
    const uint32_t line = static_cast<uint32_t>(p.heads.size());
    h.argOff = static_cast<uint32_t>(p.ints.size());
    if (c.args.empty()) {
        // A command without arguments gets a single 0, so that each head has an argument 0 from
        // which the code is read and into which SetCode can write.
        p.ints.push_back(0);
        h.argCount = 1;
    } else {
        h.argCount = Count16(c.args.size());
        p.ints.insert(p.ints.end(), c.args.begin(), c.args.begin() + h.argCount);
    }
    h.code = p.ints[h.argOff];
    h.indent = c.indent;
    h.strOff = static_cast<uint32_t>(p.strEnds.size());
    for (const auto& s : c.strings) {
        p.text.append(s);
        // The pool keeps end positions, not lengths: adding "ab", "" and "cde" to empty pools
        // gives 2, 2, 5. The cap keeps the cast from wrapping, so the ends stay in ascending
        // order.
        p.strEnds.push_back(static_cast<uint32_t>(std::min(p.text.size(), kMaxPool)));
    }
    if (!c.routes.empty()) {
        // Only the first route of a command is kept. Line numbers arrive in ascending order, which
        // the binary search in Route relies on.
        p.routeLines.push_back(line);
        p.routes.push_back(c.routes.front());
    }
    if (!c.extraBytes.empty()) {
        // A command without extra bytes gets no entry here, so Extra can answer null for it
        // without any per-head field.
        p.extraLines.push_back(line);
        p.extra.insert(p.extra.end(), c.extraBytes.begin(), c.extraBytes.end());
        p.extraEnds.push_back(static_cast<uint32_t>(p.extra.size()));
    }
    h.jumpOff = static_cast<uint32_t>(p.jump.size());
    // The count is capped before the copy and the copy takes exactly that many, so head and pool
    // agree even when the input is longer than 65535.
    h.jumpCount = Count16(c.jumpData.size());
    p.jump.insert(p.jump.end(), c.jumpData.begin(), c.jumpData.begin() + h.jumpCount);
    h.opOff = static_cast<uint32_t>(p.operands.size());
    h.opCount = Count16(c.operands.size());
    p.operands.insert(p.operands.end(), c.operands.begin(), c.operands.begin() + h.opCount);
    p.heads.push_back(h);
}

// Sizes of the pools a run of commands in the stream needs.
struct Sizes {
    // Totals over all commands of the run. Read uses them to reserve each pool once and to refuse
    // totals that 32-bit offsets could not address.
    size_t ints = 0, strings = 0, textBytes = 0, routes = 0, routeSteps = 0, routeBytes = 0, extraLines = 0,
           extraBytes = 0;
};

// Walks count commands from the cursor without keeping anything and puts the
// cursor back. false (stream marked damaged) where the reader would fail.
bool Measure(DataFileStream& s, int32_t count, Sizes& z) {
    // Both exits put the cursor back here: on success so that Read can go over the same bytes
    // again, on failure through the lambda below.
    const int32_t start = s.cursor;
    auto fail = [&] {
        s.cursor = start;
        return s.Fail();
    };
    for (int32_t i = 0; i < count; ++i) {
        int8_t argCount = 0, strCount = 0, routeFlag = 0;
        uint8_t indent = 0;
        if (!s.ReadS8(argCount)) return fail();
        // At least one argument is required, since argument 0 is the code. Each argument takes
        // four bytes, so a count of 3 skips 12.
        if (argCount < 1 || !s.Skip(static_cast<size_t>(argCount) * 4)) return fail();
        z.ints += static_cast<size_t>(argCount);
        if (!s.ReadU8(indent) || !s.ReadS8(strCount) || strCount < 0) return fail();
        for (int k = 0; k < strCount; ++k) {
            int32_t len = 0;
            // The sign test comes before the cast, because a negative length would turn into a
            // huge size_t. The length is added to the total only after Skip has accepted it.
            if (!s.ReadInt32(len) || len < 0 || !s.Skip(static_cast<size_t>(len))) return fail();
            z.textBytes += static_cast<size_t>(len);
        }
        z.strings += static_cast<size_t>(strCount);
        if (!s.ReadS8(routeFlag)) return fail();
        if (routeFlag >= 1) {
            if (!Data_MoveRoute::Measure(s, &z.routeSteps, &z.routeBytes)) return fail();
            ++z.routes;
        }
        // The length byte is in the stream only when the file header announced extra command
        // bytes. Read makes the same test, and the two must stay alike or Measure would drift off
        // the command borders.
        if (s.extraCommandBytes >= 1) {
            uint8_t n = 0;
            if (!s.ReadU8(n) || !s.Skip(n)) return fail();
            if (n > 0) {
                ++z.extraLines;
                z.extraBytes += n;
            }
        }
    }
    s.cursor = start;
    return true;
}

}  // namespace

// Takes a share of the common pools and allocates nothing; the first change goes through Mut,
// which makes a private copy.
Data_CommandList::Data_CommandList() : p_(DefaultPools()) {}

Data_CommandList::Data_CommandList(const std::vector<Data_EventCommand>& commands) {
    Assign(commands.data(), commands.size());
}

Data_CommandList::Data_CommandList(std::initializer_list<Data_EventCommand> commands) {
    Assign(commands.begin(), commands.size());
}

Data_CommandList& Data_CommandList::operator=(const std::vector<Data_EventCommand>& commands) {
    Assign(commands.data(), commands.size());
    return *this;
}

Data_CommandList& Data_CommandList::operator=(std::initializer_list<Data_EventCommand> commands) {
    Assign(commands.begin(), commands.size());
    return *this;
}

void Data_CommandList::Assign(const Data_EventCommand* first, size_t n) {
    // The new pools are filled completely before p_ is replaced, so other lists sharing the old
    // pools are unaffected and the source commands may be read throughout.
    auto p = std::make_shared<Pools>();
    size_t ints = 0, strings = 0, text = 0, jump = 0, ops = 0;
    for (size_t i = 0; i < n; ++i) {
        // The minimum of 1 matches Append, which stores a 0 for a command without arguments.
        ints += std::max<size_t>(1, first[i].args.size());
        strings += first[i].strings.size();
        for (const auto& s : first[i].strings) text += s.size();
        jump += first[i].jumpData.size();
        ops += first[i].operands.size();
    }
    p->heads.reserve(n);
    p->ints.reserve(ints);
    p->strEnds.reserve(strings);
    p->text.reserve(text);
    p->jump.reserve(jump);
    p->operands.reserve(ops);
    for (size_t i = 0; i < n; ++i) Append(*p, first[i]);
    p_ = std::move(p);
}

Pools& Data_CommandList::Mut() {
    // Each change to existing pools goes through here. A list with a null p_ starts from empty
    // pools, not from the default command. Pools shared with another list are cloned first, so
    // references taken through p_ before this call may refer to the old pools and have to be
    // fetched again.
    if (!p_) p_ = std::make_shared<Pools>();
    else if (p_.use_count() > 1) p_ = std::make_shared<Pools>(*p_);
    // Cleared on each call, even if the caller then finds its index out of range and changes
    // nothing.
    p_->runReady = false;
    return *p_;
}

int Data_CommandList::StrCount(int i) const {
    // Heads store only where their strings start; the count is the distance to the next head's
    // start, or to the end of the pool for the last command. With starts 0, 2, 2 and five strings
    // in all, the counts are 2, 0 and 3. This holds only while strings lie in command order.
    const size_t next = static_cast<size_t>(i) + 1;
    const uint32_t end = next < p_->heads.size() ? p_->heads[next].strOff
                                                 : static_cast<uint32_t>(p_->strEnds.size());
    return static_cast<int>(end - Head(i).strOff);
}

std::string_view Data_CommandList::Str(int i, int k) const {
    // An index out of range yields an empty view, which looks the same as a stored empty string.
    // The view points into the text pool, so it must not be kept across a change of the list.
    if (k < 0 || k >= StrCount(i)) return {};
    const size_t idx = Head(i).strOff + static_cast<size_t>(k);
    // A string begins where the previous one in the whole pool ends, even if that one belongs to
    // an earlier command. With ends 2, 2, 5 the string at index 2 covers bytes 2 to 5.
    const size_t begin = idx == 0 ? 0 : p_->strEnds[idx - 1];
    return std::string_view(p_->text).substr(begin, p_->strEnds[idx] - begin);
}

const Data_MoveRoute* Data_CommandList::Route(int i) const {
    const auto& lines = p_->routeLines;
    // Few commands need a route entry, so the line is searched in a sorted table. lower_bound
    // finds the first line not below i, which is why equality still has to be tested.
    auto it = std::lower_bound(lines.begin(), lines.end(), static_cast<uint32_t>(i));
    if (it == lines.end() || *it != static_cast<uint32_t>(i)) return nullptr;
    return &p_->routes[static_cast<size_t>(it - lines.begin())];
}

const uint8_t* Data_CommandList::Extra(int i, size_t* n) const {
    *n = 0;
    const auto& lines = p_->extraLines;
    auto it = std::lower_bound(lines.begin(), lines.end(), static_cast<uint32_t>(i));
    if (it == lines.end() || *it != static_cast<uint32_t>(i)) return nullptr;
    const size_t k = static_cast<size_t>(it - lines.begin());
    // Same scheme as the string ends: entry k begins at the end of entry k - 1, and the first
    // begins at 0.
    const size_t begin = k == 0 ? 0 : p_->extraEnds[k - 1];
    *n = p_->extraEnds[k] - begin;
    return p_->extra.data() + begin;
}

void Data_CommandList::SetCode(int i, int32_t code) {
    Pools& p = Mut();
    auto& h = p.heads[static_cast<size_t>(i)];
    h.code = code;
    // The code is held twice, in the head and as argument 0. Both must change together, or Code
    // and Arg(i, 0) would disagree.
    p.ints[h.argOff] = code;
}

void Data_CommandList::SetArg(int i, int k, int32_t value) {
    Pools& p = Mut();
    auto& h = p.heads[static_cast<size_t>(i)];
    // The cast turns a negative k into a very large number, so one comparison rejects both ends of
    // the range.
    if (static_cast<unsigned>(k) >= h.argCount) return;
    p.ints[h.argOff + static_cast<unsigned>(k)] = value;
    // Argument 0 is the code, so the copy in the head follows it.
    if (k == 0) h.code = value;
}

void Data_CommandList::SetJump(int i, std::initializer_list<int32_t> values) {
    SetJump(i, values.begin(), values.size());
}

void Data_CommandList::SetJump(int i, const int32_t* values, size_t n) {
    Pools& p = Mut();
    auto& h = p.heads[static_cast<size_t>(i)];
    n = Count16(n);
    // A block that fits is overwritten in place and its unused tail counted as garbage; a longer
    // one goes to the end of the pool and the whole old block becomes garbage. Going from 4 values
    // to 3 adds 1, going from 4 to 6 adds 4. The values must not point into this same pool, since
    // the insert may move it.
    if (n <= h.jumpCount) {
        p.garbage += h.jumpCount - n;
        std::copy(values, values + n, p.jump.begin() + h.jumpOff);
    } else {
        p.garbage += h.jumpCount;
        h.jumpOff = static_cast<uint32_t>(p.jump.size());
        p.jump.insert(p.jump.end(), values, values + n);
    }
    h.jumpCount = static_cast<uint16_t>(n);
}

void Data_CommandList::SetJumpAt(int i, int k, int32_t value) {
    Pools& p = Mut();
    auto& h = p.heads[static_cast<size_t>(i)];
    // Overwrites existing values only; an index at or past the count, or a negative one, is
    // ignored and the block does not grow.
    if (static_cast<unsigned>(k) < h.jumpCount) p.jump[h.jumpOff + static_cast<unsigned>(k)] = value;
}

void Data_CommandList::SetOperands(int i, const Data_OperandRef* values, size_t n) {
    Pools& p = Mut();
    auto& h = p.heads[static_cast<size_t>(i)];
    n = Count16(n);
    // Same reuse rule as in SetJump, applied to the operand pool; both pools share the one garbage
    // counter.
    if (n <= h.opCount) {
        p.garbage += h.opCount - n;
        std::copy(values, values + n, p.operands.begin() + h.opOff);
    } else {
        p.garbage += h.opCount;
        h.opOff = static_cast<uint32_t>(p.operands.size());
        p.operands.insert(p.operands.end(), values, values + n);
    }
    h.opCount = static_cast<uint16_t>(n);
}

void Data_CommandList::ClearPrepared(int i) {
    const auto& h0 = Head(i);
    // Tested on the shared pools before Mut, so a list with nothing to clear is not cloned for it.
    if (h0.jumpCount == 0 && h0.opCount == 0) return;
    Pools& p = Mut();
    // Fetched anew because Mut may have moved this list to a copy, in which case h0 still refers
    // to the old pools.
    auto& h = p.heads[static_cast<size_t>(i)];
    p.garbage += h.jumpCount + h.opCount;
    h.jumpCount = 0;
    h.opCount = 0;
}

void Data_CommandList::Compact() {
    const Pools& c = *p_;
    // Slack means spare capacity above a quarter of the size plus 16: with 100 entries a capacity
    // of 141 is tolerated and 142 is not. The fixed part keeps small pools from being rebuilt over
    // a few entries.
    auto slack = [](size_t size, size_t cap) { return cap > size + size / 4 + 16; };
    if (c.garbage == 0 && !slack(c.jump.size(), c.jump.capacity()) &&
        !slack(c.operands.size(), c.operands.capacity()))
        return;
    // Reached only when there is something to gain, because Mut clones shared pools.
    Pools& p = Mut();
    size_t jumps = 0, ops = 0;
    for (const auto& h : p.heads) {
        jumps += h.jumpCount;
        ops += h.opCount;
    }
    std::vector<int32_t> jump;
    std::vector<Data_OperandRef> operands;
    jump.reserve(jumps);
    operands.reserve(ops);
    // Copies the live blocks in command order into exactly reserved vectors and points each head
    // at its new place. The old offsets are used for both copies before they are overwritten.
    for (auto& h : p.heads) {
        const uint32_t jo = static_cast<uint32_t>(jump.size()), oo = static_cast<uint32_t>(operands.size());
        jump.insert(jump.end(), p.jump.begin() + h.jumpOff, p.jump.begin() + h.jumpOff + h.jumpCount);
        operands.insert(operands.end(), p.operands.begin() + h.opOff, p.operands.begin() + h.opOff + h.opCount);
        h.jumpOff = jo;
        h.opOff = oo;
    }
    p.jump = std::move(jump);
    p.operands = std::move(operands);
    p.garbage = 0;
}

Data_EventCommand Data_CommandList::Unpack(int i) const {
    Data_EventCommand c;
    const auto& h = Head(i);
    // Copies everything out of the pools, so the result stays valid when the list changes later.
    // The index must be that of an existing command.
    c.args.assign(Args(i), Args(i) + h.argCount);
    c.indent = h.indent;
    const int n = StrCount(i);
    c.strings.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) c.strings.emplace_back(Str(i, k));
    if (const Data_MoveRoute* r = Route(i)) c.routes.push_back(*r);
    c.jumpData.assign(Jump(i), Jump(i) + h.jumpCount);
    c.operands.assign(Operands(i), Operands(i) + h.opCount);
    size_t en = 0;
    if (const uint8_t* e = Extra(i, &en)) c.extraBytes.assign(e, e + en);
    return c;
}

std::vector<Data_EventCommand> Data_CommandList::Unpacked() const {
    std::vector<Data_EventCommand> out;
    out.reserve(size());
    for (int i = 0; i < Size(); ++i) out.push_back(Unpack(i));
    return out;
}

void Data_CommandList::push_back(const Data_EventCommand& c) { Append(Mut(), c); }

void Data_CommandList::pop_back() {
    if (empty()) return;
    Pools& p = Mut();
    // Copied by value, since the offsets and counts are still needed after the head is gone.
    const Data_CommandHead h = p.heads.back();
    const uint32_t line = static_cast<uint32_t>(p.heads.size() - 1);
    p.heads.pop_back();
    if (h.argOff + h.argCount == p.ints.size()) p.ints.resize(h.argOff);
    // Strings lie in command order, so those of the last command are the tail of the pool. The
    // text is then cut back to the last remaining end.
    p.strEnds.resize(h.strOff);
    p.text.resize(p.strEnds.empty() ? 0 : p.strEnds.back());
    if (!p.routeLines.empty() && p.routeLines.back() == line) {
        p.routeLines.pop_back();
        p.routes.pop_back();
    }
    if (!p.extraLines.empty() && p.extraLines.back() == line) {
        p.extraLines.pop_back();
        p.extraEnds.pop_back();
        p.extra.resize(p.extraEnds.empty() ? 0 : p.extraEnds.back());
    }
    // SetJump and SetOperands can move blocks, so the last command's blocks need not be at the end
    // of their pools. They are left there and counted for Compact.
    p.garbage += h.jumpCount + h.opCount;
}

void Data_CommandList::PushFront(const Data_EventCommand& c) {
    // A new first command shifts all line numbers and offsets, so the list is unpacked and packed
    // again. The cost grows with the whole list, and unused pool entries disappear on the way.
    std::vector<Data_EventCommand> all;
    all.reserve(size() + 1);
    all.push_back(c);
    for (int i = 0; i < Size(); ++i) all.push_back(Unpack(i));
    Assign(all.data(), all.size());
}

// Leaves no commands at all, unlike default construction, which gives one command of code 0. Lists
// that shared the old pools keep them.
void Data_CommandList::clear() { p_ = std::make_shared<Pools>(); }

void Data_CommandList::EnsureEnd() {
    // Only the last command is looked at, so calling this twice adds nothing the second time. An
    // empty list gets the end command as its sole entry.
    if (!empty() && Code(Size() - 1) == kEndOfListCode) return;
    Data_EventCommand end;
    end.args = {kEndOfListCode};
    push_back(end);
}

bool Data_CommandList::Read(DataFileStream& s, int32_t count) {
    if (count < 1) return s.Fail();
    Sizes z;
    // The first pass finds damage before anything is allocated and yields exact sizes; the second
    // pass below fills the pools. They go into p_ only at the very end, so a failed read leaves
    // the list as it was.
    if (!Measure(s, count, z)) return false;
    if (z.ints > kMaxPool || z.strings > kMaxPool || z.textBytes > kMaxPool) return s.Fail();
    auto p = std::make_shared<Pools>();
    p->heads.reserve(static_cast<size_t>(count));
    p->ints.reserve(z.ints);
    p->strEnds.reserve(z.strings);
    p->text.reserve(z.textBytes);
    p->routeLines.reserve(z.routes);
    p->routes.reserve(z.routes);
    p->extraLines.reserve(z.extraLines);
    p->extraEnds.reserve(z.extraLines);
    p->extra.reserve(z.extraBytes);
    // The steps of every route of the list share one pool.
    std::shared_ptr<Data_RouteSteps> steps;
    if (z.routeSteps > 0) {
        steps = std::make_shared<Data_RouteSteps>();
        steps->heads.reserve(z.routeSteps);
        steps->bytes.reserve(z.routeBytes);
    }
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        Data_CommandHead h;
        int8_t argCount = 0, strCount = 0, routeFlag = 0;
        if (!s.ReadS8(argCount)) return false;
        if (argCount < 1 || static_cast<size_t>(argCount) * 4 > s.Remaining()) return s.Fail();
        h.argOff = static_cast<uint32_t>(p->ints.size());
        h.argCount = static_cast<uint16_t>(argCount);
        for (int k = 0; k < argCount; ++k) {
            int32_t v = 0;
            if (!s.ReadInt32(v)) return false;
            p->ints.push_back(v);
        }
        // Read back from the pool, so head and argument 0 start out equal.
        h.code = p->ints[h.argOff];
        if (!s.ReadU8(h.indent) || !s.ReadS8(strCount)) return false;
        // Each string starts with a four-byte length, so the remaining bytes bound the count
        // before any text is read.
        if (strCount < 0 || static_cast<size_t>(strCount) * 4 > s.Remaining()) return s.Fail();
        h.strOff = static_cast<uint32_t>(p->strEnds.size());
        for (int k = 0; k < strCount; ++k) {
            if (!s.ReadText(text)) return false;
            // The measured total counts bytes in the file, while the text ReadText delivers need
            // not have the same length, so the limit is tested again.
            if (p->text.size() + text.size() > kMaxPool) return s.Fail();
            p->text.append(text);
            p->strEnds.push_back(static_cast<uint32_t>(p->text.size()));
        }
        if (!s.ReadS8(routeFlag)) return false;
        if (routeFlag >= 1) {
            Data_MoveRoute route;
            // Without any measured steps there is no shared pool, and the route is read on its
            // own.
            if (!(steps ? route.ReadInto(s, steps) : route.Read(s))) return s.Fail();
            p->routeLines.push_back(static_cast<uint32_t>(i));
            p->routes.push_back(std::move(route));
        }
        if (s.extraCommandBytes >= 1) {
            uint8_t n = 0;
            if (!s.ReadU8(n)) return false;
            if (n > 0) {
                const size_t at = p->extra.size();
                p->extra.resize(at + n);
                if (!s.ReadBytes(p->extra.data() + at, n)) return false;
                p->extraLines.push_back(static_cast<uint32_t>(i));
                p->extraEnds.push_back(static_cast<uint32_t>(p->extra.size()));
            }
        }
        p->heads.push_back(h);
    }
    p_ = std::move(p);
    return true;
}

void Data_CommandList::Write(DataFileWriter& w, bool withExtraBytes) const {
    if (empty()) {
        // Read refuses a count below 1, so an empty list is written as a single end command.
        w.WriteInt32(1);
        Data_EventCommand end;
        end.args[0] = kEndOfListCode;
        end.Write(w, withExtraBytes);
        return;
    }
    w.WriteInt32(Size());
    for (int i = 0; i < Size(); ++i) {
        const auto& h = Head(i);
        // The count is stored as one signed byte, so it is limited before the cast; the loop
        // writes just as many values as the count announces.
        const int argCount = std::min<int>(h.argCount, Data_EventCommand::kMaxArgs);
        w.WriteS8(static_cast<int8_t>(argCount));
        for (int k = 0; k < argCount; ++k) w.WriteInt32(Arg(i, k));
        w.WriteU8(h.indent);
        const int strCount = std::min(StrCount(i), Data_EventCommand::kMaxStrings);
        w.WriteS8(static_cast<int8_t>(strCount));
        for (int k = 0; k < strCount; ++k) w.WriteText(Str(i, k));
        if (const Data_MoveRoute* r = Route(i)) {
            w.WriteS8(1);
            r->WriteTo(w);
        } else {
            w.WriteS8(0);
        }
        if (withExtraBytes) {
            size_t n = 0;
            const uint8_t* e = Extra(i, &n);
            // The length is a single byte: 300 extra bytes would be written as the first 255.
            n = std::min<size_t>(n, 255);
            w.WriteU8(static_cast<uint8_t>(n));
            if (n > 0) w.WriteBytes(e, n);
        }
    }
}

size_t Data_CommandList::MemoryBytes() const {
    // Counts capacity, not used entries, so slack shows up in the result. Pools shared by several
    // lists are counted in full for each of them.
    const Pools& p = *p_;
    size_t n = sizeof(Pools) + p.heads.capacity() * sizeof(Data_CommandHead) +
               p.ints.capacity() * 4 + p.jump.capacity() * 4 +
               p.operands.capacity() * sizeof(Data_OperandRef) + p.text.capacity() +
               p.strEnds.capacity() * 4 + p.routeLines.capacity() * 4 +
               p.routes.capacity() * sizeof(Data_MoveRoute) + p.extraLines.capacity() * 4 +
               p.extraEnds.capacity() * 4 + p.extra.capacity();
    // Routes of one list mostly share a pool: each pool is counted once.
    const Data_RouteSteps* last = nullptr;
    // Compares with the preceding route only, which is enough while routes sharing a pool stand
    // next to each other; in the order A, B, A pool A would be counted twice.
    for (const auto& r : p.routes) {
        if (r.Pool() == last) continue;
        last = r.Pool();
        n += r.PoolBytes();
    }
    return n;
}

void WriteCommandList(DataFileWriter& w, const Data_CommandList& commands, bool withExtraBytes) {
    commands.Write(w, withExtraBytes);
}
