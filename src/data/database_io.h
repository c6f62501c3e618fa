// The database files (BasicData/<base>.project and <base>.dat; docs/formats.md,
// "Databases"): the parser behind Game_Database::LoadFiles and the writer that
// produces exactly what it reads, plus the cells the state dump reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/database.h"

// One database cell that differs from the loaded data (the state dump's entry).
struct DumpDbCell {
    int type = 0;
    int data = 0;
    int item = 0;
    bool isString = false;
    int number = 0;
    std::string text;
};

// How the writer stores a database's files.
struct DbFileOptions {
    bool utf8 = true;           // texts in UTF-8 (else in the game's code page)
    int32_t scrambleMode = 0;   // 0 plain; 1 or more scrambles the project body (mode 1 only with a seed)
    uint8_t seed = 0;
};

// Parses the bytes of both files into db (its types, definitions and project
// settings; kind and links are kept). false, db unchanged, when either file is
// damaged or the two disagree (type count, item count or data count of a type).
// The bytes are taken by value: a caller that moves them in lets the parser
// free the .dat bytes as soon as its cells are read.
bool ParseDatabaseFiles(std::vector<uint8_t> project, std::vector<uint8_t> dat, Game_Database& db);

// The two files of a database, as ParseDatabaseFiles reads them.
std::vector<uint8_t> BuildDatabaseProjectFile(const Game_Database& db, const DbFileOptions& options = {});
std::vector<uint8_t> BuildDatabaseDatFile(const Game_Database& db, const DbFileOptions& options = {});

// Whether ReloadDatabases keeps the cells as loaded for ChangedDatabaseCells
// (on by default; the player turns it off when no state dump is asked for).
// The kept cells share their stores with the live databases until these change.
void KeepLoadedDatabaseCells(bool keep);

// The cells of the live database of a kind that differ from the values it had
// after the last load (data added since then: cells that differ from a new
// data's defaults). Nothing before the first load, or when the cells as loaded
// are not kept.
void ChangedDatabaseCells(int kind, std::vector<DumpDbCell>* cells);
