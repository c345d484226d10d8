// Shared benchmark helpers.
#ifndef TOVALINE_BENCH_BENCHUTIL_H
#define TOVALINE_BENCH_BENCHUTIL_H

#include "transaction.h"
#include "util.h"

#include <boost/filesystem.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A temporary data directory, made current through "-datadir", removed at
// destruction.
class BenchDataDir
{
public:
    BenchDataDir()
        : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tovaline-bench-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path);
        const std::string arg = "-datadir=" + path.string();
        const char* argv[] = {"tovaline-bench", arg.c_str()};
        ParseCommandLine(2, argv);
        ForgetCachedDataDirectories();
    }
    ~BenchDataDir()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    BenchDataDir(const BenchDataDir&) = delete;
    BenchDataDir& operator=(const BenchDataDir&) = delete;

    const boost::filesystem::path path;
};

// nCoins coin values from 1000 units to 10 coins, the same for every run.
inline std::vector<int64_t> RandomCoinValues(size_t nCoins)
{
    std::mt19937_64 rng(nCoins);
    std::uniform_int_distribution<int64_t> dist(1000, 10 * COIN);
    std::vector<int64_t> vValues(nCoins);
    for (int64_t& n : vValues)
        n = dist(rng);
    return vValues;
}

#endif
