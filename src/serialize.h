// Serialization: the byte forms of values and the streams that carry them.
//
// Every value written to a peer, a block or undo file, a database record or a
// hash goes through Serialize(stream, value) and comes back through
// Unserialize(stream, value). Streams carry a serialization type (a bit set
// of SERIAL_NETWORK, SERIAL_DISK, SERIAL_HASH) and a version that record
// serializers may consult.
//
//   CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
//   ss << nHeight << hashBlock << vchScript;
//   ss >> nHeight >> hashBlock >> vchScript;   // throws std::ios_base::failure when short
//
// A record lists its fields once:
//
//   struct CExample {
//       int32_t nVersion;
//       std::vector<uint256> vHave;
//       SERIALIZE_FIELDS(nVersion, vHave)
//   };
//
// or, when a field depends on the stream's type or version:
//
//   struct CExample {
//       int32_t nVersion;
//       std::vector<uint256> vHave;
//       SERIALIZE_METHODS()
//       template <typename Stream, typename Self, typename Dir>
//       static void SerialFields(Stream& s, Self& self, Dir dir)
//       {
//           if (!(s.GetType() & SERIAL_HASH))
//               dir(s, self.nVersion);
//           dir(s, self.vHave);
//       }
//   };
//
// Stream failures are std::ios_base::failure exceptions whose what() is
// exactly the stream's message. A count read from outside input never makes
// a reader allocate more than one batch (about 5 MB) beyond the bytes that
// actually arrive.
//
// Streams are not synchronised; each belongs to one owner at a time.
#ifndef TOVALINE_SERIALIZE_H
#define TOVALINE_SERIALIZE_H

#include "allocators.h"
#include "clientversion.h"
#include "uint256.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <ranges>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

static_assert(std::endian::native == std::endian::little, "byte forms assume a little-endian host");

// Serialization type flags (a stream's type is a bit set of them).
constexpr int SERIAL_NETWORK = 1; // form sent to and received from peers
constexpr int SERIAL_DISK = 2;    // form of block, undo and database files
constexpr int SERIAL_HASH = 4;    // form fed into hashes for ids

// Largest length or count a compact size may carry.
constexpr uint64_t MAX_SIZE = 33554432;

// Bytes' worth of elements a vector reader adds at a time.
constexpr size_t MAX_VECTOR_BATCH_BYTES = 5000000;

// The streams' failure: an std::ios_base::failure whose what() is the bare
// message (without the library's ": iostream error" suffix).
class stream_failure : public std::ios_base::failure
{
public:
    // REQUIRES: message has static storage duration.
    explicit stream_failure(const char* message) : std::ios_base::failure(message), pszMessage(message) {}
    const char* what() const noexcept override { return pszMessage; }

private:
    const char* pszMessage;
};

// Throws stream_failure(message). REQUIRES: message has static storage duration.
[[noreturn]] void ThrowStreamFailure(const char* message);

// Stream state bits and the default exception mask of every stream.
constexpr short STREAM_BAD = 1;
constexpr short STREAM_EOF = 2;
constexpr short STREAM_FAIL = 4;
constexpr short STREAM_DEFAULT_EXCEPTIONS = STREAM_FAIL | STREAM_BAD;

// ---------------------------------------------------------------------------
// Byte forms

template <typename T>
concept SerialByte = std::same_as<T, char> || std::same_as<T, signed char> || std::same_as<T, unsigned char>;

template <typename T>
concept SerialInteger = std::integral<T> && !std::same_as<T, bool>;

// Fixed-width integers: little-endian bytes, no prefix.
template <typename Stream, SerialInteger I>
inline void Serialize(Stream& s, I n)
{
    char bytes[sizeof(I)];
    std::memcpy(bytes, &n, sizeof(I));
    s.write(bytes, sizeof(I));
}
template <typename Stream, SerialInteger I>
inline void Unserialize(Stream& s, I& n)
{
    char bytes[sizeof(I)];
    s.read(bytes, sizeof(I));
    std::memcpy(&n, bytes, sizeof(I));
}

// bool: one byte, 0 or 1; any non-zero byte reads as true.
template <typename Stream>
inline void Serialize(Stream& s, bool f)
{
    Serialize(s, static_cast<unsigned char>(f ? 1 : 0));
}
template <typename Stream>
inline void Unserialize(Stream& s, bool& f)
{
    unsigned char byte;
    Unserialize(s, byte);
    f = byte != 0;
}

// uint160, uint256, uint512: their bytes in memory order, no prefix.
template <typename Stream, unsigned int BITS>
inline void Serialize(Stream& s, const fixed_uint<BITS>& value)
{
    s.write(reinterpret_cast<const char*>(value.begin()), value.size());
}
template <typename Stream, unsigned int BITS>
inline void Unserialize(Stream& s, fixed_uint<BITS>& value)
{
    s.read(reinterpret_cast<char*>(value.begin()), value.size());
}

// Bytes of a compact size: 1, 3, 5 or 9.
[[nodiscard]] constexpr unsigned int CompactSizeWidth(uint64_t n)
{
    return n < 253 ? 1 : n <= 0xffff ? 3 : n <= 0xffffffff ? 5 : 9;
}

// Writes n as a compact size: one byte below 253, else a marker byte 253,
// 254 or 255 and n as 2, 4 or 8 little-endian bytes.
template <typename Stream>
inline void EmitCompactSize(Stream& s, uint64_t n)
{
    char bytes[9];
    unsigned int width = CompactSizeWidth(n);
    if (width == 1) {
        bytes[0] = static_cast<char>(n);
    } else {
        bytes[0] = static_cast<char>(width == 3 ? 253 : width == 5 ? 254 : 255);
        std::memcpy(bytes + 1, &n, width - 1);
    }
    s.write(bytes, width);
}

// Reads a compact size from the n bytes at p, starting at pos, as
// ReadCompactSize does, and moves pos past it. False when it runs past the
// end or is above MAX_SIZE.
[[nodiscard]] inline bool ReadCompactSizeAt(const unsigned char* p, size_t n, size_t& pos, uint64_t& value)
{
    if (pos >= n)
        return false;
    const unsigned char marker = p[pos];
    const size_t width = marker < 253 ? 0 : marker == 253 ? 2 : marker == 254 ? 4 : 8;
    if (width > n - pos - 1)
        return false;
    value = marker;
    if (width != 0) {
        value = 0;
        std::memcpy(&value, p + pos + 1, width); // little-endian, as EmitCompactSize writes
    }
    pos += 1 + width;
    return value <= MAX_SIZE;
}

// Reads a compact size (longer forms than needed are accepted).
// Throws "ReadCompactSize() : size too large" above MAX_SIZE.
template <typename Stream>
[[nodiscard]] uint64_t ReadCompactSize(Stream& s)
{
    unsigned char marker;
    Unserialize(s, marker);
    if (marker < 253)
        return marker;
    uint64_t n;
    if (marker == 253) {
        uint16_t n16;
        Unserialize(s, n16);
        return n16;
    } else if (marker == 254) {
        uint32_t n32;
        Unserialize(s, n32);
        n = n32;
    } else {
        Unserialize(s, n);
    }
    if (n > MAX_SIZE)
        ThrowStreamFailure("ReadCompactSize() : size too large");
    return n;
}

// Writes a non-negative integer in the var-length form: 7 bits per byte,
// most significant group first, 0x80 on every byte but the last, each
// continuation standing for one more than its bits (so every value has one
// form). 0 is 00, 128 is 80 00, 16384 is FF 00.
template <typename Stream, SerialInteger I>
inline void EmitVarLen(Stream& s, I value)
{
    uint64_t n = static_cast<std::make_unsigned_t<I>>(value);
    char bytes[10];
    int first = sizeof(bytes) - 1;
    bytes[first] = static_cast<char>(n & 0x7f);
    while (n > 0x7f) {
        n = (n >> 7) - 1;
        bytes[--first] = static_cast<char>((n & 0x7f) | 0x80);
    }
    s.write(bytes + first, sizeof(bytes) - first);
}

// Reads a var-length integer into an I. Throws
// "ReadVarLen() : value too large" when it does not fit.
template <SerialInteger I = uint64_t, typename Stream>
[[nodiscard]] I ReadVarLen(Stream& s)
{
    constexpr uint64_t MAX_VALUE = static_cast<uint64_t>(std::numeric_limits<I>::max());
    uint64_t n = 0;
    while (true) {
        unsigned char byte;
        Unserialize(s, byte);
        if (n > (MAX_VALUE >> 7))
            ThrowStreamFailure("ReadVarLen() : value too large");
        n = (n << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return static_cast<I>(n);
        if (n == MAX_VALUE)
            ThrowStreamFailure("ReadVarLen() : value too large");
        ++n;
    }
}

// Field wrapper that serializes an integer in the var-length form:
//   SERIALIZE_FIELDS(VarLen(nHeight), VarLen(nFile))
template <typename I>
class CVarLenField
{
public:
    explicit CVarLenField(I& n) : n(n) {}
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        EmitVarLen(s, n);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        n = ReadVarLen<std::remove_const_t<I>>(s);
    }

private:
    I& n;
};
template <SerialInteger I>
CVarLenField<I> VarLen(I& n)
{
    return CVarLenField<I>(n);
}
template <SerialInteger I>
CVarLenField<const I> VarLen(const I& n)
{
    return CVarLenField<const I>(n);
}

// Declarations of the container forms, so that each may hold the others.
template <typename Stream, typename C, typename T, typename A>
void Serialize(Stream& s, const std::basic_string<C, T, A>& str);
template <typename Stream, typename C, typename T, typename A>
void Unserialize(Stream& s, std::basic_string<C, T, A>& str);
template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v);
template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const std::array<T, N>& a);
template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, std::array<T, N>& a);
template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const T (&a)[N]);
template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, T (&a)[N]);
template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& item);
template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& item);
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m);
template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m);
template <typename Stream, typename K, typename C, typename A>
void Serialize(Stream& s, const std::set<K, C, A>& set);
template <typename Stream, typename K, typename C, typename A>
void Unserialize(Stream& s, std::set<K, C, A>& set);

// Records: their own Serialize(Stream&) const and Unserialize(Stream&).
template <typename Stream, typename T>
    requires requires(const T& obj, Stream& s) { obj.Serialize(s); }
inline void Serialize(Stream& s, const T& obj)
{
    obj.Serialize(s);
}
template <typename Stream, typename T>
    requires requires(T& obj, Stream& s) { obj.Unserialize(s); }
inline void Unserialize(Stream& s, T& obj)
{
    obj.Unserialize(s);
}

template <typename Stream, typename... Args>
inline void SerializeMany(Stream& s, const Args&... args)
{
    (Serialize(s, args), ...);
}
template <typename Stream, typename... Args>
inline void UnserializeMany(Stream& s, Args&&... args)
{
    (Unserialize(s, args), ...);
}

// Directions handed to a record's SerialFields.
struct SerialWrite {
    static constexpr bool fRead = false;
    template <typename Stream, typename... Args>
    void operator()(Stream& s, const Args&... args) const
    {
        SerializeMany(s, args...);
    }
};
struct SerialRead {
    static constexpr bool fRead = true;
    template <typename Stream, typename... Args>
    void operator()(Stream& s, Args&&... args) const
    {
        UnserializeMany(s, std::forward<Args>(args)...);
    }
};

// Serialize and Unserialize members from one list of fields.
#define SERIALIZE_FIELDS(...)                                                                                  \
    template <typename Stream>                                                                                 \
    void Serialize(Stream& s) const                                                                            \
    {                                                                                                          \
        SerializeMany(s, __VA_ARGS__);                                                                         \
    }                                                                                                          \
    template <typename Stream>                                                                                 \
    void Unserialize(Stream& s)                                                                                \
    {                                                                                                          \
        UnserializeMany(s, __VA_ARGS__);                                                                       \
    }

// Serialize and Unserialize members that run the record's static
// SerialFields(stream, self, direction) with self const for writing.
#define SERIALIZE_METHODS()                                                                                    \
    template <typename Stream>                                                                                 \
    void Serialize(Stream& s) const                                                                            \
    {                                                                                                          \
        SerialFields(s, *this, SerialWrite{});                                                                 \
    }                                                                                                          \
    template <typename Stream>                                                                                 \
    void Unserialize(Stream& s)                                                                                \
    {                                                                                                          \
        SerialFields(s, *this, SerialRead{});                                                                  \
    }

// Inside SerialFields: the stream's version as an int32 ahead of a record's
// fields, written on disk and network forms (read back and dropped), never
// in the hash form.
template <typename Stream, typename Dir>
void SerialStreamVersion(Stream& s, Dir dir)
{
    if (!(s.GetType() & SERIAL_HASH)) {
        int32_t nStreamVersion = s.GetVersion();
        dir(s, nStreamVersion);
    }
}

// Reads a count and then the elements, growing the container by at most one
// batch (MAX_VECTOR_BATCH_BYTES worth of elements) at a time, so that a false
// count fails at the first missing element after at most one batch.
template <typename Stream, typename Container>
void ReadVectorInBatches(Stream& s, Container& v)
{
    using T = typename Container::value_type;
    constexpr size_t BATCH = std::max<size_t>(1, MAX_VECTOR_BATCH_BYTES / sizeof(T));
    v.clear();
    uint64_t n = ReadCompactSize(s);
    while (v.size() < n) {
        size_t present = v.size();
        v.resize(static_cast<size_t>(std::min<uint64_t>(n, present + BATCH)));
        if constexpr (SerialByte<T>) {
            s.read(reinterpret_cast<char*>(&v[present]), static_cast<int>(v.size() - present));
        } else {
            for (size_t i = present; i < v.size(); ++i)
                Unserialize(s, v[i]);
        }
    }
}

// Strings: compact size of the length, then the bytes.
template <typename Stream, typename C, typename T, typename A>
void Serialize(Stream& s, const std::basic_string<C, T, A>& str)
{
    static_assert(SerialByte<C>);
    EmitCompactSize(s, str.size());
    if (!str.empty())
        s.write(reinterpret_cast<const char*>(str.data()), static_cast<int>(str.size()));
}
template <typename Stream, typename C, typename T, typename A>
void Unserialize(Stream& s, std::basic_string<C, T, A>& str)
{
    ReadVectorInBatches(s, str);
}

// Vectors: compact size of the count, then the elements (raw bytes for byte vectors).
template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v)
{
    EmitCompactSize(s, v.size());
    if constexpr (SerialByte<T>) {
        if (!v.empty())
            s.write(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
    } else {
        for (const T& item : v)
            Serialize(s, item);
    }
}
template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v)
{
    ReadVectorInBatches(s, v);
}

// Fixed-size arrays (such as a 65-byte signature): the elements, no prefix.
template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const std::array<T, N>& a)
{
    if constexpr (SerialByte<T>) {
        s.write(reinterpret_cast<const char*>(a.data()), static_cast<int>(N));
    } else {
        for (const T& item : a)
            Serialize(s, item);
    }
}
template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, std::array<T, N>& a)
{
    if constexpr (SerialByte<T>) {
        s.read(reinterpret_cast<char*>(a.data()), static_cast<int>(N));
    } else {
        for (T& item : a)
            Unserialize(s, item);
    }
}
template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const T (&a)[N])
{
    static_assert(!std::same_as<T, char>, "write text as std::string, not as a raw char array");
    if constexpr (SerialByte<T>) {
        s.write(reinterpret_cast<const char*>(a), static_cast<int>(N));
    } else {
        for (const T& item : a)
            Serialize(s, item);
    }
}
template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, T (&a)[N])
{
    if constexpr (SerialByte<T>) {
        s.read(reinterpret_cast<char*>(a), static_cast<int>(N));
    } else {
        for (T& item : a)
            Unserialize(s, item);
    }
}

// Pairs: first then second, no prefix.
template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& item)
{
    Serialize(s, item.first);
    Serialize(s, item.second);
}
template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& item)
{
    Unserialize(s, item.first);
    Unserialize(s, item.second);
}

// Maps and sets: compact size of the count, then the entries in key order.
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m)
{
    EmitCompactSize(s, m.size());
    for (const auto& entry : m)
        Serialize(s, entry);
}
template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m)
{
    m.clear();
    uint64_t n = ReadCompactSize(s);
    for (uint64_t i = 0; i < n; ++i) {
        std::pair<K, V> entry;
        Unserialize(s, entry);
        m.insert(m.end(), std::move(entry));
    }
}
template <typename Stream, typename K, typename C, typename A>
void Serialize(Stream& s, const std::set<K, C, A>& set)
{
    EmitCompactSize(s, set.size());
    for (const K& key : set)
        Serialize(s, key);
}
template <typename Stream, typename K, typename C, typename A>
void Unserialize(Stream& s, std::set<K, C, A>& set)
{
    set.clear();
    uint64_t n = ReadCompactSize(s);
    for (uint64_t i = 0; i < n; ++i) {
        K key;
        Unserialize(s, key);
        set.insert(set.end(), std::move(key));
    }
}

// ---------------------------------------------------------------------------
// Streams

// Counts the bytes written to it.
class CSizeComputer
{
public:
    CSizeComputer(int nType, int nVersion) : nType(nType), nVersion(nVersion) {}

    void write(const char*, int nSize) { nSerializedSize += nSize; }
    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
    [[nodiscard]] size_t size() const { return nSerializedSize; }
    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

private:
    size_t nSerializedSize = 0;
    const int nType;
    const int nVersion;
};

// Bytes of obj's serialized form with the given type and version.
template <typename T>
[[nodiscard]] size_t GetSerializeSize(const T& obj, int nType, int nVersion)
{
    CSizeComputer counter(nType, nVersion);
    Serialize(counter, obj);
    return counter.size();
}

// Storage of serialization buffers: wiped when released, large ones reused.
using CSerializeData = std::vector<char, wipe_after_free_allocator<char, BlockCacheHeap>>;

// A growable byte buffer with a read position. Writes append at the end;
// reads take from the read position. Its content (size, begin, end, [] ...)
// is the unread part. A read that takes the last byte empties the buffer,
// so its storage serves the next writes.
class CDataStream
{
public:
    using vector_type = CSerializeData;
    using value_type = char;
    using size_type = vector_type::size_type;
    using difference_type = vector_type::difference_type;
    using reference = vector_type::reference;
    using const_reference = vector_type::const_reference;
    using iterator = vector_type::iterator;
    using const_iterator = vector_type::const_iterator;

    CDataStream(int nType, int nVersion) : nType(nType), nVersion(nVersion) {}
    // An empty stream whose storage is wiped on release or not (public bytes only).
    CDataStream(int nType, int nVersion, BufferWipe wipe)
        : vch(vector_type::allocator_type(wipe)), nType(nType), nVersion(nVersion)
    {
    }
    // A stream holding a copy of the bytes [first, last).
    template <std::input_iterator It>
    CDataStream(It first, It last, int nType, int nVersion) : vch(first, last), nType(nType), nVersion(nVersion)
    {
    }
    // A stream holding a copy of a contiguous byte container.
    template <std::ranges::contiguous_range Bytes>
        requires(sizeof(std::ranges::range_value_t<Bytes>) == 1)
    CDataStream(const Bytes& bytes, int nType, int nVersion)
        : vch(std::ranges::begin(bytes), std::ranges::end(bytes)), nType(nType), nVersion(nVersion)
    {
    }

    // The content as a string.
    [[nodiscard]] std::string str() const { return std::string(begin(), end()); }

    [[nodiscard]] size_type size() const { return vch.size() - nReadPos; }
    [[nodiscard]] bool empty() const { return vch.size() == nReadPos; }
    iterator begin() { return vch.begin() + static_cast<difference_type>(nReadPos); }
    iterator end() { return vch.end(); }
    const_iterator begin() const { return vch.begin() + static_cast<difference_type>(nReadPos); }
    const_iterator end() const { return vch.end(); }
    char* data() { return vch.data() + nReadPos; }
    const char* data() const { return vch.data() + nReadPos; }
    reference operator[](size_type pos) { return vch[pos + nReadPos]; }
    const_reference operator[](size_type pos) const { return vch[pos + nReadPos]; }
    void reserve(size_type n) { vch.reserve(nReadPos + n); }
    // Hands over the unread bytes without copying them; the stream is left empty.
    [[nodiscard]] vector_type TakeContent()
    {
        if (nReadPos > 0)
            vch.erase(vch.begin(), vch.begin() + static_cast<difference_type>(nReadPos));
        nReadPos = 0;
        return std::exchange(vch, vector_type(vch.get_allocator()));
    }
    // Empties the buffer and moves the read position to 0.
    void clear()
    {
        vch.clear();
        nReadPos = 0;
    }

    // Inserts the bytes [first, last) before position. Inserting just in
    // front of the unread part reuses consumed space when it is large enough.
    template <std::random_access_iterator It>
    void insert(iterator position, It first, It last)
    {
        ALWAYS_ASSERT(last - first >= 0);
        size_type k = static_cast<size_type>(last - first);
        if (position == begin() && nReadPos >= k) {
            nReadPos -= k;
            std::copy(first, last, begin());
        } else {
            vch.insert(position, first, last);
        }
    }

    // Appends the content of another stream.
    CDataStream& operator+=(const CDataStream& other)
    {
        vch.insert(vch.end(), other.begin(), other.end());
        return *this;
    }

    int GetType() const { return nType; }
    void SetType(int n) { nType = n; }
    int GetVersion() const { return nVersion; }
    void SetVersion(int n) { nVersion = n; }

    [[nodiscard]] short rdstate() const { return state; }
    [[nodiscard]] bool good() const { return state == 0; }
    [[nodiscard]] bool fail() const { return (state & (STREAM_FAIL | STREAM_BAD)) != 0; }
    [[nodiscard]] short exceptions() const { return exceptmask; }
    // Which state bits make a failure throw (default: fail | bad).
    void exceptions(short mask) { exceptmask = mask; }

    // Appends n bytes. REQUIRES: nSize >= 0.
    void write(const char* pch, int nSize)
    {
        ALWAYS_ASSERT(nSize >= 0);
        vch.insert(vch.end(), pch, pch + nSize);
    }

    // Takes nSize bytes from the read position. Short of data it sets the
    // fail bit and throws "CDataStream::read() : end of data"; with
    // exceptions masked off it zero-fills, copies what remains and empties.
    // REQUIRES: nSize >= 0.
    void read(char* pch, int nSize)
    {
        ALWAYS_ASSERT(nSize >= 0);
        if (nSize == 0)
            return;
        size_type next = nReadPos + static_cast<size_type>(nSize);
        if (next < vch.size()) {
            std::memcpy(pch, &vch[nReadPos], nSize);
            nReadPos = next;
        } else if (next == vch.size()) {
            std::memcpy(pch, &vch[nReadPos], nSize);
            clear();
        } else {
            ReadPastEnd(pch, nSize);
        }
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    void ReadPastEnd(char* pch, int nSize);

    vector_type vch;
    size_type nReadPos = 0;
    short state = 0;
    short exceptmask = STREAM_DEFAULT_EXCEPTIONS;
    int nType;
    int nVersion;
};

// Serializes to and from an owned FILE*. Closing (fclose, or destruction)
// closes the handle unless it is null or a standard stream. Every operation
// on a null handle throws the operation's "file handle is NULL" message.
class CAutoFile
{
public:
    CAutoFile(FILE* file, int nType, int nVersion) : file(file), nType(nType), nVersion(nVersion) {}
    ~CAutoFile() { fclose(); }
    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    void fclose();
    // Hands the handle to the caller, who then owns it.
    [[nodiscard]] FILE* release()
    {
        FILE* released = file;
        file = nullptr;
        return released;
    }
    [[nodiscard]] FILE* Get() const { return file; }
    [[nodiscard]] bool IsNull() const { return file == nullptr; }

    int GetType() const { return nType; }
    void SetType(int n) { nType = n; }
    int GetVersion() const { return nVersion; }
    void SetVersion(int n) { nVersion = n; }

    [[nodiscard]] short rdstate() const { return state; }
    [[nodiscard]] bool good() const { return state == 0; }
    [[nodiscard]] bool fail() const { return (state & (STREAM_FAIL | STREAM_BAD)) != 0; }
    void exceptions(short mask) { exceptmask = mask; }

    // Reads exactly nSize bytes; throws "CAutoFile::read : end of file" or
    // "CAutoFile::read : fread failed" when short. REQUIRES: nSize >= 0.
    void read(char* pch, int nSize)
    {
        if (file == nullptr)
            ThrowStreamFailure("CAutoFile::read : file handle is NULL");
        ALWAYS_ASSERT(nSize >= 0);
        if (std::fread(pch, 1, nSize, file) != static_cast<size_t>(nSize))
            ReadFailed();
    }

    // Writes exactly nSize bytes; throws "CAutoFile::write : write failed"
    // when short. REQUIRES: nSize >= 0.
    void write(const char* pch, int nSize)
    {
        if (file == nullptr)
            ThrowStreamFailure("CAutoFile::write : file handle is NULL");
        ALWAYS_ASSERT(nSize >= 0);
        if (std::fwrite(pch, 1, nSize, file) != static_cast<size_t>(nSize))
            WriteFailed();
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (file == nullptr)
            ThrowStreamFailure("CAutoFile::operator<< : file handle is NULL");
        Serialize(*this, obj);
        return *this;
    }
    template <typename T>
    CAutoFile& operator>>(T&& obj)
    {
        if (file == nullptr)
            ThrowStreamFailure("CAutoFile::operator>> : file handle is NULL");
        Unserialize(*this, obj);
        return *this;
    }

private:
    void ReadFailed();
    void WriteFailed();

    FILE* file;
    short state = 0;
    short exceptmask = STREAM_DEFAULT_EXCEPTIONS;
    int nType;
    int nVersion;
};

// Reads a FILE* through a ring buffer, keeping a rewind window of recently
// read bytes so the reader can seek back (block import scans for records
// this way). Byte at file offset p lives in slot p % buffer size. Owns the
// file like CAutoFile. REQUIRES: file is open for reading.
class CBufferedFile
{
public:
    // REQUIRES: nRewind < nBufSize.
    CBufferedFile(FILE* file, uint64_t nBufSize, uint64_t nRewind, int nType, int nVersion);
    ~CBufferedFile() { fclose(); }
    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    void fclose();

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }
    [[nodiscard]] bool good() const { return state == 0; }
    [[nodiscard]] bool fail() const { return (state & (STREAM_FAIL | STREAM_BAD)) != 0; }
    void exceptions(short mask) { exceptmask = mask; }

    // True when the file is exhausted and every buffered byte was handed out.
    [[nodiscard]] bool eof() const;

    // Reads more of the file into the free part of the ring; false when
    // there is no room. At end of file or on error sets the fail bit and
    // throws "CBufferedFile::Fill : end of file" or "... : fread failed".
    bool Fill();

    // Copies nSize bytes from the read position, refilling as needed.
    // Throws "Read attempted past buffer limit" past the read limit and
    // "Read larger than buffer size" when nSize + rewind exceeds the buffer.
    void read(char* pch, int nSize);

    // File offset of the next byte handed out.
    [[nodiscard]] uint64_t GetPos() const { return nReadPos; }
    // Moves the read position within the bytes the buffer still holds;
    // a position outside them is clamped to the nearer end (returns false).
    bool SetPos(uint64_t nPos);
    // Limits reads to end before offset nPos; no argument clears the limit.
    void SetLimit(uint64_t nPos = std::numeric_limits<uint64_t>::max()) { nReadLimit = nPos; }
    // Advances the read position until the next byte is ch (throws at end of file).
    void FindByte(char ch);

    template <typename T>
    CBufferedFile& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

private:
    FILE* src;
    uint64_t nSrcPos = 0;    // offset after the last byte read into the buffer
    uint64_t nReadPos = 0;   // offset of the next byte handed out
    uint64_t nReadLimit = std::numeric_limits<uint64_t>::max();
    uint64_t nRewind;        // bytes before nReadPos kept for seeking back
    std::vector<char> vchBuf;
    short state = 0;
    short exceptmask = STREAM_DEFAULT_EXCEPTIONS;
    int nType;
    int nVersion;
};

// A fixed-capacity writer of N bytes that never allocates: it serves the
// header forms and the whole-block buffer. Its content is the first
// write-position bytes; the rest of the array is zero until written.
template <unsigned int N>
class CBufferStream
{
public:
    explicit CBufferStream(int nType = SERIAL_HASH, int nVersion = PEER_PROTOCOL_VERSION)
        : nType(nType), nVersion(nVersion)
    {
    }

    // Appends nSize bytes. REQUIRES: nSize >= 0 and they fit (checked: the
    // process stops).
    void write(const char* pch, int nSize)
    {
        ALWAYS_ASSERT(nSize >= 0);
        ALWAYS_ASSERT(nWritePos + nSize <= N);
        std::memcpy(buffer.data() + nWritePos, pch, nSize);
        nWritePos += static_cast<uint32_t>(nSize);
    }

    template <typename T>
    CBufferStream& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    // Makes the first nPos bytes the content, for callers that fill the
    // array in place through begin(). REQUIRES: size() <= nPos <= N.
    void SetWritePos(uint32_t nPos)
    {
        ALWAYS_ASSERT(nWritePos <= nPos && nPos <= N);
        nWritePos = nPos;
    }

    unsigned char* begin() { return buffer.data(); }
    unsigned char* end() { return buffer.data() + nWritePos; }
    const unsigned char* begin() const { return buffer.data(); }
    const unsigned char* end() const { return buffer.data() + nWritePos; }
    [[nodiscard]] uint32_t size() const { return nWritePos; }
    static constexpr unsigned int capacity() { return N; }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

private:
    std::array<unsigned char, N> buffer{};
    uint32_t nWritePos = 0;
    int nType;
    int nVersion;
};

#endif
