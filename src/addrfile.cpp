/*
 * Saves the address book as one checksummed image and loads it back. Saving builds the image in
 * memory, puts it in a randomly named temporary file, syncs that, renames it over the real file
 * and then syncs the directory. Loading checks the digest over the raw bytes before parsing, so
 * bytes that do not match it cannot change the book. The start-up loader and the dump run these
 * two operations on the global book with timing and logging, and the loader raises an atomic flag
 * once its attempt is over, successful or not.
 */
#include "addrfile.h"

#include "addrman.h"
#include "clientversion.h"
#include "hash.h"
#include "random.h"
#include "serialize.h"
#include "strencodings.h"
#include "timedata.h"
#include "ui_interface.h"
#include "util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned char PEERS_FILE_MAGIC[4] = {0xfb, 0xc0, 0xb6, 0xdb};
constexpr int CHECKSUM_SIZE = 32;

// Makes a rename in the directory durable.
bool SyncDirectory(const boost::filesystem::path& dir)
{
    // A rename changes the directory rather than the file, so the directory itself is opened and
    // synced; O_DIRECTORY makes the open fail on anything else.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool fOk = fsync(fd) == 0;
    // The close comes first in the expression so that a failed fsync cannot skip it and leak the
    // descriptor.
    return close(fd) == 0 && fOk;
}

// Writes the bytes, flushes them to the disk and closes the file; false when
// any of it fails. The file is closed in every case.
bool WriteAndClose(FILE* file, const CDataStream& content)
{
    bool fOk = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Flushing hands the stdio buffer to the kernel, which has to happen before fdatasync because
    // that sees only kernel data.
    fOk = std::fflush(file) == 0 && fOk;
    fOk = fOk && fdatasync(fileno(file)) == 0;
    return std::fclose(file) == 0 && fOk;
}

} // namespace

CPeerAddrFile::CPeerAddrFile() : pathAddr(GetDataDirectory(true) / "peers.dat") {}

bool CPeerAddrFile::Write(const CAddrMan& addrman)
{
    unsigned char rnd[2];
    RandomBytes(rnd, sizeof(rnd));
    // Two bytes give 0 to 65535, which fits four hex digits: bytes 0x34 and 0x12 make 0x1234 and
    // the name "peers.dat.1234".
    const unsigned int nRandom = rnd[0] | (rnd[1] << 8);
    const boost::filesystem::path pathTmp = pathAddr.parent_path() / FormatString("peers.dat.%04x", nRandom);

    CDataStream content(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    content.write(reinterpret_cast<const char*>(PEERS_FILE_MAGIC), sizeof(PEERS_FILE_MAGIC));
    content << addrman;
    content << Sha256d(content.begin(), content.end());

    FILE* file = std::fopen(pathTmp.c_str(), "wb");
    if (file == nullptr)
        return LogFailure("CAddrman::Write() : open failed");
    if (!WriteAndClose(file, content)) {
        std::remove(pathTmp.c_str());
        return LogFailure("CAddrman::Write() : I/O error");
    }
    if (!ReplaceFile(pathTmp, pathAddr)) {
        std::remove(pathTmp.c_str());
        return LogFailure("CAddrman::Write() : Rename-into-place failed");
    }
    // The new file is already in place here, so a failed directory sync is logged and the write
    // still counts as done.
    if (!SyncDirectory(pathAddr.parent_path()))
        WriteLog("CAddrman::Write() : could not sync %s\n", pathAddr.parent_path().string().c_str());
    return true;
}

bool CPeerAddrFile::Read(CAddrMan& addrman)
{
    FILE* pfile = std::fopen(pathAddr.c_str(), "rb");
    if (pfile == nullptr)
        return LogFailure("CAddrman::Read() : open failed");
    CAutoFile file(pfile, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    // A 1000-byte file holds 968 bytes of data. A file shorter than the checksum is clamped to 0
    // here, so the vector never gets a negative size, and reading the hash then fails.
    const int nDataSize = std::max(0, FileSizeOf(pfile) - CHECKSUM_SIZE);
    std::vector<unsigned char> vchData(nDataSize);
    uint256 hashIn;
    try {
        file.read(reinterpret_cast<char*>(vchData.data()), nDataSize);
        file >> hashIn;
    } catch (const std::exception&) {
        return LogFailure("CAddrman::Read() 2 : I/O error or stream data corrupted");
    }
    file.fclose();

    if (Sha256d(vchData.begin(), vchData.end()) != hashIn)
        return LogFailure("CAddrman::Read() : checksum mismatch; data corrupted");

    CDataStream content(vchData, SERIAL_DISK, CLIENT_RELEASE_VERSION);
    try {
        unsigned char magic[sizeof(PEERS_FILE_MAGIC)];
        content.read(reinterpret_cast<char*>(magic), sizeof(magic));
        if (std::memcmp(magic, PEERS_FILE_MAGIC, sizeof(magic)) != 0)
            return LogFailure("CAddrman::Read() : invalid network magic number");
        content >> addrman;
    } catch (const std::exception&) {
        return LogFailure("CAddrman::Read() : I/O error or stream data corrupted");
    }
    return true;
}

std::atomic<bool> fPeerAddressesLoaded{false};

void LoadPeerAddresses()
{
    uiSignals.ShowInitProgress(Localize("Loading addresses..."));
    const int64_t nStart = CurrentTimeMillis();
    CPeerAddrFile file;
    if (!file.Read(peerAddresses))
        WriteLog("Invalid or missing peers.dat; recreating\n");
    WriteLog("Loaded %i addresses from peers.dat  %lldms\n", peerAddresses.Size(),
             static_cast<long long>(CurrentTimeMillis() - nStart));
    fPeerAddressesLoaded = true;
}

void DumpPeerAddresses()
{
    const int64_t nStart = CurrentTimeMillis();
    CPeerAddrFile file;
    file.Write(peerAddresses);
    WriteLog("Flushed %d addresses to peers.dat  %lldms\n", peerAddresses.Size(),
             static_cast<long long>(CurrentTimeMillis() - nStart));
}
