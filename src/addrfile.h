// "peers.dat": the address manager kept across restarts.
//
// Layout: the magic fb c0 b6 db (both networks), the book's file form
// (CAddrMan::Serialize), then the Sha256d of every byte before it. Writing
// goes to a temporary file in the same directory that is flushed to the disk
// and renamed over the old file only when every step succeeded, so a failed
// write (a full disk) leaves the previous file as it was.
//
//   CPeerAddrFile file;
//   if (!file.Read(peerAddresses))
//       WriteLog("Invalid or missing peers.dat; recreating\n");
//
// A CPeerAddrFile holds no open file between calls; the book locks itself.
#ifndef TOVALINE_ADDRFILE_H
#define TOVALINE_ADDRFILE_H

#include <atomic>

#include <boost/filesystem/path.hpp>

class CAddrMan;

class CPeerAddrFile
{
public:
    // "peers.dat" in the network-specific data directory.
    CPeerAddrFile();

    // Writes the whole book. False, with a logged reason, when any step
    // fails; the temporary file is then removed.
    bool Write(const CAddrMan& addrman);

    // Replaces the book with the file's. False, with a logged reason, when
    // the file is missing, short, fails its checksum or magic (book
    // unchanged) or does not parse (book left empty).
    bool Read(CAddrMan& addrman);

    [[nodiscard]] const boost::filesystem::path& Path() const { return pathAddr; }

private:
    boost::filesystem::path pathAddr;
};

// Start-up: reads "peers.dat" into peerAddresses and logs the outcome; a
// missing or bad file only starts an empty book. Sets fPeerAddressesLoaded.
void LoadPeerAddresses();
// Start-up has read "peers.dat" (so the book may be written back).
extern std::atomic<bool> fPeerAddressesLoaded;

// Writes peerAddresses to "peers.dat" and logs the count and the time taken.
void DumpPeerAddresses();

#endif
