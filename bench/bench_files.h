// SPDX-License-Identifier: BSD-2-Clause
// Sample data for the benchmarks: real files of this machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace orbabench {

// Concatenates the regular files below root whose path passes keep, in path
// order, until want bytes are collected (the result is at most want long).
inline std::vector<uint8_t> collect_files(const std::string &root,
                                          const std::function<bool(const std::filesystem::path &)> &keep,
                                          size_t want) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<uint8_t> data;
    for (const fs::path &p : paths) {
        std::ifstream f(p, std::ios::binary);
        data.insert(data.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (data.size() >= want) break;
    }
    data.resize(std::min(data.size(), want));
    return data;
}

}  // namespace orbabench
