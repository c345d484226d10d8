// Shared benchmark helpers.
#ifndef TOVALINE_BENCH_BENCHUTIL_H
#define TOVALINE_BENCH_BENCHUTIL_H

#include "util.h"

#include <boost/filesystem.hpp>

#include <string>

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

#endif
