// The safe extraction target of the extract command: output files created
// only inside the destination directory and never through a symbolic link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Creates every directory that path names ("a//b/" creates a and a/b).
// Failures are ignored: they show when the output file cannot be created.
void create_path(const char *path);

class OutputDir {
public:
    OutputDir(std::string destdir, bool overwrite);
    ~OutputDir();
    OutputDir(const OutputDir &) = delete;
    OutputDir &operator=(const OutputDir &) = delete;

    // The destination directory, "/" unless it ends with one, the name.
    std::string output_path(const char *name) const;

    enum class Result { ok, exists, cannot_create };
    // Makes the directories below the destination and opens the output file
    // of member name. Refuses names with a ".." component and symbolic links
    // at any component below the destination.
    Result create(const char *name, FILE **out);

private:
    int open_base();
    int open_dir(const std::vector<std::string> &dirs);

    std::string destdir_;
    bool overwrite_;
    int base_fd_ = -1;
    std::vector<std::string> dir_path_;   // below the destination, of dir_fd_
    int dir_fd_ = -1;
};

// Flushes and closes an output file, giving it the modification time mtime
// (seconds since the epoch) unless that is 0. False when data was lost.
bool finish_output(FILE *f, uint64_t mtime);
