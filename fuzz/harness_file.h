// A private temporary file that harnesses of file readers write each input
// into: the readers under test take a path, not a buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace plyra::fuzz
{

//! A fresh private folder, made once per process and removed at exit.
inline const std::filesystem::path& harnessFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "plyra-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("mkdtemp");
            std::abort();
        }
        static const std::string keep = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(keep, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

//! Writes data into name inside the harness folder and returns its path.
inline std::string writeInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path path = harnessFolder() / name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    {
        std::perror(path.c_str());
        std::abort();
    }
    return path.string();
}

} // namespace plyra::fuzz
