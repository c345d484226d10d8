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

#include <boost/filesystem/path.hpp>

#include <cstdio>
#include <vector>

// The outcome of one file: blocks now in the block index, blocks handed
// on that are still waiting for a parent the file never supplied, and
// whether the scan reached the end of the file (a storage or read error
// stops it early).
struct CImportResult {
    int nLoaded = 0;
    int nWaiting = 0;
    bool fComplete = false;
};

// Scans fileIn (owned: closed before returning) for block records and hands
// each block on. With dbp (re-indexing block file dbp->nFileNumber) blocks
// stay where they lie and the part already indexed is skipped; without it
// accepted blocks are written to the block files. True when at least one
// block was loaded.
bool LoadExternalBlockFile(FILE* fileIn, CDiskBlockPos* dbp, CImportResult* pResult = nullptr);

// Holds fImporting for its own lifetime. One import at a time: constructing
// a second one while the first lives is a program error (asserted).
class CImportingNow
{
public:
    CImportingNow();
    ~CImportingNow();
    CImportingNow(const CImportingNow&) = delete;
    CImportingNow& operator=(const CImportingNow&) = delete;
};

// Body of the import thread "sarvex-loadblk", started by the start-up
// sequence in the node's thread group:
//  1. with fReindexing, indexes the block files blk00000.dat, blk00001.dat
//     ... in place, up to the first missing one; once every file was read
//     to its end, clears the reindex flag in the block tree and the
//     address index, clears fReindexing and stores the genesis block if
//     the index is still empty;
//  2. imports "bootstrap.dat" of the data directory and renames it to
//     "bootstrap.dat.old", but only once it was read to its end;
//  3. imports each of vImportFiles ("-loadblock") in order; a file that
//     cannot be opened is logged and skipped;
//  4. logs "Block import finished".
// An interrupted, failed or stopped import leaves the flag and the bootstrap
// file for the next start, which resumes. Ends at thread interruption.
void ImportBlocksThread(std::vector<boost::filesystem::path> vImportFiles);

#endif
