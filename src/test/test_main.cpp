#include <cstdlib>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

// Each test process gets a HOME of its own, so code that falls back to the
// default data directory (the debug log, for one) writes only below it.
// Death-test children inherit the parent's through the environment.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("TOVALINE_TEST_HOME"))
        return RUN_ALL_TESTS();
    namespace fs = boost::filesystem;
    const fs::path home = fs::temp_directory_path() / fs::unique_path("tovaline-test-%%%%-%%%%-%%%%-%%%%");
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("TOVALINE_TEST_HOME", home.c_str(), 1);
    const int result = RUN_ALL_TESTS();
    boost::system::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}
