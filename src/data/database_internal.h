// Pieces shared by the database sources (not for other subsystems).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/database.h"

class DataFileStream;
class SaveStream;

namespace dbio {

// Reads record fields from either a data-file stream or SaveStream. Every read
// is bounded by its stream; false stops the record.
struct RecordSource {
    DataFileStream* file = nullptr;
    SaveStream* save = nullptr;
    bool I32(int32_t& v);
    bool Text(std::string& out);
    bool Run(int32_t* out, size_t n);  // n int32 in one copy
    // An int32 count in 0..maxCount whose entries, each at least minEntryBytes
    // long, fit into the bytes that remain.
    bool Count(int32_t& out, int32_t maxCount, size_t minEntryBytes);
    bool Fail();
    // Charges what a save's record builds (SaveStream::Build); a file's
    // records are bounded by the file's own size limit.
    bool Build(int64_t bytes);
};

// SaveStream while its dbRecordMode is set, DataStream() otherwise.
RecordSource CurrentSource();

// Sets SaveStream's dbRecordMode for its lifetime.
class DbRecordModeGuard {
public:
    DbRecordModeGuard();
    ~DbRecordModeGuard();
    DbRecordModeGuard(const DbRecordModeGuard&) = delete;
    DbRecordModeGuard& operator=(const DbRecordModeGuard&) = delete;
};

bool ReadEntry(RecordSource& src, Data_DbDataEntry& e, int numberCount, int stringCount);
// The type record; out is changed only when the whole record was read.
bool ReadTypeRecord(RecordSource& src, Data_DbTypeData& out);

// Empties the loaded-variable-database globals, the name index and the copies
// kept for the state dump.
void ResetLoadGlobals();

// Reads the definitions of a .project body held in s
// (after its header, unscrambled): int32 count then the type definitions.
bool ReadProjectBody(DataFileStream& s, std::vector<Data_DbType>& defs);

// Minimal C runtime generator used by the project scramble: state = state *
// 214013 + 2531011 (mod 2^32), value = (state >> 16) & 0x7FFF. Seed 0 stays 0.
class ScrambleRandom {
public:
    explicit ScrambleRandom(uint32_t seed) : state_(seed) {}
    int Next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    uint32_t state_;
};
// True when a project stored with this mode and seed is scrambled.
inline bool ProjectIsScrambled(int32_t mode, uint8_t seed) { return mode >= 1 && (mode != 1 || seed != 0); }
// XORs every byte from `from` on with the low 8 bits of successive values.
void XorScramble(std::vector<uint8_t>& bytes, size_t from, uint8_t seed);

}  // namespace dbio
