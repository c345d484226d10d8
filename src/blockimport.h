// Block import from files of concatenated block records: the node's own
// block files during a re-index, or an outside file ("bootstrap.dat",
// "-loadblock"). The scan tolerates garbage between records and hands every
// block to the chain; a block whose parent comes later in the file waits as
// an orphan until it does.
//
//   FILE* file = fopen(path.c_str(), "rb");
//   if (file != nullptr)
//       LoadExternalBlockFile(file, nullptr);   // closes the file
//
// Locking: takes cs_main for each block it hands on, so peers and RPC
// interleave with an import. Honours thread interruption between records.
#ifndef TOVALINE_BLOCKIMPORT_H
#define TOVALINE_BLOCKIMPORT_H

#include "chain.h"

#include <cstdio>

// The outcome of one file: blocks now in the block index, and blocks handed
// on that are still waiting for a parent the file never supplied.
struct CImportResult {
    int nLoaded = 0;
    int nWaiting = 0;
};

// Scans fileIn (owned: closed before returning) for block records and hands
// each block on. With dbp (re-indexing block file dbp->nFileNumber) blocks
// stay where they lie and the part already indexed is skipped; without it
// accepted blocks are written to the block files. True when at least one
// block was loaded.
bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp, CImportResult* pResult = nullptr);

#endif
