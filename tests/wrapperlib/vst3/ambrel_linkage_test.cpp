// The plug-in module reaches SQLite only at run time (the preset database loads it
// when it opens): the module itself must not need the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifdef AMBREL_MODULE
TEST(AmbrelModule, NeedsNoSqliteLibrary)
{
    const std::string command = std::string("readelf -d '") + AMBREL_MODULE + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        dynamic += buffer;
    ::pclose(pipe);
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << "no dynamic section read";
    EXPECT_EQ(dynamic.find("sqlite"), std::string::npos) << dynamic;
}
#endif
