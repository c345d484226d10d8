/*
 * Holds the slower, non-template parts of the streams: failure handling, closing and the
 * ring-buffer reader. Failures set the fail bit first and throw only if the exception mask
 * includes a set bit. In the ring reader, offsets count bytes since construction and only their
 * remainder picks a slot; reads and byte searches call Fill once the buffered bytes run out.
 */
#include "serialize.h"

void ThrowStreamFailure(const char* message)
{
    throw stream_failure(message);
}

void CDataStream::ReadPastEnd(char* pch, int nSize)
{
    state |= STREAM_FAIL;
    // A throw here leaves the unread bytes and read position untouched.
    if (state & exceptmask)
        ThrowStreamFailure("CDataStream::read() : end of data");
    // Zeroing comes first so the copy can overlay it: asking for 4 bytes with 2 left yields those
    // 2, then two zeros.
    std::memset(pch, 0, nSize);
    if (!empty())
        std::memcpy(pch, &vch[nReadPos], size());
    clear();
}

void CAutoFile::fclose()
{
    if (file != nullptr && file != stdin && file != stdout && file != stderr)
        std::fclose(file);
    // Nulling the handle makes a second close, such as the destructor's, harmless.
    file = nullptr;
}

void CAutoFile::ReadFailed()
{
    state |= STREAM_FAIL;
    if (state & exceptmask)
        ThrowStreamFailure(std::feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
}

void CAutoFile::WriteFailed()
{
    state |= STREAM_FAIL;
    if (state & exceptmask)
        ThrowStreamFailure("CAutoFile::write : write failed");
}

CBufferedFile::CBufferedFile(FILE* file, uint64_t nBufSize, uint64_t nRewind, int nType, int nVersion)
    : src(file), nRewind(nRewind), vchBuf(nBufSize), nType(nType), nVersion(nVersion)
{
    // Guarantees Fill has room once everything buffered is consumed, since only the rewind window
    // must then stay.
    ALWAYS_ASSERT(nRewind < nBufSize);
}

void CBufferedFile::fclose()
{
    if (src != nullptr && src != stdin && src != stdout && src != stderr)
        std::fclose(src);
    src = nullptr;
}

bool CBufferedFile::eof() const
{
    // The end flag rises only after a read hits the end, so this can be false right after the last
    // byte.
    return nReadPos == nSrcPos && (src == nullptr || std::feof(src));
}

bool CBufferedFile::Fill()
{
    const uint64_t nSize = vchBuf.size();
    // Bytes that must stay: those not yet handed out and the rewind window.
    uint64_t nKept = (nSrcPos - nReadPos) + nRewind;
    if (nKept >= nSize)
        return false;
    uint64_t pos = nSrcPos % nSize;
    // One fread must not wrap: with size 10, rewind 3 and both positions at 8, 7 slots are free
    // but only 2 are taken; the next call starts at slot 0.
    uint64_t take = std::min(nSize - nKept, nSize - pos);
    size_t got = std::fread(&vchBuf[pos], 1, take, src);
    if (got == 0) {
        state |= STREAM_FAIL;
        if (state & exceptmask)
            ThrowStreamFailure(std::feof(src) ? "CBufferedFile::Fill : end of file" : "CBufferedFile::Fill : fread failed");
        return false;
    }
    nSrcPos += got;
    return true;
}

void CBufferedFile::read(char* pch, int nSize)
{
    ALWAYS_ASSERT(nSize >= 0);
    uint64_t n = static_cast<uint64_t>(nSize);
    if (nReadPos + n > nReadLimit)
        ThrowStreamFailure("Read attempted past buffer limit");
    if (n + nRewind > vchBuf.size())
        ThrowStreamFailure("Read larger than buffer size");
    while (n > 0) {
        if (nReadPos == nSrcPos && !Fill())
            return;
        uint64_t pos = nReadPos % vchBuf.size();
        // Stops at whichever comes first: the request, the ring's end or the buffered data.
        uint64_t piece = std::min({n, vchBuf.size() - pos, nSrcPos - nReadPos});
        std::memcpy(pch, &vchBuf[pos], piece);
        pch += piece;
        n -= piece;
        nReadPos += piece;
    }
}

bool CBufferedFile::SetPos(uint64_t nPos)
{
    // After 25 bytes through a 10-byte ring, offset 15 is the oldest still held.
    uint64_t nOldest = nSrcPos > vchBuf.size() ? nSrcPos - vchBuf.size() : 0;
    if (nPos < nOldest) {
        nReadPos = nOldest;
        return false;
    }
    if (nPos > nSrcPos) {
        nReadPos = nSrcPos;
        return false;
    }
    nReadPos = nPos;
    return true;
}

void CBufferedFile::FindByte(char ch)
{
    while (true) {
        if (nReadPos == nSrcPos && !Fill())
            return;
        // The match stays unread, so the next read starts with it.
        if (vchBuf[nReadPos % vchBuf.size()] == ch)
            return;
        ++nReadPos;
    }
}
