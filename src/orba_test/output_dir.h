// SPDX-License-Identifier: BSD-2-Clause
// The safe extraction target of the extract command: output files created
// only inside the destination directory and never through a symbolic link,
// written under a temporary name beside their final one and renamed into
// place only once the member checked out, so that a failure never destroys
// what was at the path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace tester {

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

    enum class Result { ok, exists, cannot_create, written_before, write_failed };
    // Makes the directories below the destination and opens a new temporary
    // file (O_EXCL, O_NOFOLLOW) in the folder of member name's output file.
    // Refuses names with a ".." component and symbolic links at any
    // component below the destination; without the overwrite flag anything
    // at the output path is "exists", with it anything but a regular file
    // is refused. A path this object already committed is written_before
    // ("./a" and "a" are one file). One target is open at a time.
    Result create(const char *name, FILE **out);
    // Finishes the open target: flushes and closes it, gives it the
    // modification time mtime (unless 0), then renames it over the output
    // path (without the overwrite flag only when nothing is there). ok;
    // write_failed when data was lost; exists or cannot_create when the
    // rename failed. On failure the temporary file is removed.
    // mode (when >= 0) is given to the file before the rename.
    Result commit(uint64_t mtime, int mode = -1);
    // -P metadata: the folder name below the destination, made where
    // missing (through no link); with mode >= 0 given that mode.
    Result make_folder(const char *name, int mode = -1);
    // A symbolic link at name's output path holding target, made once
    // nothing is there (with the overwrite flag a regular file or link
    // there is replaced). Its folders as for create.
    Result make_link(const char *name, const char *target);
    // Closes and removes the open target's temporary file; what is at the
    // output path stays as it was. Nothing happens without an open target.
    // SIGINT, SIGTERM and SIGHUP remove it too before they end the run.
    void abort();

private:
    int open_base();
    Result rename_into_place();
    void remove_temp();
    int open_dir(const std::vector<std::string> &dirs);
    // Splits name into its folders (made, opened into dir) and leaf, and its
    // path key; written_before for a path this object wrote.
    Result open_leaf_dir(const char *name, std::string &leaf, std::string &key, int &dir);

    std::string destdir_;
    bool overwrite_;
    int base_fd_ = -1;
    std::vector<std::string> dir_path_;   // below the destination, of dir_fd_
    int dir_fd_ = -1;
    std::set<std::string> committed_;      // output paths written, "/"-joined
    // The open target.
    FILE *file_ = nullptr;
    std::string temp_, leaf_, key_;
    unsigned long long serial_ = 0;        // makes temporary names unique
};

}  // namespace tester
