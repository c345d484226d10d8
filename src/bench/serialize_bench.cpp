/*
 * Times a full round trip of 10000 values, written to bytes and read back, once through
 * CDataStream and once through plain coders that handle a byte per step. Both benchmarks draw the
 * same values from a fixed seed, so their byte rates can be compared. No value is checked after
 * reading; a mismatch between the two coders would show only in the reported throughput.
 */
#include "serialize.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// One mixed value: a compact size, a var-length integer and a 256-bit integer.
struct MixedValue {
    uint64_t nCount = 0;
    uint32_t nHeight = 0;
    uint256 hash;

    // The fields carry no tags, so Unserialize must read them in exactly this order. The :: on the
    // hash call is needed because the member of the same name hides the free function.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        EmitCompactSize(s, nCount);
        EmitVarLen(s, nHeight);
        ::Serialize(s, hash);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        nCount = ReadCompactSize(s);
        nHeight = ReadVarLen<uint32_t>(s);
        ::Unserialize(s, hash);
    }
};

std::vector<MixedValue> MakeValues()
{
    std::mt19937_64 rng(1);
    std::vector<MixedValue> values(10000);
    for (MixedValue& v : values) {
        // About half the counts stay below 253 and take the one-byte form; the others range up to
        // MAX_SIZE and mostly need a marker.
        v.nCount = rng() % (rng() % 2 ? 253 : MAX_SIZE);
        // The random shift varies the bit length, so the var-length form runs from one to five
        // bytes.
        v.nHeight = static_cast<uint32_t>(rng() >> (rng() % 64));
        for (uint32_t& word : v.hash.pn)
            word = static_cast<uint32_t>(rng());
    }
    return values;
}

// Reference: the same byte forms written and read one byte at a time.
struct ByteWriter {
    std::vector<unsigned char> bytes;
    void Put(uint64_t n, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<unsigned char>(n >> (8 * i)));
    }
    // There is no eight-byte form, so n must fit in 32 bits. 300 becomes 253, 0x2c, 0x01.
    void Compact(uint64_t n)
    {
        if (n < 253) {
            Put(n, 1);
        } else if (n <= 0xffff) {
            Put(253, 1);
            Put(n, 2);
        } else {
            Put(254, 1);
            Put(n, 4);
        }
    }
    void VarLen(uint64_t n)
    {
        std::vector<unsigned char> tmp{static_cast<unsigned char>(n & 0x7f)};
        while (n > 0x7f) {
            // Subtracting one gives each number a single encoding, and VarLen in the reader adds
            // it back. 300 leaves 0x2c, then n = 2 - 1 = 1 puts 0x81 in front.
            n = (n >> 7) - 1;
            tmp.insert(tmp.begin(), static_cast<unsigned char>((n & 0x7f) | 0x80));
        }
        bytes.insert(bytes.end(), tmp.begin(), tmp.end());
    }
};

struct ByteReader {
    // Held by reference, so the writer's buffer must outlive the reader.
    const std::vector<unsigned char>& bytes;
    size_t pos = 0;
    uint64_t Get(int width)
    {
        uint64_t n = 0;
        for (int i = 0; i < width; ++i)
            n |= static_cast<uint64_t>(bytes.at(pos++)) << (8 * i);
        return n;
    }
    uint64_t Compact()
    {
        uint64_t marker = Get(1);
        return marker < 253 ? marker : marker == 253 ? Get(2) : Get(4);
    }
    uint64_t VarLen()
    {
        uint64_t n = 0;
        while (true) {
            uint64_t b = Get(1);
            n = (n << 7) | (b & 0x7f);
            if (!(b & 0x80))
                return n;
            ++n;
        }
    }
};

} // namespace

static void BM_StreamRoundTrip(benchmark::State& state)
{
    const std::vector<MixedValue> values = MakeValues();
    std::vector<MixedValue> back;
    CDataStream ss(SERIAL_DISK, CLIENT_RELEASE_VERSION);
    size_t bytes = 0;
    for (auto _ : state) {
        ss << values;
        // Taken before the read, which consumes the stream.
        bytes = ss.size();
        ss >> back;
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StreamRoundTrip);

static void BM_StreamRoundTripReference(benchmark::State& state)
{
    const std::vector<MixedValue> values = MakeValues();
    std::vector<MixedValue> back;
    size_t bytes = 0;
    for (auto _ : state) {
        ByteWriter writer;
        writer.Compact(values.size());
        for (const MixedValue& v : values) {
            writer.Compact(v.nCount);
            writer.VarLen(v.nHeight);
            for (unsigned char b : v.hash)
                writer.Put(b, 1);
        }
        bytes = writer.bytes.size();
        ByteReader reader{writer.bytes};
        back.assign(reader.Compact(), MixedValue());
        for (MixedValue& v : back) {
            v.nCount = reader.Compact();
            v.nHeight = static_cast<uint32_t>(reader.VarLen());
            for (unsigned char& b : v.hash)
                b = static_cast<unsigned char>(reader.Get(1));
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StreamRoundTripReference);
